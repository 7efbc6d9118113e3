// Colour reduction: methods, dither kinds, row order and the quiet and loud failures.
#include "tests/reduction/ReductionSupport.h"

#include <gtest/gtest.h>

namespace {

// Defaults to no dithering and 8 bits, so a test names just what it varies. Custom comes by value
// and is moved on, which leaves the caller's own handle in place. Source is not const because
// reducing can change it: a palette source becomes 24-bit for methods other than rdNone.
std::unique_ptr<TBitmap> Reduce(TBitmap& Source, TReductionMethod Reduction,
                                TDitherKind Dither = dkNearest, int Bits = 8,
                                HPALETTE Custom = HPALETTE()) {
    return ReduceToPalette(&Source, Reduction, Dither, Bits, std::move(Custom));
}

// The mask drops the table entry's top byte, so the result compares directly with an 0xRRGGBB
// literal.
uint32_t TableColor(TBitmap& Bitmap, int Index) {
    return Bitmap.ColorTable()[size_t(Index)] & 0xFFFFFF;
}

TEST(ReduceToPalette, CubeIndicesFollowTheCubeLevels) {
    // The values lie at the edges between levels: 47 (0x2F) stays at level 0 while 48 (0x30)
    // reaches level 1, and 130 (0x82) goes to level 2 (102) although 153 is nearer. The cube
    // lookup therefore does not round to the nearest level, and replacing it with a nearest search
    // would change these indices.
    auto Source = TrueColorBitmap(3, 1, {0xFF0000, 0x828282, 0x2F30FC});
    auto Result = Reduce(*Source, rdWebCube);
    ASSERT_EQ(Result->PixelFormat(), pf8bit);
    ASSERT_EQ(Result->Width(), 3);
    ASSERT_EQ(Result->Height(), 1);
    // An index is red level * 36 + green level * 6 + blue level: 5 * 36 = 180, 2 * 36 + 2 * 6 + 2
    // = 86, and 0 * 36 + 1 * 6 + 5 = 11.
    EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{180, 86, 11}));
    EXPECT_EQ(TableColor(*Result, 180), 0xFF0000u);
    EXPECT_EQ(TableColor(*Result, 86), 0x666666u);
    EXPECT_EQ(TableColor(*Result, 215), 0xFFFFFFu);
    // The table holds the cube's 216 colours and black after them.
    EXPECT_EQ(TableColor(*Result, 216), 0u);
    EXPECT_EQ(TableColor(*Result, 255), 0u);
}

// Black, white, and what each method makes of them, with the size of its palette.
TEST(ReduceToPalette, EachMethodMapsBlackAndWhiteThroughItsPalette) {
    struct Row {
        TReductionMethod Method;
        int Black, White;
        uint32_t LastTableColor; // the table's entry 255
    };
    // Where a palette has fewer than 256 colours the table is filled up with black, so its last
    // entry is 0. The full grey ramp and the system-framed palette end in white instead, and the
    // halftone value is read from the palette itself.
    const Row Rows[] = {
        {rdSystem20, 0, 19, 0},
        {rdHalftone256, 0, 215, ColorsOf(HalftonePalette()).back()},
        {rdGray4, 0, 3, 0},
        {rdMonochrome, 0, 1, 0},
        {rdGray256, 0, 255, 0xFFFFFF},
        {rdWebCube, 0, 215, 0},
        {rdQuantize, 0, 1, 0},
        // The picture's own black and white at 10 and 11; black ties with the system black at 0
        // and the lowest index wins.
        {rdQuantizeSystem, 0, 11, 0xFFFFFF},
        {rdCustomPalette, 2, 1, 0},
        {rdRefinedQuantize, 0, 1, 0},
    };
    // White and black stand in falling order behind red, so the expected indices 2 and 1 can only
    // come from this palette's own order. The handle is passed to every method, and the other rows
    // show that they pay no attention to it.
    HPALETTE Custom = PaletteOf({0xFF0000, 0xFFFFFF, 0x000000});
    for (const Row& R : Rows) {
        auto Source = TrueColorBitmap(2, 1, {0x000000, 0xFFFFFF});
        auto Result = Reduce(*Source, R.Method, dkNearest, 8, Custom);
        ASSERT_EQ(Result->PixelFormat(), pf8bit) << int(R.Method);
        EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{R.Black, R.White})) << int(R.Method);
        // Checking the table at the expected index as well catches a result whose indices are
        // right but whose colour table belongs to another palette.
        EXPECT_EQ(TableColor(*Result, R.Black), 0u) << int(R.Method);
        EXPECT_EQ(TableColor(*Result, R.White), 0xFFFFFFu) << int(R.Method);
        EXPECT_EQ(TableColor(*Result, 255), R.LastTableColor) << int(R.Method);
    }
}

TEST(ReduceToPalette, CustomPaletteIsCopiedNotTaken) {
    // Neither source colour is in the palette: 0x00F000 is nearest to green at 1 and 0x0000F0 to
    // blue at 0, so the indices also show that the custom entries are searched.
    HPALETTE Custom = PaletteOf({0x0000FF, 0x00FF00});
    HPALETTE Held = Custom;
    auto Source = TrueColorBitmap(2, 1, {0x00F000, 0x0000F0});
    auto Result = Reduce(*Source, rdCustomPalette, dkNearest, 8, Custom);
    EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{1, 0}));
    EXPECT_EQ(Custom, Held);
    // An equal handle alone would not show that the palette still works, so its entries are read
    // back too. The result must carry a palette of its own, as the last check demands.
    EXPECT_EQ(ColorsOf(Custom), (std::vector<uint32_t>{0x0000FF, 0x00FF00}));
    EXPECT_NE(Result->Palette(), Custom);
}

TEST(ReduceToPalette, NoneGivesA24BitCopyAndLeavesTheSourceAsItWas) {
    auto Source = std::make_unique<TBitmap>();
    Source->SetPixelFormat(pf8bit);
    Source->SetSize(2, 1);
    Source->SetPalette(PaletteOf({0x123456, 0xABCDEF}));
    // Only the second pixel is set. The first keeps index 0, so the two pixels use different
    // palette entries and a copy that ignored the palette would show.
    Source->ScanLine(0)[1] = 1;
    auto Result = Reduce(*Source, rdNone);
    EXPECT_EQ(Result->PixelFormat(), pf24bit);
    // TColor keeps red in its low byte, unlike the 0xRRGGBB literals used elsewhere, so the
    // expected value is built with RGB from separate channels.
    EXPECT_EQ(Result->PixelColor(0, 0), TColor(RGB(0x12, 0x34, 0x56)));
    EXPECT_EQ(Result->PixelColor(1, 0), TColor(RGB(0xAB, 0xCD, 0xEF)));
    EXPECT_EQ(Source->PixelFormat(), pf8bit);
    EXPECT_EQ(IndicesOf(*Source), (std::vector<int>{0, 1}));
}

// The conversion happens in the caller's bitmap, not in a private copy. Code that still needs the
// palette indices of its source must read or copy them before reducing.
TEST(ReduceToPalette, OtherMethodsTurnTheSourceInto24Bits) {
    auto Source = std::make_unique<TBitmap>();
    Source->SetPixelFormat(pf8bit);
    Source->SetSize(1, 1);
    // The single pixel has index 0 but the colour red. A result of 180 shows that the colour was
    // looked up through the palette before the cube index was formed.
    Source->SetPalette(PaletteOf({0xFF0000}));
    auto Result = Reduce(*Source, rdWebCube);
    EXPECT_EQ(Source->PixelFormat(), pf24bit);
    EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{180}));
}

TEST(ReduceToPalette, OutOfRangeValuesAndEmptyPalettesGiveAnEmptyBitmap) {
    // Method and Dither are plain ints so that a row can hold numbers no enumerator has; they are
    // cast only at the call.
    struct Row {
        int Method, Dither;
        bool WithPalette;
    };
    const Row Rows[] = {
        {11, 0, true},
        {255, 0, true},
        {rdWebCube, 7, true},
        {rdQuantize, 255, true},
        {rdCustomPalette, 0, false},
    };
    for (const Row& R : Rows) {
        auto Source = UniformBitmap(4, 4, 0x808080);
        // The first four rows get a usable palette, so the bad number is the only possible cause
        // of their empty result. The last row has a valid method and dither kind and fails solely
        // because its palette has no entries.
        HPALETTE Custom = R.WithPalette ? PaletteOf({0x000000}) : PaletteOf({});
        std::unique_ptr<TBitmap> Result;
        // This is the quiet failure: no exception and no null pointer, but a bitmap with Empty()
        // true. Callers have to test for that, since a successful return alone does not mean there
        // is a picture.
        ASSERT_NO_THROW(Result = ReduceToPalette(Source.get(), TReductionMethod(R.Method),
                                                 TDitherKind(R.Dither), 8, Custom))
            << R.Method << "/" << R.Dither;
        ASSERT_NE(Result, nullptr);
        EXPECT_TRUE(Result->Empty()) << R.Method << "/" << R.Dither;
        EXPECT_EQ(Result->Width(), 0);
    }
}

TEST(ReduceToPalette, ZeroSizedSourceRaisesInvalidDimensions) {
    // One zero side is enough to fail, so each side is tried alone as well as both together.
    const std::pair<int, int> Sizes[] = {{0, 0}, {0, 3}, {3, 0}};
    const TReductionMethod Methods[] = {rdWebCube, rdQuantize, rdQuantizeSystem, rdSystem20,
                                        rdRefinedQuantize};
    for (auto [Width, Height] : Sizes)
        for (TReductionMethod Method : Methods) {
            auto Source = std::make_unique<TBitmap>();
            Source->SetPixelFormat(pf24bit);
            Source->SetSize(Width, Height);
            // The starting text differs from the expected message, so a call that returns without
            // throwing fails the comparison below instead of passing unnoticed.
            std::string Message = "no failure";
            try {
                Reduce(*Source, Method, dkFloydSteinberg);
            } catch (const GIFException& Error) {
                Message = Error.what();
            }
            EXPECT_EQ(Message, gifmsg::InvalidImageDimensions)
                << Width << "x" << Height << " method " << int(Method);
        }
}

TEST(ReduceToPalette, QuantizeBitsSetThePaletteSizeAndAreClamped) {
    // Four greys; with 1 bit they fall into two colours, with 0 bits (and below) into one.
    auto Make = [] { return TrueColorBitmap(4, 1, {0x101010, 0x202020, 0xE0E0E0, 0xF0F0F0}); };
    struct Row {
        int Bits;
        std::vector<int> Indices;
        uint32_t First, Second;
    };
    // With 1 bit the neighbours average in pairs: (16 + 32) / 2 = 24 = 0x18 and (224 + 240) / 2 =
    // 232 = 0xE8. With 0 bits one colour remains: (16 + 32 + 224 + 240) / 4 = 128 = 0x80, and
    // entry 1 is black filler. Asking for 9 bits acts as 8, and -1 as 0.
    const Row Rows[] = {
        {8, {0, 1, 2, 3}, 0x101010, 0x202020}, {9, {0, 1, 2, 3}, 0x101010, 0x202020},
        {1, {0, 0, 1, 1}, 0x181818, 0xE8E8E8}, {0, {0, 0, 0, 0}, 0x808080, 0},
        {-1, {0, 0, 0, 0}, 0x808080, 0},
    };
    for (const Row& R : Rows) {
        auto Source = Make();
        auto Result = Reduce(*Source, rdQuantize, dkNearest, R.Bits);
        EXPECT_EQ(IndicesOf(*Result), R.Indices) << R.Bits;
        EXPECT_EQ(TableColor(*Result, 0), R.First) << R.Bits;
        EXPECT_EQ(TableColor(*Result, 1), R.Second) << R.Bits;
    }
}

// Shared by the tests that loop over the dither kinds. The plausibility test at the end has its
// own table, which a new kind must join separately.
const TDitherKind AllKinds[] = {dkNearest,           dkFloydSteinberg, dkStucki, dkSierra,
                                dkJarvisJudiceNinke, dkStevensonArce,  dkBurkes};

TEST(ReduceToPalette, OnePixelWideSourcesGetEveryRow) {
    const std::vector<uint32_t> Column = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000};
    for (TDitherKind Kind : AllKinds) {
        // In a column one pixel wide each pixel is both the start and the end of its row, so the
        // engine has to turn after every pixel. The colours are cube corners and leave no error to
        // spread, which is why all kinds must give the same indices.
        auto Source = TrueColorBitmap(1, 5, Column);
        auto Result = Reduce(*Source, rdWebCube, Kind);
        EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{180, 30, 5, 215, 0})) << int(Kind);
    }
}

TEST(ReduceToPalette, RowsAlternateDirectionWithTheDiffusingEngine) {
    // Grey 100 in black and white. Row 0 left to right: black, then 100 + 700/16 = 144 gives
    // white. Row 1 right to left starts without error (black) and its second pixel reads the
    // slot the first row left: 100 + (-455 + 700 + 8) / 16 = 115, black. Left to right, row 1
    // would end in white.
    auto Source = UniformBitmap(2, 2, 0x646464);
    auto Result = Reduce(*Source, rdMonochrome, dkFloydSteinberg);
    // The indices are listed in picture order, left to right, even for the row that was visited
    // from the right. The last value is the one that tells the two directions apart.
    EXPECT_EQ(IndicesOf(*Result), (std::vector<int>{0, 1, 0, 0}));
}

TEST(ReduceToPalette, RowsFollowTheEnginesOwnVisit) {
    // A reference made pixel by pixel through the engine's protocol, on a picture where the
    // error from one pixel changes the next.
    std::vector<uint32_t> Colors;
    // Adding the second term can carry from blue into green, which is harmless: at i = 34,
    // 0xEEEEEE + 0xBA = 0xEEEFA8, still within 24 bits.
    for (int i = 0; i < 7 * 5; ++i)
        Colors.push_back(uint32_t(i * 7 % 256) * 0x010101 + uint32_t(i * 13 % 256));
    for (TDitherKind Kind : AllKinds) {
        auto Source = TrueColorBitmap(7, 5, Colors);
        auto Result = Reduce(*Source, rdWebCube, Kind);

        // Declared before the engine, which is given its address, so that it is destroyed after
        // the engine.
        TNetscapeColorLookup Lookup(nullptr);
        std::unique_ptr<TDitherEngine> Engine;
        // There is no default, and Engine stays null for a kind without a case, so a kind added to
        // AllKinds needs its case here before the loop below uses the engine.
        switch (Kind) {
        case dkNearest:
            Engine = std::make_unique<TDitherEngine>(7, &Lookup);
            break;
        case dkFloydSteinberg:
            Engine = std::make_unique<TFloydSteinbergDitherer>(7, &Lookup);
            break;
        case dkStucki:
            Engine = std::make_unique<TStuckiDitherer>(7, &Lookup);
            break;
        case dkSierra:
            Engine = std::make_unique<TSierraDitherer>(7, &Lookup);
            break;
        case dkJarvisJudiceNinke:
            Engine = std::make_unique<TJaJuNiDitherer>(7, &Lookup);
            break;
        case dkStevensonArce:
            Engine = std::make_unique<TSteveArcheDitherer>(7, &Lookup);
            break;
        case dkBurkes:
            Engine = std::make_unique<TBurkesDitherer>(7, &Lookup);
            break;
        }
        std::vector<int> Expected(7 * 5);
        for (int Y = 0; Y < 5; ++Y) {
            // The engine decides which pixel comes next. DitherPixel moves Column, up or down
            // depending on the row, so the loop has to stop at either edge.
            for (; Engine->Column >= 0 && Engine->Column < 7;) {
                // Column is saved before DitherPixel changes it. Storing by X puts rows visited
                // from the right into picture order as well.
                int X = Engine->Column;
                uint32_t C = Colors[size_t(Y) * 7 + X];
                uint8_t R = uint8_t(C >> 16), G = uint8_t(C >> 8), B = uint8_t(C);
                uint8_t OutR = R, OutG = G, OutB = B;
                Expected[size_t(Y) * 7 + X] = Engine->DitherPixel(R, G, B, OutR, OutG, OutB);
            }
            // Brings Column back inside the picture for the next row; without it the inner loop
            // would not run again and the remaining rows would stay 0.
            Engine->AdvanceRow();
        }
        EXPECT_EQ(IndicesOf(*Result), Expected) << int(Kind);
    }
}

// A uniform grey of 64 in black and white: diffusion gives about a quarter of white pixels,
// nearest colour none; a uniform palette colour is reproduced without noise by every engine.
TEST(ReduceToPalette, EachDitherKindMapsASmallPicturePlausibly) {
    struct Row {
        TDitherKind Kind;
        double MinWhite, MaxWhite;
    };
    const Row Rows[] = {
        {dkNearest, 0, 0},    {dkFloydSteinberg, 0.2, 0.3},    {dkStucki, 0.2, 0.3},
        {dkSierra, 0.2, 0.3}, {dkJarvisJudiceNinke, 0.2, 0.3}, {dkStevensonArce, 0.2, 0.3},
        {dkBurkes, 0.2, 0.3},
    };
    for (const Row& R : Rows) {
        auto Grey = UniformBitmap(32, 32, 0x404040);
        std::vector<int> Indices = IndicesOf(*Reduce(*Grey, rdMonochrome, R.Kind));
        // Index 1 is white. The expected share is 64 / 255, about 0.25, and the limits allow 205
        // to 307 of the 1024 pixels, since each kernel spreads its error differently.
        double White = double(std::count(Indices.begin(), Indices.end(), 1)) / Indices.size();
        EXPECT_GE(White, R.MinWhite) << int(R.Kind);
        EXPECT_LE(White, R.MaxWhite) << int(R.Kind);

        // 0x33, 0x66 and 0x99 are cube levels 1, 2 and 3, so the colour is matched exactly, no
        // error arises, and all 256 pixels must get index 51.
        auto Flat = UniformBitmap(16, 16, 0x336699);
        std::vector<int> Exact = IndicesOf(*Reduce(*Flat, rdWebCube, R.Kind));
        EXPECT_EQ(Exact, std::vector<int>(256, 36 + 12 + 3)) << int(R.Kind);
    }
}

} // namespace
