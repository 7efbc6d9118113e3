// The frame operations the optimizer builds on: trimming transparent borders and hiding pixels
// that repeat the frame beneath.
#include "tests/reduction/OptimizerSupport.h"

#include "gif/document/TGIFAppExtension.h"

namespace {

// Colours are written rrggbb. The frame layouts in these tests list left, top, width, height, the
// pixel indices, the local colours (empty for the global table), the transparent index (-1 for
// none), the delay and the disposal.
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;

TEST(TrimTransparentBorder, ShrinksToTheOnlyVisiblePixel) {
    TGIFImage Image;
    Bytes Pixels(20, 0);
    // Pixels are addressed as row * width + column: this is column 2 of row 1, which on a frame
    // placed at (10, 20) is the screen position (12, 21).
    Pixels[1 * 5 + 2] = 1;
    TGIFSubImage* Frame = AddFrame(Image, {10, 20, 5, 4, Pixels, {Red, Green}, 0});
    Frame->TrimTransparentBorder();
    EXPECT_EQ(Frame->Left(), 12);
    EXPECT_EQ(Frame->Top(), 21);
    EXPECT_EQ(Frame->Width(), 1);
    EXPECT_EQ(Frame->Height(), 1);
    ASSERT_EQ(Frame->PixelDataSize, 1);
    EXPECT_EQ(Frame->PixelData[0], 1);
    // The screen still reaches to 10 + 5 = 15, although the trimmed frame now ends at 13.
    EXPECT_EQ(Image.GetWidth(), 15); // the screen is not touched
}

TEST(TrimTransparentBorder, KeepsTheRectangleOfAllVisiblePixels) {
    TGIFImage Image;
    // Transparent index 2; visible pixels at (1, 1) and (3, 2) of a 5 x 4 frame.
    Bytes Pixels(20, 2);
    Pixels[1 * 5 + 1] = 0;
    Pixels[2 * 5 + 3] = 1;
    TGIFSubImage* Frame = AddFrame(Image, {0, 0, 5, 4, Pixels, {Red, Green, Blue}, 2});
    Frame->TrimTransparentBorder();
    // Right and bottom are exclusive: columns 1 to 3 and rows 1 to 2 make a 3 x 2 frame.
    // Transparent pixels inside that rectangle have to stay, as the rows 0 2 2 and 2 2 1 show.
    EXPECT_EQ(Frame->FrameBounds(), (TRect{1, 1, 4, 3}));
    EXPECT_EQ(Bytes(Frame->PixelData.get(), Frame->PixelData.get() + Frame->PixelDataSize),
              (Bytes{0, 2, 2, 2, 2, 1}));
}

// With all eight pixels transparent there is no rectangle to shrink to. The frame loses its
// pixels, colours and extensions together, and ControlExtension must become null as well, since
// the extension it pointed to is gone from the list.
TEST(TrimTransparentBorder, ResetsAFrameWithNothingVisible) {
    TGIFImage Image;
    TGIFSubImage* Frame = AddFrame(Image, {3, 3, 4, 2, Bytes(8, 1), {Red, Green}, 1});
    Frame->TrimTransparentBorder();
    EXPECT_TRUE(Frame->IsEmpty());
    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 0);
    EXPECT_EQ(Frame->ControlExtension, nullptr);
    EXPECT_EQ(Frame->ColorTable->EntryCount, 0);
    EXPECT_EQ(Frame->PixelData, nullptr);
}

TEST(TrimTransparentBorder, LeavesOpaqueAndEmptyFramesAlone) {
    TGIFImage Image;
    TGIFSubImage* Opaque = AddFrame(Image, {2, 2, 3, 1, {0, 1, 0}, {Red, Green}});
    Opaque->TrimTransparentBorder();
    EXPECT_EQ(Opaque->FrameBounds(), (TRect{2, 2, 5, 3}));
    // An empty frame is not reset like one that turns out to be invisible: its control extension
    // and its one colour stay.
    TGIFSubImage* Empty = AddFrame(Image, {1, 1, 0, 0, {}, {Red}, 0});
    Empty->TrimTransparentBorder();
    EXPECT_EQ(Empty->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Empty->ColorTable->EntryCount, 1);
}

TEST(CanGainTransparency, NeedsRoomInTheTableTheFrameUses) {
    // Local 0 makes the frame fall back on the global table. A table is full at 256 entries
    // because a pixel index is one byte. Only the table in use counts: a full local table is not
    // helped by a global one of 2, and a local one of 255 is not hindered by a full global one.
    struct Row {
        const char* Name;
        int Local, Global;
        bool Expected;
    };
    const Row Rows[] = {
        {"local 16", 16, 0, true},        {"local 255", 255, 256, true},
        {"local 256", 256, 2, false},     {"global 1", 0, 1, true},
        {"global 255", 0, 255, true},     {"global 256", 0, 256, false},
        {"no table at all", 0, 0, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(R.Global));
        TGIFSubImage* Frame = AddFrame(Image, {0, 0, 1, 1, {0}, GreyRamp(R.Local)});
        EXPECT_EQ(Frame->CanGainTransparency(), R.Expected) << R.Name;
    }
}

// Frame 0 opaque; frame 1 over it. Answers frame 1.
TGIFSubImage* TwoFrames(TGIFImage& Image, const FrameLayout& Beneath, const FrameLayout& Above) {
    // The order of the two calls matters: on a fresh image the lower frame becomes FrameAt(0),
    // which the tests pass to HideUnchangedPixels.
    AddFrame(Image, Beneath);
    return AddFrame(Image, Above);
}

TEST(HideUnchangedPixels, OpaqueFrameWithALocalTableGainsABlackEntry) {
    TGIFImage Image;
    const std::vector<uint32_t> Sixteen = GreyRamp(16);
    TGIFSubImage* Above = TwoFrames(Image, {0, 0, 4, 1, {1, 2, 3, 4}, Sixteen, -1, 10},
                                    {0, 0, 4, 1, {1, 5, 3, 6}, Sixteen, -1, 10});
    // Columns 0 and 2 repeat indices 1 and 3 of the same colours. The table of 16 grows by one
    // entry, so the hidden pixels take index 16 and the changed ones keep 5 and 6.
    Above->HideUnchangedPixels(Image.FrameAt(0));
    EXPECT_EQ(Above->ColorTable->EntryCount, 17);
    EXPECT_EQ(Above->ColorTable->ColorAt(16), RGB(0, 0, 0));
    EXPECT_EQ(Bytes(Above->PixelData.get(), Above->PixelData.get() + 4), (Bytes{16, 5, 16, 6}));
    ASSERT_NE(Above->ControlExtension, nullptr);
    EXPECT_TRUE(Above->ControlExtension->HasTransparency());
    EXPECT_EQ(Above->ControlExtension->TransparentIndex(), 16);
    // The frame's own flag has to agree with its control extension after the change.
    EXPECT_TRUE(Above->UsesTransparency);
}

TEST(HideUnchangedPixels, OpaqueFrameWithoutControlExtensionGetsOne) {
    TGIFImage Image;
    TGIFSubImage* Above =
        TwoFrames(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}}, {0, 0, 2, 1, {0, 0}, {Red, Blue}});
    // Both tables start with red, so only the left pixel repeats what lies beneath it. The local
    // table has two entries, which makes 2 the new transparent index.
    Above->HideUnchangedPixels(Image.FrameAt(0));
    ASSERT_NE(Above->ControlExtension, nullptr);
    EXPECT_EQ(Above->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Above->ControlExtension->TransparentIndex(), 2);
    EXPECT_EQ(Above->PixelData[0], 2);
    EXPECT_EQ(Above->PixelData[1], 0); // red over green stays
}

TEST(HideUnchangedPixels, HidesEqualColoursAtOtherIndices) {
    struct Row {
        const char* Name;
        std::vector<uint32_t> BeneathColors, Colors; // empty: the global table
        Bytes Beneath, Above, Expected;
    };
    const std::vector<uint32_t> Global{Red, Green, Blue, Red};
    // Colours decide, not indices. In the first row both frames show red and blue through
    // different indices, and both pixels become 3, the entry after the three local colours. In the
    // last row blue lies over blue and then over green, so only the first pixel is hidden.
    const Row Rows[] = {
        {"two tables", {Blue, Red}, {Red, Green, Blue}, {1, 0}, {0, 2}, {3, 3}},
        {"duplicate entries in the global table", {}, {}, {0, 2}, {3, 2}, {4, 4}},
        {"global beneath, local above", {}, {White, Blue}, {2, 1}, {1, 1}, {2, 1}},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, Global);
        TGIFSubImage* Above = TwoFrames(Image, {0, 0, 2, 1, R.Beneath, R.BeneathColors},
                                        {0, 0, 2, 1, R.Above, R.Colors});
        Above->HideUnchangedPixels(Image.FrameAt(0));
        EXPECT_EQ(Bytes(Above->PixelData.get(), Above->PixelData.get() + 2), R.Expected) << R.Name;
    }
}

// At x 0 red repeats red and takes the frame's own transparent index 2, so the table need not
// grow. At x 1 both frames hold green at index 1, but beneath it is transparent: the green there
// was never shown by that frame, so hiding the upper pixel could reveal something else.
TEST(HideUnchangedPixels, SkipsWhereNothingOfThePreviousFrameShows) {
    TGIFImage Image;
    // Beneath: transparent index 1 at x 1; the frame's own transparent pixels stay as they are.
    TGIFSubImage* Above = TwoFrames(Image, {0, 0, 3, 1, {0, 1, 0}, {Red, Green}, 1},
                                    {0, 0, 3, 1, {0, 1, 2}, {Red, Green, Blue}, 2});
    Above->HideUnchangedPixels(Image.FrameAt(0));
    EXPECT_EQ(Bytes(Above->PixelData.get(), Above->PixelData.get() + 3), (Bytes{2, 1, 2}));
    EXPECT_EQ(Above->ColorTable->EntryCount, 3);
}

TEST(HideUnchangedPixels, LeavesTheFrameWhenNothingBeneathIsKnown) {
    struct Row {
        const char* Name;
        TFrameDisposal BeneathDisposal;
        int AboveLeft;
        std::vector<uint32_t> AboveColors;
    };
    // In the disposal and overlap rows both frames hold black pixels, so a match on colour alone
    // would hide them; the row's condition is what must prevent it. For the overlap row, the lower
    // frame covers x 0 and 1 and the upper one starts at x 2.
    const Row Rows[] = {
        {"previous restores to the background", fdRestoreBackground, 0, {Black, Green}},
        {"previous restores to what was before", fdRestorePrevious, 0, {Black, Green}},
        // The painter draws nothing for the undefined disposal values.
        {"previous has disposal 4", TFrameDisposal(4), 0, {Black, Green}},
        {"no overlap", fdKeep, 2, {Black, Green}},
        {"opaque with a full table", fdKeep, 0, GreyRamp(256)},
        {"opaque without any table", fdKeep, 0, {}},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        TGIFSubImage* Above =
            TwoFrames(Image, {0, 0, 2, 1, {0, 0}, {Black}, -1, 10, R.BeneathDisposal},
                      {R.AboveLeft, 0, 2, 1, {0, 0}, R.AboveColors});
        Above->HideUnchangedPixels(Image.FrameAt(0));
        // A frame that is left alone must not be half prepared either: no control extension and no
        // extra colour may remain.
        EXPECT_EQ(Above->PixelData[0], 0) << R.Name;
        EXPECT_EQ(Above->ControlExtension, nullptr) << R.Name;
        EXPECT_EQ(Above->ColorTable->EntryCount, int(R.AboveColors.size())) << R.Name;
    }
}

// A damaged frame on the global table may hold the index a new entry would take (it is
// written while another table is deep enough): its pixels of that index would become
// transparent (found by the optimizer's fuzz target).
TEST(HideUnchangedPixels, LeavesAnOpaqueFrameHoldingTheNextIndex) {
    TGIFImage Image;
    // The global table has two entries, so a new one would take index 2, which the second frame
    // already holds at x 1. The whole frame is skipped: even the red at x 0, which repeats frame
    // 0, keeps its index.
    SetGlobalColors(Image, {Red, Green});
    AddFrame(Image, {0, 0, 3, 1, {0, 0, 0}, {}, -1, 10});
    TGIFSubImage* Above = AddFrame(Image, {0, 0, 3, 1, {0, 2, 1}, {}, -1, 10});
    AddFrame(Image, {0, 0, 1, 1, {3}, {Red, Green, Blue, White}, -1, 10});
    ExpectSamePictures(Image, {osHideUnchanged});
    // The optimizer run above worked on a copy, so this frame is still unchanged when the
    // operation is called on it directly.
    Above->HideUnchangedPixels(Image.FrameAt(0));
    EXPECT_EQ(Bytes(Above->PixelData.get(), Above->PixelData.get() + 3), (Bytes{0, 2, 1}));
}

TEST(HideUnchangedPixels, ComparesScreenPositionsOfFramesAtDifferentPlaces) {
    TGIFImage Image;
    // Beneath at (1, 1) 2 x 2; above at (2, 0) 2 x 3: they share the screen column x 2.
    TGIFSubImage* Above = TwoFrames(Image, {1, 1, 2, 2, {0, 1, 1, 0}, {Red, Green}},
                                    {2, 0, 2, 3, {1, 1, 1, 1, 0, 1}, {Red, Green}});
    Above->HideUnchangedPixels(Image.FrameAt(0));
    // In column x 2, green meets green at y 1 and red meets red at y 2, so the pixels at positions
    // 2 and 4 become index 2. At y 0 nothing lies beneath, and column x 3 is outside the lower
    // frame.
    EXPECT_EQ(Bytes(Above->PixelData.get(), Above->PixelData.get() + 6), (Bytes{1, 1, 2, 1, 2, 1}));
}

// Borrowing another frame's transparent index keeps the global table short, but must not take
// an index the frame itself shows.
TEST(ObtainTransparentIndex, BorrowsOnlyAnIndexTheFrameDoesNotUse) {
    struct Row {
        const char* Name;
        Bytes Above;
        int ExpectedIndex, ExpectedEntries;
    };
    // Global: red, green, blue, white; frame 0 opaque red/green/blue; frame 1 transparent at 3.
    const Row Rows[] = {
        {"index 3 unused: borrowed", {0, 1, 0}, 3, 4},
        {"index 3 shown as white: black appended", {0, 3, 2}, 4, 5},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, {Red, Green, Blue, White});
        AddFrame(Image, {0, 0, 3, 1, {0, 1, 2}, {}, -1, 10});
        AddFrame(Image, {0, 1, 1, 1, {3}, {}, 3, 10});
        TGIFSubImage* Above = AddFrame(Image, {0, 0, 3, 1, R.Above, {}, -1, 10});
        // The call itself may append the black entry, so the table is counted only afterwards:
        // borrowing index 3 leaves 4 entries, appending index 4 makes 5.
        EXPECT_EQ(Above->ObtainTransparentIndex(), R.ExpectedIndex) << R.Name;
        EXPECT_EQ(Image.GlobalTable()->EntryCount, R.ExpectedEntries) << R.Name;
    }
}

TEST(ObtainTransparentIndex, KeepsTheFramesOwnPixelsOfTheOtherTransparentIndex) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green, Blue, White});
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 2}, {}, -1, 10});
    // Restoring the previous picture takes this frame off the screen again, so the next one is
    // drawn over frame 0.
    AddFrame(Image, {0, 1, 1, 1, {3}, {}, 3, 10, fdRestorePrevious});
    // Compared with frame 0: white (index 3) at x 2 must stay white when red at x 0 is hidden.
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 3}, {}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osHideUnchanged});
    // Index 3 would have turned the white pixel transparent and let frame 0's blue show through.
    // The four global colours end at 3, so the appended entry is 4.
    EXPECT_EQ(Optimized->FrameAt(2)->ControlExtension->TransparentIndex(), 4);
}

} // namespace
