// Drawing a frame on a canvas: mapping onto an area, stretched and tiled drawing, opaque or
// through the mask, and the masked transfer itself.
#include "tests/support/FrameFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace {

// Paints frames onto small filled canvases, or blits through a hand-made mask, and reads single
// pixels back to see what was drawn. Three distinct colours make the outcomes separable: a pixel
// still in the canvas colour was left alone, red came from an opaque source pixel, and green means
// a transparent pixel was copied regardless of the mask. Expected positions are worked out in the
// tests by plain arithmetic, independently of the drawing code. Edge mapping is checked on its own
// first, then stretched drawing, tiled drawing and finally the masked transfer.
constexpr uint32_t Background = 0x0000FF;
constexpr uint32_t Opaque = 0xFF0000;
constexpr uint32_t Hidden = 0x00FF00; // the transparent index's own colour

// Takes 0xRRGGBB; the casts keep one byte per channel, so 0x123456 becomes RGB(0x12, 0x34, 0x56).
TColor ColorOf(uint32_t Rgb) {
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

std::unique_ptr<TBitmap> Canvas(int Width, int Height) {
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(pf24bit);
    B->SetSize(Width, Height);
    B->Canvas()->Brush()->SetColor(ColorOf(Background));
    B->Canvas()->FillRect(Rect(0, 0, Width, Height));
    return B;
}

// Edges are scaled one by one and the size follows from them. With a 2-wide screen on a 3-wide
// area, a frame from 1 to 2 maps to 2 (1.5 rounded up) and 3. Scaling the width instead would give
// 2 and overrun the area. In the negative row the left edge is -10 + 1.5, which must come out as
// -8, not -9.
TEST(MapFrameRect, ScalesEachEdgeFromItsScreenCoordinate) {
    struct Row {
        int ScreenWidth, ScreenHeight;
        TRect Frame, Area, Expected;
    };
    const Row Rows[] = {
        {100, 100, {10, 20, 40, 60}, {0, 0, 200, 50}, {20, 10, 80, 30}},
        {100, 100, {10, 20, 40, 60}, {5, 5, 105, 105}, {15, 25, 45, 65}}, // same size: shifted
        {3, 3, {1, 1, 2, 2}, {0, 0, 4, 4}, {1, 1, 3, 3}},                 // 1.33 and 2.67
        {2, 2, {1, 1, 2, 2}, {0, 0, 3, 3}, {2, 2, 3, 3}},                 // 1.5 rounds up
        {2, 2, {1, 0, 2, 1}, {-10, -10, -7, -7}, {-8, -10, -7, -8}},      // negative area
        {4, 4, {0, 0, 4, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}},                 // empty area
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        Image.SetWidth(R.ScreenWidth);
        Image.SetHeight(R.ScreenHeight);
        // Only the bounds matter here, so the pixels are all index 0 with a one-colour table.
        TGIFSubImage* Frame =
            AddTestFrame(Image, R.Frame.Left, R.Frame.Top, R.Frame.Width(), R.Frame.Height(),
                         Bytes(size_t(R.Frame.Width() * R.Frame.Height())), {0});
        TRect Got = Frame->MapFrameRect(R.Area);
        EXPECT_EQ(Got, R.Expected)
            << Got.Left << "," << Got.Top << "," << Got.Right << "," << Got.Bottom;
    }
}

// A 3 x 2 frame filling a 3 x 2 screen; index 0 is transparent in the top-right pixel.
struct MaskedFrame : ::testing::Test {
    TGIFImage Image;
    // The initializer uses Image, so Image has to stay declared before Frame.
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 3, 2, {1, 1, 0, 0, 1, 1}, {Hidden, Opaque}, 0);
    // Indexed [row][column] and kept in step with the pixel list above: index 0 sits at (2, 0) and
    // (0, 1).
    const bool Transparent[2][3] = {{false, false, true}, {true, false, false}};
};

TEST_F(MaskedFrame, MaskedAndOpaqueDrawingAgreeAtEveryScale) {
    for (int Scale : {1, 2, 3}) {
        for (bool ThroughMask : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "scale " << Scale << " masked " << ThroughMask);
            // One spare pixel on each side shows drawing that strays outside the rectangle.
            auto Target = Canvas(3 * Scale + 2, 2 * Scale + 2);
            Frame->PaintFrame(Target->Canvas(), Rect(1, 1, 1 + 3 * Scale, 1 + 2 * Scale),
                              ThroughMask, false);
            for (int Y = 0; Y < Target->Height(); ++Y) {
                for (int X = 0; X < Target->Width(); ++X) {
                    // Division truncates towards zero: at scale 2, X = 0 gives FX = 0, not -1, so
                    // the margin needs its own X >= 1 and Y >= 1 tests.
                    int FX = (X - 1) / Scale, FY = (Y - 1) / Scale;
                    bool Inside = X >= 1 && Y >= 1 && FX < 3 && FY < 2;
                    // Inside has to be tested first, because at scale 1 the margin gives FX = -1
                    // or 3, outside the Transparent array.
                    uint32_t Expected = !Inside                ? Background
                                        : !Transparent[FY][FX] ? Opaque
                                        : ThroughMask          ? Background
                                                               : Hidden;
                    ASSERT_EQ(ColorAt(*Target, X, Y), Expected) << X << "," << Y;
                }
            }
        }
    }
}

TEST_F(MaskedFrame, ShrunkDrawingKeepsTheSourcePixelUnderEachCentre) {
    auto Target = Canvas(2, 1);
    // 3 x 2 onto 2 x 1: the centres fall on source pixels (0, 1) and (2, 1).
    Frame->PaintFrame(Target->Canvas(), Rect(0, 0, 2, 1), true, false);
    // Column centres are 0.5 * 1.5 = 0.75 and 1.5 * 1.5 = 2.25, the row centre is 1.0. Source (0,
    // 1) is transparent and leaves the canvas, (2, 1) is opaque.
    EXPECT_EQ(ColorAt(*Target, 0, 0), Background);
    EXPECT_EQ(ColorAt(*Target, 1, 0), Opaque);
}

TEST_F(MaskedFrame, DrawingWithoutAMaskCoversEverything) {
    struct Row {
        const char* Name;
        bool UsesTransparency;
        uint8_t TransparentIndex;
    };
    // Two ways to end up without a mask: the flag is off although index 0 occurs, or the flag is
    // on for index 7, which no pixel has.
    for (const Row& R : {Row{"transparency off", false, 0}, Row{"index unused", true, 7}}) {
        Frame->ControlExtension->ControlBlock.TransparentIndex = R.TransparentIndex;
        Frame->ControlExtension->SetHasTransparency(R.UsesTransparency);
        // The settings were changed directly in the control block, so a mask built from earlier
        // ones must not be reused.
        Frame->DiscardMask();
        auto Target = Canvas(3, 2);
        Frame->PaintFrame(Target->Canvas(), Rect(0, 0, 3, 2), true, false);
        EXPECT_EQ(ColorAt(*Target, 2, 0), Hidden) << R.Name;
        EXPECT_EQ(ColorAt(*Target, 0, 1), Hidden) << R.Name;
    }
}

TEST_F(MaskedFrame, EachDrawingIsAnnouncedOnce) {
    for (bool ThroughMask : {false, true}) {
        auto Target = Canvas(6, 4);
        int Changes = 0;
        // Attached after the canvas has been filled, so that only the drawing is counted.
        Target->Canvas()->OnChange = [&](TObject*) { ++Changes; };
        Frame->PaintFrame(Target->Canvas(), Rect(0, 0, 6, 4), ThroughMask, false);
        EXPECT_EQ(Changes, 1) << ThroughMask;
    }
}

// The top-left corners of the drawn tiles: Opaque pixels whose left and upper neighbours are not.
std::set<std::pair<int, int>> TileCorners(TBitmap& B) {
    // The canvas border counts as a neighbour that is not opaque. A transparent pixel at (1, 1) of
    // a tile adds no false corner: the pixel to its right still has an opaque one above, and the
    // pixel below it an opaque one to the left.
    std::set<std::pair<int, int>> Corners;
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X)
            if (ColorAt(B, X, Y) == Opaque && (X == 0 || ColorAt(B, X - 1, Y) != Opaque) &&
                (Y == 0 || ColorAt(B, X, Y - 1) != Opaque))
                Corners.insert({X, Y});
    return Corners;
}

// Copies repeat at the screen size of 100, not the frame size of 90. For the area at (7, 3) the
// first is at 7 + 5 = 12 and 3 + 5 = 8, and others follow every 100 while they start before the
// right or bottom edge.
TEST(TiledDrawing, TilesRepeatTheScreenFromTheAreasCorner) {
    struct Row {
        TRect Area;
        std::vector<int> Xs, Ys;
    };
    const Row Rows[] = {
        {{0, 0, 250, 120}, {5, 105, 205}, {5, 105}},
        {{7, 3, 250, 120}, {12, 112, 212}, {8, 108}},
        {{0, 0, 105, 106}, {5}, {5, 105}}, // a tile starting at the right edge is not drawn
        {{-200, -200, 250, 250}, {5, 105, 205}, {5, 105, 205}}, // copies left of the canvas count
    };
    for (bool ThroughMask : {false, true}) {
        for (const Row& R : Rows) {
            TGIFImage Image;
            Image.SetWidth(100);
            Image.SetHeight(100);
            // 90 x 90 at (5, 5); its pixel (1, 1) is transparent.
            Bytes Pixels(90 * 90, 1);
            // 91 = 1 * 90 + 1, row 1 and column 1.
            Pixels[91] = 0;
            TGIFSubImage* Frame = AddTestFrame(Image, 5, 5, 90, 90, Pixels, {Hidden, Opaque}, 0);
            auto Target = Canvas(300, 250);
            Frame->PaintFrame(Target->Canvas(), R.Area, ThroughMask, true);

            std::set<std::pair<int, int>> Expected;
            for (int X : R.Xs)
                for (int Y : R.Ys)
                    Expected.insert({X, Y});
            EXPECT_EQ(TileCorners(*Target), Expected) << R.Area.Left << "," << R.Area.Top;
            // Tiles are frame-sized and drawn whole beyond the area: only the canvas cuts them.
            int LastX = R.Xs.back(), LastY = R.Ys.back();
            // The last column of a 90-wide tile is 89 past its first. From 205 that is 294, beyond
            // the area's edge at 250; from 212 it is 301, so the canvas edge at 299 is probed
            // instead.
            EXPECT_EQ(ColorAt(*Target, std::min(LastX + 89, 299), LastY), Opaque);
            if (LastX + 90 < 300) {
                EXPECT_EQ(ColorAt(*Target, LastX + 90, LastY), Background);
            }
            EXPECT_EQ(ColorAt(*Target, R.Xs[0] + 1, R.Ys[0] + 1),
                      ThroughMask ? Background : Hidden);
        }
    }
}

// The area is 2^32 - 2 pixels wide, more than an int holds, and the tile is a single pixel.
// Visiting each copy would practically never finish, so the copies have to be limited to the
// canvas before looping.
TEST(TiledDrawing, AHugeAreaCostsNoMoreThanTheCanvasShows) {
    TGIFImage Image;
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 1, 1, {0}, {Opaque});
    auto Target = Canvas(3, 3);
    Frame->PaintFrame(Target->Canvas(), Rect(INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX), false,
                      true);
    for (int Y = 0; Y < 3; ++Y)
        for (int X = 0; X < 3; ++X)
            EXPECT_EQ(ColorAt(*Target, X, Y), Opaque);
}

TEST(MaskedStretchBlit, ReadsTheMaskAtTheSourceCoordinates) {
    auto Source = Canvas(4, 1);
    const uint32_t Colors[] = {0x000011, 0x000022, 0x000033, 0x000044};
    for (int X = 0; X < 4; ++X)
        Source->Canvas()->SetPixels(X, 0, ColorOf(Colors[X]));
    TMonoBitmap Mask(4, 1);
    Mask.SetPixel(2, 0, true);
    struct Row {
        int MaskX;
        uint32_t Expected[2];
    };
    // Only mask column 2 is set. With MaskX 1, source columns 1 and 2 read mask columns 1 and 2,
    // so the second pixel is held back; with MaskX 0 they read 0 and 1 and both are drawn.
    for (const Row& R : {Row{1, {0x000022, Background}}, Row{0, {0x000022, 0x000033}}}) {
        auto Target = Canvas(2, 1);
        // Source columns 1 and 2; mask column = source column - 1 + MaskX.
        MaskedStretchBlit(Target->Canvas(), 0, 0, 2, 1, *Source, 1, 0, 2, 1, Mask, R.MaskX, 0);
        EXPECT_EQ(ColorAt(*Target, 0, 0), R.Expected[0]) << R.MaskX;
        EXPECT_EQ(ColorAt(*Target, 1, 0), R.Expected[1]) << R.MaskX;
    }
    // Degenerate rectangles draw nothing.
    auto Target = Canvas(2, 1);
    // A negative target width, then a source width of zero, which leaves no scale to compute.
    MaskedStretchBlit(Target->Canvas(), 0, 0, -2, 1, *Source, 0, 0, 4, 1, Mask, 0, 0);
    MaskedStretchBlit(Target->Canvas(), 0, 0, 2, 1, *Source, 0, 0, 0, 1, Mask, 0, 0);
    EXPECT_EQ(ColorAt(*Target, 0, 0), Background);
}

} // namespace
