// Dither engines: visiting order, each kernel's weights and rounding, the running sums of
// Floyd-Steinberg, clamping, left-out pixels and the row-at-once visit.
#include "gif/frames/TDitherEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

enum EngineKind { Nearest, FloydSteinberg, Stucki, Sierra, JaJuNi, SteveArche, Burkes };

const char* const KindNames[] = {"Nearest", "FloydSteinberg", "Stucki", "Sierra",
                                 "JaJuNi",  "SteveArche",     "Burkes"};
constexpr EngineKind AllKinds[] = {Nearest, FloydSteinberg, Stucki, Sierra,
                                   JaJuNi,  SteveArche,     Burkes};

std::unique_ptr<TDitherEngine> MakeEngine(EngineKind Kind, int Width, const TColorLookup* L) {
    switch (Kind) {
    case Nearest:
        return std::make_unique<TDitherEngine>(Width, L);
    case FloydSteinberg:
        return std::make_unique<TFloydSteinbergDitherer>(Width, L);
    case Stucki:
        return std::make_unique<TStuckiDitherer>(Width, L);
    case Sierra:
        return std::make_unique<TSierraDitherer>(Width, L);
    case JaJuNi:
        return std::make_unique<TJaJuNiDitherer>(Width, L);
    case SteveArche:
        return std::make_unique<TSteveArcheDitherer>(Width, L);
    case Burkes:
        return std::make_unique<TBurkesDitherer>(Width, L);
    }
    return nullptr;
}

struct Rgb {
    uint8_t R, G, B;
};
using Picture = std::vector<std::vector<Rgb>>;
using Grid = std::vector<std::vector<int>>;
using SkipGrid = std::vector<std::vector<bool>>;
constexpr int LeftOut = -1;

Picture Greys(const Grid& Levels) {
    Picture P;
    for (const auto& Row : Levels) {
        P.emplace_back();
        for (int V : Row)
            P.back().push_back({uint8_t(V), uint8_t(V), uint8_t(V)});
    }
    return P;
}

// The protocol as a caller of DitherPixel follows it, handing over copies of the pixel's colour
// as the outputs.
Grid DitherByPixels(EngineKind Kind, const TColorLookup& Lookup, const Picture& P,
                    const SkipGrid* Skip = nullptr) {
    const int Width = int(P[0].size());
    auto Engine = MakeEngine(Kind, Width, &Lookup);
    Grid Result;
    for (size_t Y = 0; Y < P.size(); ++Y) {
        Result.emplace_back(Width, LeftOut);
        while (Engine->Column >= 0 && Engine->Column < Width) {
            const int X = Engine->Column;
            if (Skip != nullptr && (*Skip)[Y][X]) {
                Engine->AdvanceColumn();
                continue;
            }
            Rgb Out = P[Y][X];
            Result[Y][X] =
                Engine->DitherPixel(P[Y][X].R, P[Y][X].G, P[Y][X].B, Out.R, Out.G, Out.B);
        }
        Engine->AdvanceRow();
    }
    return Result;
}

// The same picture through DitherRow.
Grid DitherByRows(EngineKind Kind, const TColorLookup& Lookup, const Picture& P,
                  const SkipGrid* Skip = nullptr) {
    const int Width = int(P[0].size());
    auto Engine = MakeEngine(Kind, Width, &Lookup);
    Grid Result;
    for (size_t Y = 0; Y < P.size(); ++Y) {
        std::vector<uint8_t> Colors, Mask((Width + 15) / 16 * 2), Indices(Width, 0xEE);
        for (const Rgb& C : P[Y])
            Colors.insert(Colors.end(), {C.B, C.G, C.R});
        for (int X = 0; Skip != nullptr && X < Width; ++X)
            if ((*Skip)[Y][X]) Mask[X / 8] |= uint8_t(0x80 >> (X % 8));
        Engine->DitherRow(Colors.data(), Skip != nullptr ? Mask.data() : nullptr, Indices.data());
        Engine->AdvanceRow();
        Result.emplace_back();
        for (int X = 0; X < Width; ++X) {
            bool Out = Skip != nullptr && (*Skip)[Y][X];
            if (Out) {
                EXPECT_EQ(Indices[X], 0xEE) << "a left-out pixel keeps its byte";
            }
            Result.back().push_back(Out ? LeftOut : Indices[X]);
        }
    }
    return Result;
}

// Both ways must give the same indices; tests state the expected result once.
Grid Dither(EngineKind Kind, const TColorLookup& Lookup, const Picture& P,
            const SkipGrid* Skip = nullptr) {
    Grid ByPixels = DitherByPixels(Kind, Lookup, P, Skip);
    EXPECT_EQ(DitherByRows(Kind, Lookup, P, Skip), ByPixels)
        << KindNames[Kind] << ": DitherRow differs from DitherPixel";
    return ByPixels;
}

// Answers the corrected red value itself, so that a test sees what the engine added. It picks
// the colour itself (no error), except that red from 200 on picks black and red 100 white: a
// pixel of red 200 is an impulse of error 200, one of red 100 an impulse of error -155, whose
// spread the other pixels show.
class TProbeLookup : public TColorLookup {
public:
    TProbeLookup() : TColorLookup(nullptr) { ColorCount = 256; }
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        Asked.push_back(Red);
        OutRed = Red >= 200 ? 0 : Red == 100 ? 255 : Red;
        OutGreen = Green;
        OutBlue = Blue;
        return Red;
    }
    mutable std::vector<int> Asked;
};

Picture Impulse(int Width, int Height, int X, int Y) {
    Picture P(Height, std::vector<Rgb>(Width, Rgb{0, 0, 0}));
    P[Y][X] = {200, 0, 0};
    return P;
}

TEST(DitherEngine, RowsAlternateStartingLeftToRight) {
    for (EngineKind Kind : AllKinds) {
        TProbeLookup Lookup; // no error: each pixel is asked for with its own red
        Picture P(3, {Rgb{0, 0, 0}, Rgb{1, 0, 0}, Rgb{2, 0, 0}});
        Grid Columns = DitherByPixels(Kind, Lookup, P);
        EXPECT_EQ(Lookup.Asked, (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2})) << KindNames[Kind];
        Lookup.Asked.clear();
        DitherByRows(Kind, Lookup, P);
        EXPECT_EQ(Lookup.Asked, (std::vector<int>{0, 1, 2, 2, 1, 0, 0, 1, 2})) << KindNames[Kind];

        auto Engine = MakeEngine(Kind, 3, &Lookup);
        const int Expected[][2] = {{1, 0}, {-1, 2}, {1, 0}, {-1, 2}};
        for (const auto& E : Expected) {
            EXPECT_EQ(Engine->Direction, E[0]);
            EXPECT_EQ(Engine->Column, E[1]);
            Engine->AdvanceRow();
        }
    }
}

TEST(DitherEngine, NearestIsTheLookupInEitherDirection) {
    TNetscapeColorLookup Cube(nullptr);
    EXPECT_EQ(Dither(Nearest, Cube, Greys({{40, 90, 140, 190}, {40, 90, 140, 190}})),
              (Grid{{0, 43, 86, 129}, {0, 43, 86, 129}}));
}

// A 4 x 2 grey ramp on the cube (a grey of level L is index 43 L); worked by hand from the
// kernels. Nearest colour alone would give 0, 43, 86, 129 in both rows.
TEST(DitherEngine, GreyRampOnTheCube) {
    struct Row {
        EngineKind Kind;
        Grid Expected;
    };
    const Row Rows[] = {
        // 40 leaves 40, so 90 + (7 x 40 + 8) / 16 = 108 is level 2 (86); row 1 starts at 190
        // with nothing carried in (level 3), and 40 ends it as 40 + (193 + 35 + 8) / 16 = 54.
        {FloydSteinberg, {{0, 86, 86, 172}, {43, 86, 129, 129}}},
        // 90 + (8 x 40 + 21) / 42 = 98 stays level 1; 140 + (4 x 40 + 8 x 47 + 21) / 42 = 153.
        {Stucki, {{0, 43, 129, 129}, {43, 86, 129, 129}}},
        {Sierra, {{0, 43, 129, 129}, {43, 86, 129, 129}}},
        {JaJuNi, {{0, 43, 129, 129}, {43, 86, 129, 129}}},
        // Nothing reaches the second pixel; 140 + (32 x 40 + 100) / 200 = 146 stays level 2.
        {SteveArche, {{0, 43, 86, 129}, {0, 86, 129, 129}}},
        // 90 + (8 x 40 + 16) / 32 = 100 is level 2, leaving -2 for 140, which leaves 43.
        {Burkes, {{0, 86, 86, 172}, {43, 86, 129, 129}}},
    };
    TNetscapeColorLookup Cube(nullptr);
    for (const Row& R : Rows)
        EXPECT_EQ(Dither(R.Kind, Cube, Greys({{40, 90, 140, 190}, {40, 90, 140, 190}})), R.Expected)
            << KindNames[R.Kind];
}

// One pixel with an error of 200 in a 7-wide picture of zeros: every other pixel shows
// (weight x 200 + divisor / 2) / divisor at its kernel position, or 0.
TEST(DitherEngine, ImpulseShowsEachKernelWeightAndItsRounding) {
    struct Row {
        EngineKind Kind;
        Grid Expected;
    };
    const Row Rows[] = {
        {Stucki, // 8: 38, 4: 19, 2: 10, 1: 5 (of 42)
         {{0, 0, 0, 200, 38, 19, 0},
          {0, 10, 19, 38, 19, 10, 0},
          {0, 5, 10, 19, 10, 5, 0},
          {0, 0, 0, 0, 0, 0, 0}}},
        {Sierra, // 5: 31, 3: 19, 4: 25, 2: 13 (of 32)
         {{0, 0, 0, 200, 31, 19, 0},
          {0, 13, 25, 31, 25, 13, 0},
          {0, 0, 13, 19, 13, 0, 0},
          {0, 0, 0, 0, 0, 0, 0}}},
        {JaJuNi, // 7: 29, 5: 21, 3: 13, 1: 4 (of 48)
         {{0, 0, 0, 200, 29, 21, 0},
          {0, 13, 21, 29, 21, 13, 0},
          {0, 4, 13, 21, 13, 4, 0},
          {0, 0, 0, 0, 0, 0, 0}}},
        {SteveArche, // 32: 32, 12: 12, 26: 26, 30: 30, 16: 16, 5: 5 (of 200)
         {{0, 0, 0, 200, 0, 32, 0},
          {12, 0, 26, 0, 30, 0, 16},
          {0, 12, 0, 26, 0, 12, 0},
          {5, 0, 12, 0, 12, 0, 5},
          {0, 0, 0, 0, 0, 0, 0}}},
        {Burkes, // 8: 50, 4: 25, 2: 13 (of 32)
         {{0, 0, 0, 200, 50, 25, 0}, {0, 13, 25, 50, 25, 13, 0}, {0, 0, 0, 0, 0, 0, 0}}},
        // Running sums: the carry 7 x 200 reaches the next pixel (1408 / 16 = 88); the slot of
        // the impulse gets 3 x 200 (read as 38, one column to the left in the next row, and
        // again by every row after, since a zero error leaves the slot as it is); the pending
        // 5 x 200 stays pending over the zero errors and lands in the slot after the row's last
        // pixel (read as 63); the 1 x 200 is dropped.
        {FloydSteinberg,
         {{0, 0, 0, 200, 88, 0, 0},
          {0, 38, 0, 0, 0, 63, 0},
          {0, 0, 0, 38, 0, 0, 0},
          {0, 38, 0, 0, 0, 0, 0}}},
    };
    for (const Row& R : Rows) {
        TProbeLookup Lookup;
        const int Height = int(R.Expected.size());
        EXPECT_EQ(Dither(R.Kind, Lookup, Impulse(7, Height, 3, 0)), R.Expected)
            << KindNames[R.Kind] << ", left to right";
        // The same impulse in a right-to-left row spreads mirrored.
        Grid Mirrored{Grid::value_type(7, 0)};
        for (const auto& Line : R.Expected)
            Mirrored.emplace_back(Line.rbegin(), Line.rend());
        EXPECT_EQ(Dither(R.Kind, Lookup, Impulse(7, Height + 1, 3, 1)), Mirrored)
            << KindNames[R.Kind] << ", right to left";
    }
}

TEST(DitherEngine, NegativeSumsAreTruncatedTowardZero) {
    // An error of -155 on a background of 120: Floyd-Steinberg's next pixel gets
    // (7 x -155 + 8) / 16 = -67.3, read as -67 (not -68); the others (w x -155 + d / 2) / d.
    struct Row {
        EngineKind Kind;
        std::vector<int> Expected;
    };
    const Row Rows[] = {
        {FloydSteinberg, {120, 120, 120, 100, 53, 120, 120}},
        {Stucki, {120, 120, 120, 100, 91, 106, 120}},     // -29.02, -14.26
        {Sierra, {120, 120, 120, 100, 97, 106, 120}},     // -23.72, -14.03
        {JaJuNi, {120, 120, 120, 100, 98, 105, 120}},     // -22.10, -15.65
        {SteveArche, {120, 120, 120, 100, 120, 96, 120}}, // -24.3
        {Burkes, {120, 120, 120, 100, 82, 102, 120}},     // -38.25, -18.88
    };
    Picture P{std::vector<Rgb>(7, Rgb{120, 0, 0})};
    P[0][3] = {100, 0, 0};
    for (const Row& R : Rows) {
        TProbeLookup Lookup;
        EXPECT_EQ(Dither(R.Kind, Lookup, P), Grid{R.Expected}) << KindNames[R.Kind];
    }
}

TEST(DitherEngine, OnePixelWideKernelsReachOnlyTheMargins) {
    struct Row {
        EngineKind Kind;
        std::vector<int> Column;
    };
    const Row Rows[] = {
        {FloydSteinberg, {200, 0, 38, 0, 38}}, {Stucki, {200, 38, 19, 0, 0}},
        {Sierra, {200, 31, 19, 0, 0}},         {JaJuNi, {200, 29, 21, 0, 0}},
        {SteveArche, {200, 0, 26, 0, 0}},      {Burkes, {200, 50, 0, 0, 0}},
    };
    for (const Row& R : Rows) {
        TProbeLookup Lookup;
        Grid Expected;
        for (int V : R.Column)
            Expected.push_back({V});
        EXPECT_EQ(Dither(R.Kind, Lookup, Impulse(1, int(R.Column.size()), 0, 0)), Expected)
            << KindNames[R.Kind];
    }
}

TEST(DitherEngine, PaletteColoursLeaveNoError) {
    // Random cube colours: with no error anywhere each pixel is its own cube index.
    std::mt19937 Random(3);
    Picture P(9, std::vector<Rgb>(13));
    Grid Expected(9, std::vector<int>(13));
    for (int Y = 0; Y < 9; ++Y)
        for (int X = 0; X < 13; ++X) {
            int R = int(Random() % 6), G = int(Random() % 6), B = int(Random() % 6);
            P[Y][X] = {uint8_t(51 * R), uint8_t(51 * G), uint8_t(51 * B)};
            Expected[Y][X] = 36 * R + 6 * G + B;
        }
    TNetscapeColorLookup Cube(nullptr);
    for (EngineKind Kind : AllKinds)
        EXPECT_EQ(Dither(Kind, Cube, P), Expected) << KindNames[Kind];
}

TEST(DitherEngine, SumsAreClampedAfterCorrectionAndTheErrorIsTakenFromTheClampedValue) {
    // Monochrome: grey 100 leaves +100, grey 155 leaves -100. The next pixels, 255 and 0, would
    // wrap without the clamp; after it they keep their colour and leave no error, so the third
    // pixel (just below the midpoint once corrected) gets only what the first pixel sent it.
    struct Row {
        EngineKind Kind;
        Grid In, Expected;
    };
    std::vector<Row> Rows;
    for (EngineKind Kind : AllKinds) {
        Rows.push_back({Kind, {{100, 255, 255}}, {{0, 1, 1}}});
        Rows.push_back({Kind, {{155, 0, 0}}, {{1, 0, 0}}});
    }
    // 100 sends the third pixel 0, 10, 9, 10, 13 (an error of 44, 19, 16, 15, 25 taken from the
    // unclamped sum would send it 19, 13, 12, 13, 19 and make it white).
    Rows.push_back({FloydSteinberg, {{100, 255, 120}}, {{0, 1, 0}}});
    Rows.push_back({Stucki, {{100, 255, 117}}, {{0, 1, 0}}});
    Rows.push_back({Sierra, {{100, 255, 118}}, {{0, 1, 0}}});
    Rows.push_back({JaJuNi, {{100, 255, 117}}, {{0, 1, 0}}});
    Rows.push_back({Burkes, {{100, 255, 114}}, {{0, 1, 0}}});
    // Stevenson-Arce reaches two pixels on: 100 sends 16 to the 255, which sends nothing on.
    Rows.push_back({SteveArche, {{100, 0, 255, 0, 125}}, {{0, 0, 1, 0, 0}}});
    TMonochromeLookup Mono(nullptr);
    for (const Row& R : Rows)
        EXPECT_EQ(Dither(R.Kind, Mono, Greys(R.In)), R.Expected)
            << KindNames[R.Kind] << " " << int(R.In[0][0]) << ".." << int(R.In[0].back());
}

TEST(DitherEngine, LeftOutPixelsMoveTheColumnButNotTheErrorPositions) {
    // An impulse, two pixels left out, two more: the error meant for the next pixels reaches
    // the next pixels handed over.
    struct Row {
        EngineKind Kind;
        std::vector<int> Handed;
    };
    const Row Rows[] = {
        {FloydSteinberg, {88, 0}}, {Stucki, {38, 19}},    {Sierra, {31, 19}},
        {JaJuNi, {29, 21}},        {SteveArche, {0, 32}}, {Burkes, {50, 25}},
    };
    const SkipGrid Skip{{false, true, true, false, false}};
    for (const Row& R : Rows) {
        TProbeLookup Lookup;
        EXPECT_EQ(Dither(R.Kind, Lookup, Impulse(5, 1, 0, 0), &Skip),
                  (Grid{{200, LeftOut, LeftOut, R.Handed[0], R.Handed[1]}}))
            << KindNames[R.Kind];
    }
}

TEST(DitherEngine, RowVisitMatchesPixelVisitOnNoise) {
    // Any colours, any lookup, pixels left out here and there: DitherRow is the pixel protocol.
    std::mt19937 Random(11);
    Picture P(12, std::vector<Rgb>(17));
    SkipGrid Skip(12, std::vector<bool>(17));
    for (int Y = 0; Y < 12; ++Y)
        for (int X = 0; X < 17; ++X) {
            P[Y][X] = {uint8_t(Random()), uint8_t(Random()), uint8_t(Random())};
            Skip[Y][X] = Random() % 5 == 0;
        }
    TLogPalette Log;
    for (int i = 0; i < 7; ++i)
        Log.palPalEntry.push_back({uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * i * 5), 0});
    TNetscapeColorLookup Cube(nullptr);
    TGrayScaleLookup Gray(nullptr);
    TMonochromeLookup Mono(nullptr);
    TSlowColorLookup Slow(CreatePalette(Log));
    const TColorLookup* Lookups[] = {&Cube, &Gray, &Mono, &Slow};
    for (EngineKind Kind : AllKinds)
        for (const TColorLookup* Lookup : Lookups) {
            Dither(Kind, *Lookup, P);
            Dither(Kind, *Lookup, P, &Skip);
        }
}

// Every entry measured for every colour, the lowest index on ties: what the general lookup's
// remembered answers and colour boxes must keep answering.
class TPlainLookup : public TColorLookup {
public:
    explicit TPlainLookup(std::vector<TPaletteEntry> AEntries)
        : TColorLookup(nullptr), Entries(std::move(AEntries)) {
        ColorCount = int(Entries.size());
    }
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        int Best = 0, BestDistance = 1 << 30;
        for (int i = 0; i < ColorCount; ++i) {
            const int dR = Entries[i].peRed - Red, dG = Entries[i].peGreen - Green,
                      dB = Entries[i].peBlue - Blue;
            if (dR * dR + dG * dG + dB * dB < BestDistance) {
                BestDistance = dR * dR + dG * dG + dB * dB;
                Best = i;
            }
        }
        OutRed = Entries[Best].peRed;
        OutGreen = Entries[Best].peGreen;
        OutBlue = Entries[Best].peBlue;
        return uint8_t(Best);
    }
    std::vector<TPaletteEntry> Entries;
};

TEST(DitherEngine, GeneralLookupDithersAsThePlainSearchWould) {
    // Smooth ramps with noise, as in a photograph; a palette with repeated entries for ties.
    std::mt19937 Random(5);
    Picture P(23, std::vector<Rgb>(61));
    for (int Y = 0; Y < 23; ++Y)
        for (int X = 0; X < 61; ++X)
            P[Y][X] = {uint8_t(X * 4 + Random() % 24), uint8_t(Y * 11 + Random() % 24),
                       uint8_t((X + Y) * 3 + Random() % 24)};
    TLogPalette Log;
    for (int i = 0; i < 256; ++i) {
        std::mt19937 Entry(unsigned(i % 200));
        Log.palPalEntry.push_back({uint8_t(Entry()), uint8_t(Entry()), uint8_t(Entry()), 0});
    }
    TPlainLookup Plain(Log.palPalEntry);
    for (EngineKind Kind : AllKinds) {
        TSlowColorLookup General(CreatePalette(Log));
        EXPECT_EQ(DitherByRows(Kind, General, P), DitherByPixels(Kind, Plain, P))
            << KindNames[Kind];
    }
}

} // namespace
