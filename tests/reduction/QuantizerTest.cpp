// The octree quantizer and the palettes built from it.
#include "tests/reduction/ReductionSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

std::vector<TPaletteEntry> EntriesOf(const HPALETTE& Palette) {
    std::vector<TPaletteEntry> Raw(256);
    Raw.resize(size_t(GetPaletteEntries(Palette, 0, 256, Raw.data())));
    return Raw;
}

TEST(Quantizer, ThreeColoursFillTheirPlacesInTreeOrderThenBlack) {
    // Red comes first in the picture, but blue sits in child 1 at the top level, green in
    // child 2 and red in child 4.
    auto Picture = TrueColorBitmap(3, 1, {0xFF0000, 0x00FF00, 0x0000FF});
    HPALETTE Palette = QuantizedPaletteOfBitmap(Picture.get(), 256, 8, false);
    std::vector<TPaletteEntry> Entries = EntriesOf(Palette);
    ASSERT_EQ(Entries.size(), 256u);
    std::vector<uint32_t> Colors = ColorsOf(Palette);
    EXPECT_EQ(Colors[0], 0x0000FFu);
    EXPECT_EQ(Colors[1], 0x00FF00u);
    EXPECT_EQ(Colors[2], 0xFF0000u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Entries[i].peFlags, 0) << i;
    for (int i = 3; i < 256; ++i) {
        EXPECT_EQ(Colors[i], 0u) << i;
        EXPECT_EQ(Entries[i].peFlags, PC_NOCOLLAPSE) << i;
    }
    EXPECT_EQ(Picture->PixelFormat(), pf24bit);
}

TEST(Quantizer, MergedColourIsTheTruncatedAverageWeightedByHits) {
    // A = (3, 0, 0) once and B = (0, 0, 3) three times part only at level 6. With two leaves
    // wanted, the white pixel keeps its own leaf and A and B merge: red 3 / 4 = 0 (rounding would
    // give 1), blue 9 / 4 = 2 (an unweighted average would give 1).
    auto Picture = TrueColorBitmap(5, 1, {0xFFFFFF, 0x030000, 0x000003, 0x000003, 0x000003});
    HPALETTE Palette = QuantizedPaletteOfBitmap(Picture.get(), 2, 8, false);
    EXPECT_EQ(ColorsOf(Palette), (std::vector<uint32_t>{0x000002, 0xFFFFFF}));
}

TEST(Quantizer, OneColourIsTheAverageOfAllPixels) {
    auto Picture = TrueColorBitmap(3, 1, {0x000000, 0x643207, 0x643207});
    HPALETTE Palette = QuantizedPaletteOfBitmap(Picture.get(), 1, 8, false);
    // (200 / 3, 100 / 3, 14 / 3), truncated.
    EXPECT_EQ(ColorsOf(Palette), (std::vector<uint32_t>{0x422104}));
}

TEST(Quantizer, MergesTheMostRecentlyCreatedNodeOfTheDeepestLevel) {
    TColorQuantizer Quantizer(3, 8);
    // Two pairs that part only in the lowest bit: each pair shares a node at level 7.
    const uint8_t Reds[] = {10, 11, 100, 101};
    for (uint8_t Red : Reds)
        Quantizer.InsertColor(Quantizer.Root, Red, 0, 0, 0);
    ASSERT_EQ(Quantizer.LeavesInTree, 4);
    Quantizer.MergeDeepest();
    EXPECT_EQ(Quantizer.LeavesInTree, 3);
    uint8_t Buffer[256 * 4] = {};
    Quantizer.ExtractColors(Buffer);
    // The pair made last (100, 101) became one leaf of red 100; the first pair is untouched.
    const uint8_t Expected[] = {0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 100, 0};
    EXPECT_TRUE(std::equal(std::begin(Expected), std::end(Expected), Buffer));
}

TEST(Quantizer, SystemColoursFrameTheQuantizedOnes) {
    auto Picture = TrueColorBitmap(2, 1, {0x102030, 0xF0E0D0});
    HPALETTE Palette = QuantizedPaletteOfBitmap(Picture.get(), 256, 8, true);
    std::vector<uint32_t> Colors = ColorsOf(Palette);
    std::vector<uint32_t> System = ColorsOf(DefaultPalette());
    ASSERT_EQ(Colors.size(), 256u);
    ASSERT_EQ(System.size(), 20u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Colors[i], System[i]) << i;
        EXPECT_EQ(Colors[246 + i], System[10 + i]) << 246 + i;
    }
    EXPECT_EQ(Colors[10], 0x102030u);
    EXPECT_EQ(Colors[11], 0xF0E0D0u);
    for (int i = 12; i < 246; ++i)
        EXPECT_EQ(Colors[i], 0u) << i;
}

TEST(Quantizer, ManyColoursStayWithinTheLimitAtEveryStep) {
    std::mt19937 Random(5);
    std::vector<uint32_t> Noise(64 * 64);
    for (uint32_t& C : Noise)
        C = Random() & 0xFFFFFF;
    auto Picture = TrueColorBitmap(64, 64, Noise);
    const int Limits[] = {1, 2, 16, 236, 256};
    for (int Limit : Limits) {
        TColorQuantizer Quantizer(Limit, 8);
        TDIBReader Reader(Picture.get(), pf24bit);
        EXPECT_TRUE(Quantizer.AddImage(&Reader));
        EXPECT_GE(Quantizer.LeavesInTree, 1) << Limit;
        EXPECT_LE(Quantizer.LeavesInTree, Limit) << Limit;
    }
    // Fewer than one colour or more than a palette holds are held to 1 and 256.
    EXPECT_EQ(TColorQuantizer(0, 8).MaxLeaves, 1);
    EXPECT_EQ(TColorQuantizer(1000, 8).MaxLeaves, 256);
    EXPECT_EQ(EntriesOf(QuantizedPaletteOfBitmap(Picture.get(), 300, 8, false)).size(), 256u);
}

// A reduction to Bits bits quantizes to 2^Bits colours, in the table's first places: a picture
// of exactly that many distinct colours keeps every pixel's own colour, and one colour more
// finds no place beyond them.
TEST(Quantizer, ReducingToBitsKeepsTwoToTheBitsColours) {
    auto DistinctColors = [](int Count) {
        std::vector<uint32_t> Colors;
        for (int N = 0; N < Count; ++N)
            Colors.push_back(uint32_t(N % 256) << 16 | uint32_t(N / 256) << 15 |
                             uint32_t(N * 37 % 256));
        return Colors;
    };
    for (int Bits : {8, 7, 4, 1}) {
        SCOPED_TRACE(Bits);
        const int Count = 1 << Bits;
        {
            const std::vector<uint32_t> Colors = DistinctColors(Count);
            auto Source = TrueColorBitmap(Count, 1, Colors);
            auto Result = ReduceToPalette(Source.get(), rdQuantize, dkNearest, Bits);
            const std::vector<int> Indices = IndicesOf(*Result);
            for (int X = 0; X < Count; ++X)
                ASSERT_EQ(Result->ColorTable()[size_t(Indices[size_t(X)])] & 0xFFFFFF,
                          Colors[size_t(X)])
                    << X;
        }
        auto Source = TrueColorBitmap(Count + 1, 1, DistinctColors(Count + 1));
        auto Result = ReduceToPalette(Source.get(), rdQuantize, dkNearest, Bits);
        const std::vector<int> Indices = IndicesOf(*Result);
        EXPECT_LT(*std::max_element(Indices.begin(), Indices.end()), Count);
    }
}

TEST(Quantizer, ManyPixelsOfOneColourDoNotOverflowTheSums) {
    // 255 x 8.6 million is beyond 32 bits.
    TColorQuantizer Quantizer(256, 8);
    const int Pixels = 8600000;
    for (int i = 0; i < Pixels; ++i)
        Quantizer.InsertColor(Quantizer.Root, 255, 254, 253, 0);
    uint8_t Buffer[256 * 4] = {};
    Quantizer.ExtractColors(Buffer);
    EXPECT_EQ(Buffer[0], 253);
    EXPECT_EQ(Buffer[1], 254);
    EXPECT_EQ(Buffer[2], 255);
}

} // namespace
