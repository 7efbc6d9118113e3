// The refined quantizer: histogram, median cut, k-means refinement and the weighted mapping.
#include "gif/reduction/TRefinedQuantizer.h"
#include "tests/reduction/ReductionSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

namespace {

// Measured here entry by entry, apart from the search under test.
int ExhaustiveNearest(const std::vector<uint32_t>& Palette, uint32_t Color,
                      int* Distance = nullptr) {
    // An empty palette would give index 0 with distance INT32_MAX, so the callers pass palettes
    // with at least one entry.
    int Best = 0, BestDistance = INT32_MAX;
    for (size_t i = 0; i < Palette.size(); ++i) {
        const int D = WeightedDistance(Palette[i], Color);
        // The strict comparison keeps the first of several equally near entries. That is the
        // lowest-index rule the real search is held to, so <= here would break the tests with
        // duplicate entries.
        if (D < BestDistance) {
            BestDistance = D;
            Best = int(i);
        }
    }
    if (Distance) *Distance = BestDistance;
    return Best;
}

// Walks the pixels instead of a histogram, so a colour that occurs three times is charged three
// times. This makes it an independent check on PaletteError, which works from the counts.
uint64_t ExhaustiveError(TBitmap& Picture, const std::vector<uint32_t>& Palette) {
    uint64_t Total = 0;
    for (int Y = 0; Y < Picture.Height(); ++Y)
        for (int X = 0; X < Picture.Width(); ++X) {
            const TColor C = Picture.PixelColor(X, Y);
            // TColor has red in its low byte while palettes here are 0xRRGGBB, so the channels are
            // put back in that order before measuring.
            const uint32_t Color =
                uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
            int D = 0;
            ExhaustiveNearest(Palette, Color, &D);
            Total += uint64_t(D);
        }
    return Total;
}

TColorHistogram HistogramOf(TBitmap& Picture) {
    TDIBReader Reader(&Picture, pf24bit);
    return ColorHistogramOf(&Reader);
}

std::unique_ptr<TBitmap> RandomPicture(int Width, int Height, uint32_t Seed) {
    // The standard fixes the output of mt19937 for a given seed, so the same seed gives the same
    // picture in each run. Changing a seed changes the colours the tests' expectations were met
    // with.
    std::mt19937 Random(Seed);
    return TrueColorBitmap(Width, Height, [&](int, int) { return uint32_t(Random()) & 0xFFFFFF; });
}

// Red runs from 0 to 255 across, green from 0 to 255 down, and blue rises along the diagonal to
// below 127. Width and Height must be at least 2, or the divisions by Width - 1 and Height - 1 are
// by zero.
std::unique_ptr<TBitmap> GradientPicture(int Width, int Height) {
    return TrueColorBitmap(Width, Height, [=](int X, int Y) {
        return uint32_t(X * 255 / (Width - 1)) << 16 | uint32_t(Y * 255 / (Height - 1)) << 8 |
               uint32_t((X + Y) * 127 / (Width + Height));
    });
}

// A few clusters of nearby colours, as the regions of a photograph are.
std::unique_ptr<TBitmap> ClusteredPicture(int Width, int Height, uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::vector<uint32_t> Centres(12);
    for (uint32_t& C : Centres)
        C = uint32_t(Random()) & 0xFFFFFF;
    return TrueColorBitmap(Width, Height, [&](int, int) {
        const uint32_t C = Centres[Random() % Centres.size()];
        uint32_t Result = 0;
        for (int Shift = 16; Shift >= 0; Shift -= 8) {
            // Random() % 41 - 20 shifts the channel by -20 to 20. The clamp keeps it in a byte:
            // 250 + 20 becomes 255, and a negative value would otherwise set bits in the channels
            // already placed in Result.
            const int V = std::clamp(int(C >> Shift & 255) + int(Random() % 41) - 20, 0, 255);
            Result = Result << 8 | uint32_t(V);
        }
        return Result;
    });
}

TEST(RefinedQuantizer, HistogramCountsEveryPixelOnceExactlyOrInBoxes) {
    struct Row {
        const char* Name;
        std::unique_ptr<TBitmap> Picture;
        bool Exact;
    };
    // The 300 x 300 picture has 90000 random pixels, nearly all of different colours, which is
    // what pushes it past the exact limit. The 64 x 64 one cannot have more than 4096 colours and
    // stays exact.
    Row Rows[] = {
        {"few colours", TrueColorBitmap(4, 2, {1, 2, 1, 0xFFFFFF, 2, 2, 0, 1}), true},
        {"random", RandomPicture(64, 64, 1), true},
        {"beyond the exact limit", RandomPicture(300, 300, 2), false},
    };
    for (Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        const TColorHistogram H = HistogramOf(*R.Picture);
        EXPECT_EQ(H.Exact, R.Exact);
        ASSERT_EQ(H.Colors.size(), H.Counts.size());
        EXPECT_TRUE(std::is_sorted(H.Colors.begin(), H.Colors.end()));
        // In a sorted list equal colours would be neighbours, so finding no equal pair proves that
        // each colour is listed once and its count is not split.
        EXPECT_EQ(std::adjacent_find(H.Colors.begin(), H.Colors.end()), H.Colors.end());
        // The start value is a uint64_t because accumulate adds in the type of its start value; a
        // plain 0 would sum in int.
        EXPECT_EQ(std::accumulate(H.Counts.begin(), H.Counts.end(), uint64_t(0)),
                  uint64_t(R.Picture->Width()) * uint64_t(R.Picture->Height()));
        if (R.Exact)
            EXPECT_LE(H.Colors.size(), TColorHistogram::MaxExactColors);
        else
            EXPECT_LE(H.Colors.size(), size_t(64 * 64 * 64));
    }
    const TColorHistogram Few = HistogramOf(*Rows[0].Picture);
    EXPECT_EQ(Few.Colors, (std::vector<uint32_t>{0, 1, 2, 0xFFFFFF}));
    // Of the eight pixels one is 0, three are 1, three are 2 and one is white. Counts run parallel
    // to Colors, so the two vectors must be kept in the same order.
    EXPECT_EQ(Few.Counts, (std::vector<uint64_t>{1, 3, 3, 1}));
}

// Up to the palette's size the picture's colours are its table's, so every pixel keeps its
// colour, dithered or not; no index lies beyond the colours the bits ask for.
TEST(RefinedQuantizer, APictureOfAtMostThePaletteSizeKeepsItsColoursExactly) {
    struct Row {
        int Bits, Colors;
        TDitherKind Dither;
    };
    // The rows cover a palette filled exactly, one with room left (37 of 256), and the smallest
    // sizes, where 0 bits means a single colour.
    const Row Rows[] = {{8, 256, dkNearest}, {8, 256, dkFloydSteinberg}, {8, 37, dkNearest},
                        {4, 16, dkStucki},   {1, 2, dkNearest},          {0, 1, dkNearest}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.Bits << " bits, " << R.Colors << " colours");
        std::mt19937 Random(uint32_t(R.Colors));
        std::set<uint32_t> Distinct;
        // The set drops repeats, so drawing goes on until the wanted number of different colours
        // is reached.
        while (int(Distinct.size()) < R.Colors)
            Distinct.insert(uint32_t(Random()) & 0xFFFFFF);
        const std::vector<uint32_t> Colors(Distinct.begin(), Distinct.end());
        std::vector<uint32_t> Pixels;
        // The first pixels use each colour once, so the picture really has R.Colors colours;
        // random choice alone could miss some. The 1200 pixels leave room for the largest count,
        // 256.
        for (int i = 0; i < 40 * 30; ++i)
            Pixels.push_back(i < R.Colors ? Colors[size_t(i)] : Colors[Random() % Colors.size()]);
        auto Source = TrueColorBitmap(40, 30, Pixels);
        auto Result = ReduceToPalette(Source.get(), rdRefinedQuantize, R.Dither, R.Bits);
        ASSERT_EQ(Result->PixelFormat(), pf8bit);
        const std::vector<uint32_t> Table = ColorsOf(Result->Palette());
        const std::vector<int> Indices = IndicesOf(*Result);
        for (size_t i = 0; i < Pixels.size(); ++i) {
            ASSERT_LT(Indices[i], 1 << R.Bits) << "pixel " << i;
            // An exact comparison holds for the dithered rows too: a pixel whose colour is in the
            // table leaves no error to pass on to its neighbours.
            ASSERT_EQ(Table[size_t(Indices[i])], Pixels[i]) << "pixel " << i;
        }
    }
}

// Refinement starts from the median cut and answers the best palette it met, measured on the
// pixels themselves; PaletteError agrees with that measure.
TEST(RefinedQuantizer, RefinementNeverLosesToItsStart) {
    struct Row {
        const char* Name;
        std::unique_ptr<TBitmap> Picture;
    };
    Row Rows[] = {
        {"random", RandomPicture(64, 48, 3)},
        {"random again", RandomPicture(50, 50, 4)},
        {"gradient", GradientPicture(90, 70)},
        {"clusters", ClusteredPicture(80, 60, 5)},
    };
    // Each case only asks that refinement is no worse, which returning the start unchanged would
    // satisfy. This flag demands a real improvement in at least one case.
    bool SomeGain = false;
    for (Row& R : Rows)
        for (int Colors : {2, 16, 100, 256}) {
            SCOPED_TRACE(testing::Message() << R.Name << ", " << Colors << " colours");
            const TColorHistogram H = HistogramOf(*R.Picture);
            const std::vector<uint32_t> Start = MedianCutPalette(H, Colors);
            ASSERT_EQ(Start.size(), size_t(Colors));
            const std::vector<uint32_t> Refined = RefinePalette(H, Start);
            ASSERT_EQ(Refined.size(), Start.size());
            const uint64_t StartError = ExhaustiveError(*R.Picture, Start);
            const uint64_t RefinedError = ExhaustiveError(*R.Picture, Refined);
            // The sums agree to the unit because these pictures are small enough for an exact
            // histogram. With colours grouped into boxes the two need not match, so larger
            // pictures would not suit this test.
            EXPECT_EQ(PaletteError(H, Start), StartError);
            EXPECT_EQ(PaletteError(H, Refined), RefinedError);
            EXPECT_LE(RefinedError, StartError);
            SomeGain |= RefinedError < StartError;
        }
    EXPECT_TRUE(SomeGain) << "refinement improved on none of the median cuts";
}

// Workers sharing each iteration's colours reach the palette one thread reaches.
TEST(RefinedQuantizer, RefinementOnWorkersGivesThePaletteOfOneThread) {
    const std::unique_ptr<TBitmap> Pictures[] = {RandomPicture(256, 200, 7),
                                                 ClusteredPicture(256, 256, 8)};
    for (const auto& Picture : Pictures) {
        const TColorHistogram H = HistogramOf(*Picture);
        // Enough colours that the refinement hands them to workers.
        ASSERT_GE(H.Colors.size(), size_t(16384));
        for (int Colors : {16, 256}) {
            SCOPED_TRACE(testing::Message() << H.Colors.size() << " colours to " << Colors);
            const std::vector<uint32_t> Start = MedianCutPalette(H, Colors);
            // The last argument is the number of threads, so 1 gives the reference for the
            // comparisons below.
            const std::vector<uint32_t> Serial = RefinePalette(H, Start, 16, 1);
            // If refinement left the start as it was, the thread counts would agree without having
            // done any work that matters.
            EXPECT_NE(Serial, Start);
            // Two and five workers divide the colours differently, and the result must be
            // identical, not just close. A change to how the workers' shares are joined has to
            // stay independent of the split.
            for (int Threads : {2, 5})
                EXPECT_EQ(RefinePalette(H, Start, 16, Threads), Serial) << Threads << " threads";
        }
    }
}

// The search of the refinement and the mapping against every entry, on palettes with duplicate
// entries, where the lowest index must win.
TEST(RefinedQuantizer, NearestSearchMatchesAnExhaustiveSearch) {
    std::mt19937 Random(6);
    for (int Size : {1, 2, 17, 255, 256}) {
        SCOPED_TRACE(Size);
        std::vector<uint32_t> Palette;
        // From i = 4 on, each fifth entry repeats an earlier one; with 17 entries these are 4, 9
        // and 14. The modulo is never by zero because at least four entries exist by then.
        for (int i = 0; i < Size; ++i)
            Palette.push_back(i % 5 == 4 ? Palette[Random() % Palette.size()]
                                         : uint32_t(Random()) & 0xFFFFFF);
        const TWeightedNearestSearch Search(Palette);
        for (int i = 0; i < 3000; ++i) {
            // The first queries are the palette's own entries, where the distance must be 0 and a
            // repeated entry must answer with its first index. The rest are random colours.
            const uint32_t Color =
                i < int(Palette.size()) ? Palette[size_t(i)] : uint32_t(Random()) & 0xFFFFFF;
            int Expected = 0, Got = 0;
            const int Index = ExhaustiveNearest(Palette, Color, &Expected);
            ASSERT_EQ(Search.Nearest(Color, &Got), Index) << std::hex << Color;
            ASSERT_EQ(Got, Expected);
            // Any hint, even one beyond the palette, leaves the answer as it is.
            const int Hint = int(Random() % (Palette.size() + 2)) - 1;
            // The hint runs from -1 to the palette's size: with 17 entries Random() % 19 - 1 gives
            // -1 to 17, one step outside on both sides. A hint may therefore speed up the search
            // but never decide a tie.
            ASSERT_EQ(Search.Nearest(Color, &Got, Hint), Index) << std::hex << Color << " " << Hint;
            ASSERT_EQ(Got, Expected);
        }
    }
    // Starts at -1 so that the 0 checked below must have been written by the search. For an empty
    // palette it answers index 0 and distance 0, unlike the helper above.
    int Distance = -1;
    EXPECT_EQ(TWeightedNearestSearch({}).Nearest(0x123456, &Distance), 0);
    EXPECT_EQ(Distance, 0);
}

// Every pixel of a reduced picture, dithered or not, is the entry nearest to the colour the
// dither engine asked for; without dithering that is the pixel's own colour.
TEST(RefinedQuantizer, MappingAnswersTheNearestEntryOfTheTable) {
    for (int Bits : {3, 8}) {
        SCOPED_TRACE(Bits);
        auto Source = RandomPicture(70, 50, uint32_t(7 + Bits));
        auto Result = ReduceToPalette(Source.get(), rdRefinedQuantize, dkNearest, Bits);
        // The colours beyond the quantized ones are not the picture's.
        std::vector<uint32_t> Table = ColorsOf(Result->Palette());
        ASSERT_GE(Table.size(), size_t(1) << Bits);
        // With 3 bits only the first 8 entries count. Left in, the filler behind them could be
        // nearer to a dark pixel and the exhaustive search would expect an index the mapping may
        // not use.
        Table.resize(size_t(1) << Bits);
        const std::vector<int> Indices = IndicesOf(*Result);
        for (int Y = 0; Y < 50; ++Y)
            for (int X = 0; X < 70; ++X) {
                const TColor C = Source->PixelColor(X, Y);
                const uint32_t Color =
                    uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
                // Indices are stored row by row, 70 to a row. Equality of the index, not just of
                // the distance, also holds the mapping to the lowest-index rule.
                ASSERT_EQ(Indices[size_t(Y * 70 + X)], ExhaustiveNearest(Table, Color))
                    << X << "," << Y;
            }
    }
}

// Bits are clamped to 0 to 8 as for quantize, a colour count to 1 to 256: a random picture of
// 400 colours uses exactly that many indices.
TEST(RefinedQuantizer, OutOfRangeBitsAndCountsAreClamped) {
    struct Row {
        int Asked;
        size_t Used;
    };
    // Counts the different indices in use, so a palette that is large enough but partly unused
    // would still fall short of the expected number.
    auto UsedIndices = [](TBitmap& Result) {
        const std::vector<int> Indices = IndicesOf(Result);
        return std::set<int>(Indices.begin(), Indices.end()).size();
    };
    for (const Row& R : {Row{-3, 1}, Row{0, 1}, Row{9, 256}, Row{100, 256}}) {
        auto Source = RandomPicture(20, 20, 8);
        auto Result = ReduceToPalette(Source.get(), rdRefinedQuantize, dkNearest, R.Asked);
        EXPECT_EQ(UsedIndices(*Result), R.Used) << R.Asked << " bits";
    }
    // Here the number is a colour count, not bits, so 255 is possible: it must give exactly 255
    // and not be rounded to a power of two.
    for (const Row& R : {Row{-1, 1}, Row{0, 1}, Row{255, 255}, Row{1000, 256}}) {
        auto Source = RandomPicture(20, 20, 9);
        auto Result = ReduceToRefinedPalette(Source.get(), dkNearest, R.Asked);
        EXPECT_EQ(UsedIndices(*Result), R.Used) << R.Asked << " colours";
    }
    // With no colours to cut, the answer is an empty palette and not 16 filler entries, and
    // refinement must accept an empty start in turn.
    EXPECT_TRUE(MedianCutPalette(TColorHistogram(), 16).empty());
    EXPECT_TRUE(RefinePalette(TColorHistogram(), {}).empty());
}

} // namespace
