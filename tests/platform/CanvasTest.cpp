// TCanvas on a bitmap: filling, stretching, copy modes, transparency, clipping, colours on
// indexed surfaces, change notification and device-context identities.
#include "platform/Canvas.h"

#include <gtest/gtest.h>

namespace {

// Takes a colour written as 0xRRGGBB, so 0x102030 becomes RGB(0x10, 0x20, 0x30); each cast keeps
// only the low eight bits of the shifted value.
TColor ColorOf(uint32_t Rgb) {
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

// The way back from ColorOf. A position outside the surface reads as -1, which would come out here
// as 0xFFFFFF and pass for white, so the check of that case asks Pixels directly.
uint32_t Rgb(TCanvas& C, int X, int Y) {
    TColor Color = C.Pixels(X, Y);
    return uint32_t(GetRValue(Color)) << 16 | uint32_t(GetGValue(Color)) << 8 | GetBValue(Color);
}

std::unique_ptr<TBitmap> Surface(int Width, int Height, TPixelFormat Format = pf24bit) {
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(Format);
    B->SetSize(Width, Height);
    return B;
}

std::unique_ptr<TBitmap> RowOf(std::initializer_list<uint32_t> Colors) {
    auto B = Surface(int(Colors.size()), 1);
    int X = 0;
    for (uint32_t C : Colors)
        B->Canvas()->SetPixels(X++, 0, ColorOf(C));
    return B;
}

// An entry's index is its place in the list, which the tests rely on when they compare raw
// ScanLine bytes.
HPALETTE MakePalette(std::initializer_list<uint32_t> Rgb) {
    TLogPalette Log;
    for (uint32_t C : Rgb)
        Log.palPalEntry.push_back({uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C), 0});
    return CreatePalette(Log);
}

TEST(CanvasFill, FillsWithTheBrushInsideTheSurface) {
    auto B = Surface(4, 3);
    TCanvas* C = B->Canvas();
    C->Brush()->SetColor(ColorOf(0x102030));
    // Right and bottom are exclusive, so the cut leaves columns 2 and 3 of rows 1 and 2. The
    // pixels (1, 1) and (2, 0) checked below lie just outside that area.
    C->FillRect(Rect(2, 1, 10, 10)); // reaches beyond the surface
    EXPECT_EQ(Rgb(*C, 1, 1), 0u);
    EXPECT_EQ(Rgb(*C, 2, 0), 0u);
    EXPECT_EQ(Rgb(*C, 2, 1), 0x102030u);
    EXPECT_EQ(Rgb(*C, 3, 2), 0x102030u);
    C->Brush()->SetStyle(bsClear);
    // Set after the style to show that a new colour does not make a clear brush paint again: the
    // fill below must leave (0, 0) black.
    C->Brush()->SetColor(clWhite);
    C->FillRect(Rect(0, 0, 4, 3));
    EXPECT_EQ(Rgb(*C, 0, 0), 0u);
    EXPECT_EQ(C->ClipRect(), Rect(0, 0, 4, 3));
    EXPECT_EQ(C->Pixels(4, 0), -1);
}

TEST(CanvasColors, AnIndexedSurfaceTakesTheNearestEntry) {
    auto B = Surface(2, 1, pf8bit);
    B->SetPalette(MakePalette({0x000000, 0xFA0000, 0xFFFFFF, 0xFA0000}));
    // The nearest entry is 0xFA0000, off by 5, 10 and 10; black is off by 255 in red, white by 245
    // in green and blue. Entries 1 and 3 tie.
    B->Canvas()->Brush()->SetColor(ColorOf(0xFF0A0A));
    B->Canvas()->FillRect(Rect(0, 0, 2, 1));
    EXPECT_EQ(B->ScanLine(0)[0], 1); // the lower of two equal entries

    // A source with the very same palette keeps its indices, even of repeated colours.
    auto Source = Surface(1, 1, pf8bit);
    Source->SetPalette(B->GetPalette());
    // Written as a raw index, because matching by colour would pick entry 1 and the repeated entry
    // could not be told apart.
    Source->ScanLine(0)[0] = 3;
    B->Canvas()->Draw(1, 0, Source.get());
    EXPECT_EQ(B->ScanLine(0)[1], 3);
    // Any other source goes by colour.
    auto Other = RowOf({0xF00000});
    // 0xF00000 is nearest to 0xFA0000, so the 3 left by the draw before must turn into 1.
    B->Canvas()->Draw(1, 0, Other.get());
    EXPECT_EQ(B->ScanLine(0)[1], 1);
}

TEST(CanvasStretch, EachPixelTakesTheSourcePixelUnderItsCentre) {
    struct Row {
        int SourceWidth, DestWidth;
        std::vector<int> Expected; // source column of each destination column
    };
    // Destination column d takes source column floor((2d + 1) * SourceWidth / (2 * DestWidth)).
    // From 2 to 5, d = 1 gives 6 / 10, so 0, and d = 2 gives 10 / 10, so 1: a centre on the border
    // belongs to the pixel to its right.
    const Row Rows[] = {
        {2, 5, {0, 0, 1, 1, 1}}, {2, 4, {0, 0, 1, 1}}, {4, 2, {1, 3}},
        {3, 3, {0, 1, 2}},       {5, 3, {0, 2, 4}},
    };
    const uint32_t Palette[] = {0x110000, 0x220000, 0x330000, 0x440000, 0x550000};
    for (const Row& R : Rows) {
        auto Source = Surface(R.SourceWidth, 1);
        for (int X = 0; X < R.SourceWidth; ++X)
            Source->Canvas()->SetPixels(X, 0, ColorOf(Palette[X]));
        // A spare column on either side shows any write outside the rectangle, and the second row
        // shows that the single source row is stretched downwards too.
        auto Dest = Surface(R.DestWidth + 2, 2);
        Dest->Canvas()->StretchDraw(Rect(1, 0, 1 + R.DestWidth, 2), Source.get());
        EXPECT_EQ(Rgb(*Dest->Canvas(), 0, 0), 0u);
        for (int X = 0; X < R.DestWidth; ++X) {
            EXPECT_EQ(Rgb(*Dest->Canvas(), 1 + X, 0), Palette[R.Expected[size_t(X)]])
                << R.SourceWidth << " to " << R.DestWidth << " at " << X;
            EXPECT_EQ(Rgb(*Dest->Canvas(), 1 + X, 1), Palette[R.Expected[size_t(X)]]);
        }
        EXPECT_EQ(Rgb(*Dest->Canvas(), R.DestWidth + 1, 0), 0u);
    }
}

TEST(CanvasCopy, CopyModesCombineSourceAndDestination) {
    // The bits overlap in part, so every mode gives a different result: xor 0x0F0FA5, and
    // 0xF0000A, or 0xFF0FAF, inverted source 0x0FF055.
    const uint32_t S = 0xF00FAA, D = 0xFF000F;
    struct Row {
        TCopyMode Mode;
        uint32_t Expected;
    };
    const Row Rows[] = {
        {cmSrcCopy, S},      {cmSrcInvert, S ^ D},          {cmSrcAnd, S & D},
        {cmSrcPaint, S | D}, {cmNotSrcCopy, ~S & 0xFFFFFF},
    };
    for (const Row& R : Rows) {
        auto Source = RowOf({S});
        auto Dest = RowOf({D, D});
        // The mode that counts is the one of the canvas copied to; the source canvas keeps its
        // default.
        Dest->Canvas()->SetCopyMode(R.Mode);
        Dest->Canvas()->CopyRect(Rect(0, 0, 1, 1), Source->Canvas(), Rect(0, 0, 1, 1));
        EXPECT_EQ(Rgb(*Dest->Canvas(), 0, 0), R.Expected) << std::hex << R.Mode;
        EXPECT_EQ(Rgb(*Dest->Canvas(), 1, 0), D);
    }
}

TEST(CanvasCopy, OverlappingCopyWithinOneCanvasReadsTheOriginal) {
    auto B = RowOf({1, 2, 3, 4});
    // Copying pixel by pixel from the left without a buffer would read what it had just written
    // and give 1, 1, 1, 1.
    B->Canvas()->CopyRect(Rect(1, 0, 4, 1), B->Canvas(), Rect(0, 0, 3, 1));
    std::vector<uint32_t> Row;
    for (int X = 0; X < 4; ++X)
        Row.push_back(Rgb(*B->Canvas(), X, 0));
    EXPECT_EQ(Row, (std::vector<uint32_t>{1, 1, 2, 3}));
}

TEST(CanvasDraw, ATransparentBitmapLeavesItsTransparentColourOut) {
    auto Picture = RowOf({0x00FF00, 0xFF0000, 0x0000FF, 0xFF0000});
    Picture->SetTransparent(true);
    Picture->SetTransparentColor(ColorOf(0xFF0000));
    auto Dest = RowOf({7, 7, 7, 7, 7, 7, 7, 7});
    // Each source pixel covers two columns, so the red ones at 1 and 3 must leave the 7s standing
    // at columns 2, 3, 6 and 7.
    Dest->Canvas()->StretchDraw(Rect(0, 0, 8, 1), Picture.get());
    std::vector<uint32_t> Row;
    for (int X = 0; X < 8; ++X)
        Row.push_back(Rgb(*Dest->Canvas(), X, 0));
    EXPECT_EQ(Row, (std::vector<uint32_t>{0x00FF00, 0x00FF00, 7, 7, 0x0000FF, 0x0000FF, 7, 7}));
}

TEST(CanvasChange, DrawingIsAnnouncedByTheCanvasAndItsBitmap) {
    auto B = Surface(2, 2);
    int CanvasChanges = 0, BitmapChanges = 0;
    B->Canvas()->OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, B->Canvas());
        ++CanvasChanges;
    };
    B->OnChange = [&](TObject*) { ++BitmapChanges; };
    B->Canvas()->FillRect(Rect(0, 0, 1, 1));
    auto Other = Surface(1, 1);
    B->Canvas()->Draw(0, 0, Other.get());
    // The direct transfers leave the announcement to their callers.
    B->Canvas()->StretchCopy(Rect(0, 0, 1, 1), *Other, Rect(0, 0, 1, 1), cmSrcCopy);
    // One change from FillRect and one from Draw; StretchCopy adds none.
    EXPECT_EQ(CanvasChanges, 2);
    EXPECT_EQ(BitmapChanges, 2);
}

TEST(DeviceContexts, TellTheirKindWhileTheyLive) {
    // Kept outside the block so that the handles can still be asked about after their canvases are
    // gone.
    HDC Memory, Window;
    {
        auto B = Surface(1, 1);
        Memory = B->Canvas()->Handle();
        TCanvas WindowCanvas(*B, dcWindow);
        Window = WindowCanvas.Handle();
        EXPECT_NE(Memory, Window);
        EXPECT_EQ(GetObjectType(Memory), OBJ_MEMDC);
        EXPECT_EQ(GetObjectType(Window), OBJ_DC);
    }
    EXPECT_EQ(GetObjectType(Memory), 0u);
    EXPECT_EQ(GetObjectType(Window), 0u);
    EXPECT_EQ(GetObjectType(0), 0u);
    auto Again = Surface(1, 1);
    EXPECT_NE(Again->Canvas()->Handle(), Memory); // never reused
}

} // namespace

// Copies between 24- and 32-bit surfaces keep every colour, at an offset and clipped.
TEST(CanvasCopy, TrueColourSurfacesCopyExactly) {
    for (const auto& [From, To] : {std::pair(pf24bit, pf32bit), std::pair(pf32bit, pf24bit)}) {
        auto Source = Surface(5, 2, From);
        // The factor runs from 1 to 10, so the ten colours all differ and no byte overflows: the
        // last is 0x0A141E.
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 5; ++X)
                Source->Canvas()->SetPixels(X, Y, ColorOf(0x010203u * uint32_t(X + 5 * Y + 1)));
        auto Target = Surface(4, 3, To);
        Target->Canvas()->Brush()->SetColor(ColorOf(0xABCDEF));
        Target->Canvas()->FillRect(Rect(0, 0, 4, 3));
        // Source columns 1 to 4 of both rows onto columns 1 to 3, rows 1 and 2: one is cut off.
        Target->Canvas()->CopyRect(Rect(1, 1, 5, 3), Source->Canvas(), Rect(1, 0, 5, 2));
        for (int Y = 0; Y < 3; ++Y)
            for (int X = 0; X < 4; ++X) {
                // Target column X shows source column X, and row Y shows source row Y - 1. Target
                // (3, 2) has factor 3 + 5 + 1 = 9, so 0x09121B; squeezing the four columns into
                // three instead of cutting one would fail here.
                const uint32_t Expected =
                    Y == 0 || X == 0 ? 0xABCDEFu : 0x010203u * uint32_t(X + 5 * (Y - 1) + 1);
                EXPECT_EQ(Rgb(*Target->Canvas(), X, Y), Expected) << X << "," << Y << " " << From;
            }
    }
}
