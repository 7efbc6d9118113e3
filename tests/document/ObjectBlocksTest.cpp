// The blocks freed document objects leave with their thread: what is kept, within the limit,
// per size and per thread, and that frames and their parts go through them.
#include "gif/document/ObjectBlocks.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each test starts with no kept blocks and the default limit, and leaves them so.
class ObjectBlocks : public testing::Test {
protected:
    void SetUp() override {
        if (!KeepsObjectBlocks) GTEST_SKIP() << "the address sanitizer's builds keep no blocks";
        ReleaseCachedObjects();
    }
    void TearDown() override {
        MaxCachedObjectBytes = SavedBytes;
        ReleaseCachedObjects();
    }
    const int64_t SavedBytes = MaxCachedObjectBytes;
};

TEST_F(ObjectBlocks, AKeptBlockComesBackForSizesOfItsStep) {
    struct Case {
        size_t Size, Again; // Again takes the block back, or misses when in another step
        bool Hit;
        int64_t Kept, KeptBoth; // bytes kept for the first block, then for both given back
    };
    constexpr size_t Large = MaxObjectBlockSize + 1;
    for (const Case& C : {Case{1, 16, true, 16, 16}, Case{24, 32, true, 32, 32},
                          Case{32, 33, false, 32, 80}, Case{0, 1, true, 16, 16},
                          Case{1009, 1024, true, 1024, 1024}, Case{Large, Large, false, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << C.Size << " then " << C.Again);
        void* Block = TakeObjectBlock(C.Size);
        ReturnObjectBlock(Block, C.Size);
        EXPECT_EQ(CachedObjectBytes(), C.Kept);
        void* Again = TakeObjectBlock(C.Again);
        if (C.Hit) {
            EXPECT_EQ(Again, Block);
        }
        EXPECT_EQ(CachedObjectBytes(), C.Hit ? 0 : C.Kept);
        ReturnObjectBlock(Again, C.Again);
        EXPECT_EQ(ReleaseCachedObjects(), C.KeptBoth);
        EXPECT_EQ(CachedObjectBytes(), 0);
    }
}

TEST_F(ObjectBlocks, TheLatestReturnedComesFirstAndTheLimitBoundsWhatIsKept) {
    for (int64_t Limit : {int64_t(1) << 20, int64_t(100), int64_t(64), int64_t(0)}) {
        SCOPED_TRACE(Limit);
        MaxCachedObjectBytes = Limit;
        std::vector<void*> Blocks;
        for (int i = 0; i < 4; ++i)
            Blocks.push_back(TakeObjectBlock(40)); // 48 bytes each
        for (void* Block : Blocks)
            ReturnObjectBlock(Block, 40);
        const int64_t Kept = std::min<int64_t>(4, Limit / 48) * 48;
        EXPECT_EQ(CachedObjectBytes(), Kept);
        if (Kept > 0) {
            void* Latest = Blocks[size_t(Kept / 48 - 1)]; // the last one the limit let in
            EXPECT_EQ(TakeObjectBlock(40), Latest);
            ReturnObjectBlock(Latest, 40);
        }
        EXPECT_EQ(ReleaseCachedObjects(), Kept);
    }
}

TEST_F(ObjectBlocks, BlocksJoinTheThreadThatReturnsThem) {
    void* Block = TakeObjectBlock(100);
    int64_t KeptThere = -1;
    std::thread([&] {
        ReturnObjectBlock(Block, 100);
        KeptThere = CachedObjectBytes();
    }).join(); // the thread's end frees what it kept (the leak checker of the asan run sees to it)
    EXPECT_EQ(KeptThere, 112);
    EXPECT_EQ(CachedObjectBytes(), 0);
}

TEST_F(ObjectBlocks, ListsKeepTheirItemsInTheBlocks) {
    static int Item = 0;
    {
        TList<int, TObjectBlockAllocator<int*>> List;
        List.Add(&Item);
        EXPECT_EQ(CachedObjectBytes(), 0);
    } // its one pointer's block is kept
    EXPECT_EQ(CachedObjectBytes(), 16);
    TList<int, TObjectBlockAllocator<int*>> Next;
    Next.Add(&Item);
    EXPECT_EQ(CachedObjectBytes(), 0);
    EXPECT_EQ(Next.Items(0), &Item);
}

TEST_F(ObjectBlocks, FramesAndTheirPartsLeaveTheirBlocksForTheNextFrame) {
    TGIFImage Image;
    auto* Frame = new TGIFSubImage(&Image);
    auto* Control = new TGIFGraphicControlExtension(Frame);
    Frame->ExtensionList->Append(Control);
    const void* FrameBlock = Frame;
    const void* TableBlock = Frame->ColorTable.get();
    const void* ListBlock = Frame->ExtensionList.get();
    delete Frame; // with its table, list and extension
    const int64_t Kept = CachedObjectBytes();
    EXPECT_GE(Kept, int64_t(sizeof(TGIFSubImage) + sizeof(TGIFLocalColorMap) +
                            sizeof(TGIFExtensionList) + sizeof(TGIFGraphicControlExtension)));
    auto* Next = new TGIFSubImage(&Image);
    EXPECT_EQ(static_cast<const void*>(Next), FrameBlock);
    EXPECT_EQ(static_cast<const void*>(Next->ColorTable.get()), TableBlock);
    EXPECT_EQ(static_cast<const void*>(Next->ExtensionList.get()), ListBlock);
    EXPECT_LT(CachedObjectBytes(), Kept);
    delete Next;
}

TEST(ObjectBlocksUnderTheAddressSanitizer, NothingIsKept) {
    if (KeepsObjectBlocks) GTEST_SKIP() << "only the address sanitizer's builds keep nothing";
    ReturnObjectBlock(TakeObjectBlock(40), 40);
    TGIFImage Image;
    delete new TGIFSubImage(&Image);
    EXPECT_EQ(CachedObjectBytes(), 0);
    EXPECT_EQ(ReleaseCachedObjects(), 0);
}

} // namespace
