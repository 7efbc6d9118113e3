// The cache of freed pixel blocks: what it keeps, within its limits, and that a kept block's old
// content never shows through in a frame that gets it.
#include "gif/frames/PixelBlocks.h"
#include "tests/support/ReferenceDecoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test starts with an empty cache and the default limits, and leaves them so.
class PixelBlocks : public testing::Test {
protected:
    void SetUp() override { ReleaseCachedPixels(); }
    void TearDown() override {
        MaxCachedPixelBytes = SavedBytes;
        MaxCachedPixelBlocks = SavedBlocks;
        ReleaseCachedPixels();
    }

    // A block of Size bytes, all Value.
    static std::unique_ptr<uint8_t[]> Dirty(int64_t Size, uint8_t Value) {
        auto Block = TakePixelBlock(Size);
        std::memset(Block.get(), Value, size_t(Size));
        return Block;
    }

    const int64_t SavedBytes = MaxCachedPixelBytes;
    const int32_t SavedBlocks = MaxCachedPixelBlocks;
};

TEST_F(PixelBlocks, AKeptBlockComesBackForItsSizeOnly) {
    auto Block = TakePixelBlock(1000);
    uint8_t* Address = Block.get();
    ReturnPixelBlock(std::move(Block), 1000);
    EXPECT_EQ(CachedPixelBytes(), 1000);
    auto Again = TakePixelBlock(1000);
    EXPECT_EQ(Again.get(), Address);
    EXPECT_EQ(CachedPixelBytes(), 0);

    // Another size misses, and the miss frees the kept block rather than adding to it.
    ReturnPixelBlock(std::move(Again), 1000);
    auto Other = TakePixelBlock(999);
    EXPECT_EQ(CachedPixelBytes(), 0);

    // Of two blocks of a size, the latest returned comes first.
    auto First = TakePixelBlock(999);
    uint8_t* Latest = First.get();
    ReturnPixelBlock(std::move(Other), 999);
    ReturnPixelBlock(std::move(First), 999);
    EXPECT_EQ(CachedPixelBytes(), 1998);
    EXPECT_EQ(TakePixelBlock(999).get(), Latest);
}

TEST_F(PixelBlocks, MissesFreeTheOldestBlocksUpToTheSizeWanted) {
    std::vector<std::unique_ptr<uint8_t[]>> Blocks;
    for (int64_t Size : {100, 200, 300, 400})
        Blocks.push_back(TakePixelBlock(Size));
    for (int i = 0; i < 4; ++i)
        ReturnPixelBlock(std::move(Blocks[size_t(i)]), 100 * (i + 1));
    EXPECT_EQ(CachedPixelBytes(), 1000);
    // 250 bytes wanted: 100 and 200 go, 300 and 400 stay.
    auto Block = TakePixelBlock(250);
    EXPECT_EQ(CachedPixelBytes(), 700);
    ReturnPixelBlock(TakePixelBlock(300), 300); // a hit, given back
    EXPECT_EQ(CachedPixelBytes(), 700);
    EXPECT_EQ(ReleaseCachedPixels(), 700);
    EXPECT_EQ(CachedPixelBytes(), 0);
}

TEST_F(PixelBlocks, LimitsBoundWhatIsKept) {
    struct Case {
        int64_t Bytes;
        int32_t Blocks;
        int64_t Kept; // of four blocks of 100 bytes returned
    };
    for (const Case& C : {Case{1000, 10, 400}, Case{250, 10, 200}, Case{1000, 3, 300},
                          Case{99, 10, 0}, Case{0, 10, 0}, Case{1000, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << C.Bytes << " bytes, " << C.Blocks << " blocks");
        MaxCachedPixelBytes = C.Bytes;
        MaxCachedPixelBlocks = C.Blocks;
        std::vector<std::unique_ptr<uint8_t[]>> Blocks;
        for (int i = 0; i < 4; ++i)
            Blocks.push_back(TakePixelBlock(100));
        for (auto& Block : Blocks)
            ReturnPixelBlock(std::move(Block), 100);
        EXPECT_EQ(CachedPixelBytes(), C.Kept);
        EXPECT_EQ(ReleaseCachedPixels(), C.Kept);
    }
}

TEST_F(PixelBlocks, FramesGiveBackOnlyTheBlocksTheyAllocated) {
    TGIFImage Image;
    {
        TGIFSubImage Frame(&Image);
        Frame.SetWidth(10);
        Frame.SetHeight(20);
        ASSERT_NE(Frame.PixelData, nullptr);
        Frame.ReleasePixels();
        EXPECT_EQ(CachedPixelBytes(), 200);
        Frame.AllocatePixels();
        EXPECT_EQ(CachedPixelBytes(), 0);
    } // freed with the frame
    EXPECT_EQ(CachedPixelBytes(), 200);
    ReleaseCachedPixels();

    // Pixels put in place from outside are freed, not kept: their size is not known for sure.
    TGIFSubImage Frame(&Image);
    Frame.SetWidth(10);
    Frame.SetHeight(20);
    Frame.PixelData = std::make_unique<uint8_t[]>(200);
    Frame.ReleasePixels();
    EXPECT_EQ(CachedPixelBytes(), 0);
}

TEST_F(PixelBlocks, AReusedBlockShowsNoneOfItsOldContent) {
    // A new frame's pixels are zero.
    ReturnPixelBlock(Dirty(200, 0xAB), 200);
    TGIFImage Image;
    TGIFSubImage Frame(&Image);
    Frame.SetWidth(10);
    Frame.SetHeight(20);
    EXPECT_EQ(CachedPixelBytes(), 0);
    EXPECT_EQ(Bytes(Frame.PixelData.get(), Frame.PixelData.get() + 200), Bytes(200, 0));

    // Decoded pixels the data does not reach hold the fill value, interlaced or not.
    const Bytes Data =
        GIFBuilder().ImageData(3, PackCodes({{8, 4}, {1, 4}, {2, 4}, {9, 4}})).Data();
    for (bool Interlaced : {false, true})
        for (int Transparent : {-1, 7}) {
            SCOPED_TRACE(testing::Message() << Interlaced << " " << Transparent);
            ReturnPixelBlock(Dirty(100, 0xCD), 100);
            Bytes Expected(100, uint8_t(std::max(Transparent, 0)));
            Expected[0] = 1;
            Expected[1] = 2;
            EXPECT_EQ(DecodeFrame(Data, 10, 10, Interlaced, Transparent).Pixels, Expected);
        }
    // A frame whose data is missing altogether.
    ReturnPixelBlock(Dirty(100, 0xCD), 100);
    EXPECT_EQ(DecodeFrame({}, 10, 10, false, 5).Pixels, Bytes(100, 5));
}

} // namespace
