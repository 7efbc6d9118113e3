// Dithered frame rendering: cube indices by Floyd-Steinberg in serpentine rows, the value under
// transparent pixels, colours without a table entry, and masks equal to the plain rendering's.
#include "tests/support/FrameFixture.h"

#include "gif/frames/GIFRenderDithered.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Rows = std::vector<std::vector<int>>;

// Both options have to be changed together: with the defaults a true-colour display gets no
// dithering. The tests call this before the first rendering, so the bitmap and mask they look at
// come from the dithering path.
void WantDithering(TGIFImage& Image) {
    Image.PaintOptions.Include(poDitherEnabled);
    Image.PaintOptions.Exclude(poDitherOnPaletteDisplay);
}

// Reads the raw index bytes and not the colours, since two indices may show the same colour.
// Values are widened to int so that a failed comparison prints numbers instead of characters.
Rows Indices(TBitmap& Bitmap) {
    EXPECT_EQ(Bitmap.PixelFormat(), pf8bit);
    Rows Result;
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        const uint8_t* Row = Bitmap.ScanLine(Y);
        // The pointer pair copies exactly Width bytes, so padding at the end of a scan line never
        // enters the comparison.
        Result.emplace_back(Row, Row + Bitmap.Width());
    }
    return Result;
}

// Narrowing back to bytes loses nothing, as the ints came from bytes in Indices.
Bytes Flatten(const Rows& R) {
    Bytes B;
    for (const auto& Line : R)
        B.insert(B.end(), Line.begin(), Line.end());
    return B;
}

// Greys 40, 90, 140, 190 as indices 0 to 3: the ramp whose Floyd-Steinberg result on the cube
// is worked out in the engine tests.
const std::initializer_list<uint32_t> Ramp = {0x282828, 0x5A5A5A, 0x8C8C8C, 0xBEBEBE};

TEST(DitherRender, FramesThatWantDitheringGetCubeIndicesInSerpentineOrder) {
    TGIFImage Image;
    WantDithering(Image);
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 4, 2, {0, 1, 2, 3, 0, 1, 2, 3}, Ramp);
    TBitmap* Bitmap = Frame->RenderBitmap();
    ASSERT_NE(Bitmap, nullptr);
    // A channel's level is (value + 3) / 51, and a grey's index is 43 times its level. Row 0: 40
    // is level 0 with error 40; 90 + (7 x 40 + 8) / 16 = 108 is level 2 with error 6; 140 + 3 =
    // 143 is level 2 with error 41; 190 + 18 = 208 is level 4, hence 172.
    EXPECT_EQ(Indices(*Bitmap), (Rows{{0, 86, 86, 172}, {43, 86, 129, 129}}));
    // The colour table is the cube's: index 172 is level 4 grey.
    EXPECT_EQ(ColorAt(*Bitmap, 3, 0), 0xCCCCCCu);
    EXPECT_EQ(Frame->MaskBitmap, nullptr);

    TGIFImage Plain; // the default options on a true-colour display: no dithering
    // The same pixels and colours as above, so the option alone accounts for the difference: here
    // the pixel values come through as they are.
    Frame = AddTestFrame(Plain, 0, 0, 4, 2, {0, 1, 2, 3, 0, 1, 2, 3}, Ramp);
    EXPECT_EQ(Indices(*Frame->RenderBitmap()), (Rows{{0, 1, 2, 3}, {0, 1, 2, 3}}));
}

// A colour that lies on the cube leaves an error of 0, so nothing spreads to its neighbours. With
// the table in cube order the output must then equal the input, whichever way a row is walked.
TEST(DitherRender, CubeColoursComeThroughExactlyInBothDirections) {
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 Random(5);
    std::vector<uint32_t> Colors;
    for (int i = 0; i < 216; ++i)
        Colors.push_back(uint32_t(51 * (i / 36)) << 16 | uint32_t(51 * (i / 6 % 6)) << 8 |
                         uint32_t(51 * (i % 6)));
    Bytes Pixels(23 * 7);
    for (uint8_t& P : Pixels)
        P = uint8_t(Random() % 216);
    TGIFImage Image;
    WantDithering(Image);
    // The frame starts with an empty table because an initializer list cannot be filled by a loop.
    // The 216 entries must be in place before RenderBitmap, as pixel values without an entry read
    // as black.
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 23, 7, Pixels, {});
    for (uint32_t C : Colors)
        Frame->ColorTable->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
    EXPECT_EQ(Flatten(Indices(*Frame->RenderBitmap())), Pixels);
}

TEST(DitherRender, TransparentPixelsHoldTheFillValueAndAreLeftOutOfTheDithering) {
    // Row [40, T, 90, 140, 190]: the four others dither as the ramp's first row does. The fill
    // is (B div 51) + MulDiv(6, G, 51) + MulDiv(36, R, 51) + 1 of the transparent colour.
    struct Row {
        uint32_t Transparent;
        int Fill;
    };
    // White's sum is 5 + 30 + 180 + 1 = 216, one past the cube's last index 215, so a fill need
    // not be a cube index.
    const Row Cases[] = {
        {0x666666, 2 + 12 + 72 + 1}, // on the cube: its index plus one
        {0x64C81E, 0 + 24 + 71 + 1}, // 1200 / 51 and 3600 / 51 round to 24 and 71
        {0xFFFFFF, 216},             // white's index is the last of the cube
    };
    for (const Row& C : Cases) {
        TGIFImage Image;
        WantDithering(Image);
        // Pixel value 4 is both the transparent index and the place of the case's colour in the
        // table, so column 1 is the transparent pixel.
        TGIFSubImage* Frame =
            AddTestFrame(Image, 0, 0, 5, 1, {0, 4, 1, 2, 3},
                         {0x282828, 0x5A5A5A, 0x8C8C8C, 0xBEBEBE, C.Transparent}, 4);
        // The 86 in column 2 shows that the error of 40 is carried across the transparent pixel:
        // 90 + 18 = 108 is level 2, while 90 alone would be level 1, index 43.
        EXPECT_EQ(Indices(*Frame->RenderBitmap()), (Rows{{0, C.Fill, 86, 86, 172}}))
            << std::hex << C.Transparent;
        ASSERT_NE(Frame->MaskBitmap, nullptr);
        // Column 1 is bit 0x40 of the first byte. The second byte only pads the row to 16 bits.
        EXPECT_EQ(Frame->MaskBitmap->Bits(), (std::vector<uint8_t>{0x40, 0x00}));
    }
}

// The fill is written only while the mask is being made. The first rendering makes it; the second
// finds it valid and treats the transparent colour, grey 102, like the others. That changes its
// neighbours too: 161 leaves error 8, so 190 + (56 + 8) / 16 = 194 is level 3, index 129, where
// skipping the pixel gave 172.
TEST(DitherRender, WithTheMaskStillValidTransparentPixelsAreDithered) {
    TGIFImage Image;
    WantDithering(Image);
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 5, 1, {0, 4, 1, 2, 3},
                                       {0x282828, 0x5A5A5A, 0x8C8C8C, 0xBEBEBE, 0x666666}, 4);
    ASSERT_NE(Frame->RenderBitmap(), nullptr);
    Frame->DiscardRenderedBitmap(); // keeps the mask
    // 102 + (7 x 40 + 8) / 16 = 120 is level 2 with error 18; 90 + (126 + 8) / 16 = 98 is
    // level 1 with error 47; 140 + (329 + 8) / 16 = 161 is level 3.
    EXPECT_EQ(Indices(*Frame->RenderBitmap()), (Rows{{0, 86, 43, 129, 129}}));
    ASSERT_NE(Frame->MaskBitmap, nullptr);
    EXPECT_EQ(Frame->MaskBitmap->Bits(), (std::vector<uint8_t>{0x40, 0x00}));
}

TEST(DitherRender, ARightToLeftRowMarksItsLastPixelInTheSecondByte) {
    // 10 wide: row 1 starts at column 9, bit 0x40 of the row's second mask byte.
    Bytes Pixels(20, 1);
    Pixels[10 + 9] = 0;
    TGIFImage Image;
    WantDithering(Image);
    // 0x333333 is exactly level 1 in each channel, so the opaque pixels give 36 + 6 + 1 = 43
    // without any error to spread, and only the transparent one differs.
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 10, 2, Pixels, {0x000000, 0x333333}, 0);
    Rows Expected(2, std::vector<int>(10, 43));
    Expected[1][9] = 1; // black's fill
    EXPECT_EQ(Indices(*Frame->RenderBitmap()), Expected);
    ASSERT_NE(Frame->MaskBitmap, nullptr);
    // Ten pixels take two bytes a row, so row 1 begins at byte 2 and its column 9 falls in byte 3.
    EXPECT_EQ(Frame->MaskBitmap->Bits(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x40}));
}

TEST(DitherRender, ValuesWithoutATableEntryReadAsBlack) {
    struct Row {
        const char* Name;
        std::initializer_list<uint32_t> Colors;
        int Transparent;
        std::vector<int> Expected;
    };
    // The colours used lie on the cube, so no error blurs the result. Where pixel value 6 is the
    // transparent index it has no entry either; its colour counts as black and its fill is 0 + 1 =
    // 1, which sets it apart from the other missing values.
    const Row Cases[] = {
        {"two entries", {0x000000, 0x333333}, -1, {43, 0, 0, 0, 0, 0, 0, 43}},
        {"transparent index beyond the table", {0x000000, 0x333333}, 6, {43, 0, 0, 1, 0, 0, 0, 43}},
        {"no table at all", {}, 6, {0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const Row& C : Cases) {
        TGIFImage Image;
        WantDithering(Image);
        TGIFSubImage* Frame =
            AddTestFrame(Image, 0, 0, 8, 1, {1, 2, 3, 6, 7, 0, 255, 1}, C.Colors, C.Transparent);
        EXPECT_EQ(Indices(*Frame->RenderBitmap()), (Rows{C.Expected})) << C.Name;
    }
}

TEST(DitherRender, MasksAreTheSameDitheredAndPlain) {
    std::mt19937 Random(9);
    // These widths fall on and beside the edges of mask bytes and of 16-bit words. Nine rows
    // exercise both directions of the dithering.
    for (int Width : {1, 7, 8, 9, 16, 17, 37}) {
        Bytes Pixels(size_t(Width) * 9);
        for (uint8_t& P : Pixels)
            P = uint8_t(Random() % 8);
        // Ensures one transparent pixel at least. Without it a narrow frame might draw none, and a
        // frame with none gets no mask.
        Pixels[0] = 3;
        const std::initializer_list<uint32_t> Colors = {0x102030, 0x405060, 0x708090, 0xA0B0C0,
                                                        0xD0E0F0, 0xFF0000, 0x00FF00, 0x0000FF};
        TGIFImage Dithered, Plain;
        WantDithering(Dithered);
        TGIFSubImage* A = AddTestFrame(Dithered, 0, 0, Width, 9, Pixels, Colors, 3);
        TGIFSubImage* B = AddTestFrame(Plain, 0, 0, Width, 9, Pixels, Colors, 3);
        // MaskAvailable does the rendering itself. The assertion also guards the dereference of
        // MaskBitmap below.
        ASSERT_TRUE(A->MaskAvailable());
        ASSERT_TRUE(B->MaskAvailable());
        EXPECT_EQ(A->MaskBitmap->Bits(), B->MaskBitmap->Bits()) << Width;
        EXPECT_FALSE(A->MaskStale);
    }
}

TEST(DitherRender, ProgressComesEvery32RowsAsInThePlainRendering) {
    TGIFImage Image;
    WantDithering(Image);
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 3, 70, Bytes(210, 1), Ramp);
    std::vector<std::pair<TProgressStage, int>> Calls;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string&) { Calls.emplace_back(Stage, Percent); };
    ASSERT_NE(Frame->RenderBitmap(), nullptr);
    using S = TProgressStage;
    // Reports come at rows 0, 32 and 64, with the percentage rounded: 32 x 100 / 70 = 45.7 gives
    // 46.
    EXPECT_EQ(Calls, (std::vector<std::pair<S, int>>{{S::psStarting, 0},
                                                     {S::psRunning, 0},
                                                     {S::psRunning, 46},
                                                     {S::psRunning, 91},
                                                     {S::psEnding, 100}}));
}

TEST(DitherRender, AnAbortLeavesTheFrameUnrenderedAndStillOwedItsMask) {
    TGIFImage Image;
    WantDithering(Image);
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 3, 40, Bytes(120, 2), Ramp, 2);
    // Captured by reference, so the same handler can stop the first rendering and let the second
    // one through.
    bool Abort = true;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                           const std::string&) {
        if (Abort && Stage == TProgressStage::psRunning) throw EAbort("stop");
    };
    // The EAbort does not leave RenderBitmap; the caller sees only the null result.
    EXPECT_EQ(Frame->RenderBitmap(), nullptr);
    EXPECT_EQ(Frame->MaskBitmap, nullptr);
    Abort = false;
    // The mask is still due after the abort, so asking for it renders again and yields the bitmap
    // as well.
    EXPECT_TRUE(Frame->MaskAvailable());
    EXPECT_NE(Frame->RenderedBitmap, nullptr);
}

} // namespace
