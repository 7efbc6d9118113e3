// Global memory blocks, the clipboard's open/close rules, its replaceable backend and the
// bitmap's own clipboard form.
#include "platform/Clipboard.h"
#include "platform/Bitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Each test starts and ends with the clipboard empty and closed and every block freed.
class PlatformClipboard : public ::testing::Test {
protected:
    // The clipboard is emptied before the count is taken. The other way round, a block left on it
    // would be part of the baseline and its release would upset the comparison in TearDown.
    void SetUp() override {
        Empty();
        FBlocks = GlobalBlocksInUse();
    }
    // The order matters: the failure switches go off first, then a clipboard left open by a failed
    // test is closed, because Empty needs to open it itself. The leak check comes last, once the
    // clipboard's own blocks are gone.
    void TearDown() override {
        SetClipboardRefusesData(false);
        SetGlobalAllocFailsAfter(-1);
        CloseClipboard();
        Empty();
        EXPECT_EQ(GlobalBlocksInUse(), FBlocks);
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this function, not the
    // test that called it.
    static void Empty() {
        ASSERT_TRUE(OpenClipboard());
        EmptyClipboard();
        CloseClipboard();
    }
    // Blocks in use when the test began. Tests compare against this and not against zero, so
    // blocks that exist beforehand do not matter.
    int FBlocks = 0;
};

// Copies by the block's size and does not stop at a zero byte, so binary data survives too.
std::string BlockText(HGLOBAL Block) {
    std::string Text(static_cast<const char*>(GlobalLock(Block)), GlobalSize(Block));
    GlobalUnlock(Block);
    return Text;
}

// A backend that keeps text copies of what it is given, as a desktop clipboard would.
class RecordingBackend : public TClipboardBackend {
public:
    // Both references point to variables of the test, which can thus look at them after the
    // backend is gone. They must outlive the backend.
    std::map<uint16_t, std::string>& Store;
    std::vector<std::string>& Calls;
    // The block last handed out by GetData. It stays the backend's property: the reader must not
    // free it, and it is gone after the next successful GetData or after Close.
    HGLOBAL Served = nullptr;
    RecordingBackend(std::map<uint16_t, std::string>& AStore, std::vector<std::string>& ACalls)
        : Store(AStore), Calls(ACalls) {}
    ~RecordingBackend() override { GlobalFree(Served); }
    void Open() override { Calls.push_back("open"); }
    void Close() override {
        Calls.push_back("close");
        // GlobalFree returns null when it succeeds, so this frees the block and clears the pointer
        // in one step; the destructor then has nothing to free twice.
        Served = GlobalFree(Served);
    }
    void Clear() override { Store.clear(); }
    bool HasFormat(uint16_t Format) override { return Store.count(Format) > 0; }
    HGLOBAL GetData(uint16_t Format) override {
        // Without this check, Store[Format] below would insert an empty entry, and HasFormat would
        // report a format that was never placed.
        if (!HasFormat(Format)) return nullptr;
        GlobalFree(Served);
        Served = GlobalAllocCopy(Store[Format].data(), Store[Format].size());
        return Served;
    }
    // Accepting the data means taking over the block: its bytes are copied and the block is freed
    // here, so the caller must not use the handle afterwards.
    bool SetData(uint16_t Format, HGLOBAL Data) override {
        Store[Format] = BlockText(Data);
        GlobalFree(Data);
        return true;
    }
};

} // namespace

TEST_F(PlatformClipboard, GlobalBlocksHoldTheirBytesUntilFreed) {
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 6);
    ASSERT_NE(Block, nullptr);
    EXPECT_EQ(GlobalBlocksInUse(), FBlocks + 1);
    EXPECT_EQ(GlobalSize(Block), 6u);
    auto* Bytes = static_cast<uint8_t*>(GlobalLock(Block));
    EXPECT_EQ(std::count(Bytes, Bytes + 6, 0), 6);
    std::memcpy(Bytes, "abcdef", 6);
    // Locks nest: the block stays locked until the last unlock.
    EXPECT_EQ(GlobalLock(Block), Bytes);
    // Two locks are held at this point. The first unlock leaves one and answers true, the second
    // leaves none and answers false, and a further one on the unlocked block is false as well.
    EXPECT_TRUE(GlobalUnlock(Block));
    EXPECT_FALSE(GlobalUnlock(Block));
    EXPECT_FALSE(GlobalUnlock(Block));
    EXPECT_EQ(BlockText(Block), "abcdef");
    EXPECT_EQ(GlobalFree(Block), nullptr);
    EXPECT_EQ(GlobalBlocksInUse(), FBlocks);

    // An empty block is still a real one: it has a handle, can be locked and must be freed.
    HGLOBAL None = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(None, nullptr);
    EXPECT_EQ(GlobalSize(None), 0u);
    EXPECT_NE(GlobalLock(None), nullptr);
    GlobalUnlock(None);
    GlobalFree(None);

    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_EQ(GlobalSize(nullptr), 0u);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, MaxGlobalBlockBytes + 1), nullptr);
}

TEST_F(PlatformClipboard, AllocationFailsWhereATestSaysSo) {
    // Two allocations succeed and later ones fail, with GlobalAlloc and GlobalAllocCopy drawing on
    // the same count. A value of -1 switches the failures off.
    SetGlobalAllocFailsAfter(2);
    HGLOBAL First = GlobalAllocCopy("1", 1);
    HGLOBAL Second = GlobalAlloc(GMEM_MOVEABLE, 1);
    EXPECT_NE(First, nullptr);
    EXPECT_NE(Second, nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 1), nullptr);
    EXPECT_EQ(GlobalAllocCopy("3", 1), nullptr);
    SetGlobalAllocFailsAfter(-1);
    HGLOBAL Third = GlobalAlloc(GMEM_MOVEABLE, 1);
    EXPECT_NE(Third, nullptr);
    for (HGLOBAL B : {First, Second, Third})
        GlobalFree(B);
}

TEST_F(PlatformClipboard, DataIsReadAndPlacedOnlyWhileOpen) {
    const uint16_t Text = RegisterClipboardFormat("Clipboard Test Text");
    HGLOBAL Block = GlobalAllocCopy("hello", 5);
    // Closed: nothing goes on, nothing comes off, and the block stays the caller's.
    EXPECT_EQ(SetClipboardData(Text, Block), nullptr);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());

    ASSERT_TRUE(OpenClipboard());
    // Opening does not nest; a second attempt is refused while the first is still in force.
    EXPECT_FALSE(OpenClipboard());
    // A format of 0 or a null block is refused without taking the block over, so the same Block
    // can still be placed below.
    EXPECT_EQ(SetClipboardData(0, Block), nullptr);
    EXPECT_EQ(SetClipboardData(Text, nullptr), nullptr);
    // From here on the block belongs to the clipboard, and the test no longer frees it. Reading
    // gives back this very handle, not a copy.
    EXPECT_EQ(SetClipboardData(Text, Block), Block);
    EXPECT_EQ(GetClipboardData(Text), Block);
    EXPECT_EQ(GetClipboardData(CF_BITMAP), nullptr);
    // Placing a format again frees the block it held.
    HGLOBAL Again = GlobalAllocCopy("again", 5);
    EXPECT_EQ(SetClipboardData(Text, Again), Again);
    EXPECT_EQ(GlobalBlocksInUse(), FBlocks + 1);
    ASSERT_TRUE(CloseClipboard());

    EXPECT_TRUE(IsClipboardFormatAvailable(Text));
    // Whether a format is there can be asked while the clipboard is closed, but its data cannot be
    // fetched.
    EXPECT_EQ(GetClipboardData(Text), nullptr);
    {
        TClipboardOpen Open;
        // The failed constructor must leave the outer opening untouched; the read below works only
        // if the clipboard is still open.
        EXPECT_THROW(TClipboardOpen(), Exception);
        EXPECT_EQ(BlockText(GetClipboardData(Text)), "again");
        SetClipboardRefusesData(true);
        HGLOBAL Refused = GlobalAllocCopy("no", 2);
        EXPECT_EQ(SetClipboardData(Text, Refused), nullptr);
        // A refused block remains the caller's, so it has to be freed here or it would count as a
        // leak.
        GlobalFree(Refused);
        SetClipboardRefusesData(false);
        EXPECT_TRUE(EmptyClipboard());
    }
    EXPECT_FALSE(IsClipboardFormatAvailable(Text));
    EXPECT_EQ(GlobalBlocksInUse(), FBlocks);
}

TEST_F(PlatformClipboard, ABackendTakesOverAndTheInProcessClipboardComesBack) {
    const uint16_t Text = RegisterClipboardFormat("Clipboard Test Text");
    {
        TClipboardOpen Open;
        SetClipboardData(Text, GlobalAllocCopy("local", 5));
    }
    std::map<uint16_t, std::string> Store;
    std::vector<std::string> Calls;
    // The returned backend still holds "local". Keeping it in Previous is what allows the old
    // contents to reappear at the end.
    auto Previous = SetClipboardBackend(std::make_unique<RecordingBackend>(Store, Calls));
    EXPECT_FALSE(IsClipboardFormatAvailable(Text));
    {
        TClipboardOpen Open;
        EmptyClipboard();
        SetClipboardData(Text, GlobalAllocCopy("desktop", 7));
        EXPECT_EQ(BlockText(GetClipboardData(Text)), "desktop");
    }
    EXPECT_EQ(Store[Text], "desktop");
    // One pair in all: asking for the format before the opening did not open the backend, nor did
    // installing it.
    EXPECT_EQ(Calls, (std::vector<std::string>{"open", "close"}));
    SetClipboardBackend(std::move(Previous));
    TClipboardOpen Open;
    EXPECT_EQ(BlockText(GetClipboardData(Text)), "local");
}

TEST_F(PlatformClipboard, ABitmapTravelsAsABMPBlockWithItsPalette) {
    TBitmap Source;
    Source.SetPixelFormat(pf8bit);
    Source.SetSize(3, 2);
    // The marks sit in opposite corners. BMP files usually store the bottom row first, so a load
    // that mixed up the row order would show in the comparison.
    Source.ScanLine(0)[0] = 5;
    Source.ScanLine(1)[2] = 200;
    uint16_t Format = 0;
    HGLOBAL Data = nullptr;
    HPALETTE Palette;
    // All three arguments are results. The caller owns Data and frees it at the end of the test.
    Source.SaveToClipboardFormat(Format, Data, Palette);
    EXPECT_EQ(Format, CF_BITMAP);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(Palette, Source.GetPalette());
    EXPECT_EQ(BlockText(Data).substr(0, 2), "BM");

    TBitmap Copy;
    Copy.LoadFromClipboardFormat(Format, Data, Palette);
    EXPECT_EQ(Copy.PixelFormat(), pf8bit);
    ASSERT_EQ(Copy.Width(), 3);
    ASSERT_EQ(Copy.Height(), 2);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 3; ++X)
            EXPECT_EQ(Copy.PixelColor(X, Y), Source.PixelColor(X, Y)) << X << "," << Y;
    EXPECT_FALSE(GlobalUnlock(Data)); // the load left no lock behind
    GlobalFree(Data);
}

TEST_F(PlatformClipboard, ABitmapTakesOnlyItsOwnFormatWithData) {
    // The contents begin like a bitmap file, so the first row is refused for its format number and
    // not for its bytes.
    HGLOBAL Block = GlobalAllocCopy("BM", 2);
    struct Row {
        uint16_t Format;
        HGLOBAL Data;
    } Rows[] = {{1, Block}, {CF_BITMAP, nullptr}};
    for (const Row& R : Rows) {
        TBitmap Bitmap;
        try {
            Bitmap.LoadFromClipboardFormat(R.Format, R.Data, nullptr);
            // ADD_FAILURE lets the loop go on to the next row and the block be freed; FAIL would
            // leave the test at once.
            ADD_FAILURE() << "format " << R.Format << " was taken";
        } catch (const EInvalidGraphic& E) {
            EXPECT_STREQ(E.what(), SUnknownClipboardFormat);
        }
    }
    GlobalFree(Block);
    // With 0 the very first allocation fails, so saving must throw and leave Data null, with
    // nothing for the caller to free. TearDown switches the failures off again.
    SetGlobalAllocFailsAfter(0);
    TBitmap Small;
    Small.SetSize(1, 1);
    uint16_t Format = 0;
    HGLOBAL Data = nullptr;
    HPALETTE Palette;
    EXPECT_THROW(Small.SaveToClipboardFormat(Format, Data, Palette), EOutOfMemory);
    EXPECT_EQ(Data, nullptr);
}
