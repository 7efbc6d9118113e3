// Colour lookups: the computed ones for the cube, the greys and black and white, and the general
// one that searches any palette.
#include "gif/frames/TColorLookup.h"

#include <gtest/gtest.h>

namespace {

struct Rgb {
    int R, G, B;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::ostream& operator<<(std::ostream& S, const Rgb& C) {
    return S << "(" << C.R << ", " << C.G << ", " << C.B << ")";
}

struct LookupRow {
    Rgb In;
    int Index;
    Rgb Out;
};

void ExpectMatches(const TColorLookup& Lookup, std::initializer_list<LookupRow> Rows) {
    for (const LookupRow& Row : Rows) {
        uint8_t R = 1, G = 2, B = 3;
        int Index =
            Lookup.MatchColor(uint8_t(Row.In.R), uint8_t(Row.In.G), uint8_t(Row.In.B), R, G, B);
        EXPECT_EQ(Index, Row.Index) << Row.In;
        EXPECT_EQ((Rgb{R, G, B}), Row.Out) << Row.In;
    }
}

TEST(ColorLookup, CubeLevelsAreValuePlusThreeDividedBy51) {
    TNetscapeColorLookup Lookup(nullptr);
    EXPECT_EQ(Lookup.ColorCount, 216);
    ExpectMatches(Lookup, {
                              {{255, 0, 0}, 180, {255, 0, 0}},
                              {{130, 130, 130}, 86, {102, 102, 102}},
                              {{47, 48, 252}, 11, {0, 51, 255}}, // 0 x 36 + 1 x 6 + 5
                              {{0, 0, 0}, 0, {0, 0, 0}},
                              {{255, 255, 255}, 215, {255, 255, 255}},
                              // Each level's first and last value: 48, 99, 150, 201, 252 start one.
                              {{98, 99, 149}, 36 + 12 + 2, {51, 102, 102}},
                              {{150, 200, 201}, 108 + 18 + 4, {153, 153, 204}},
                              {{251, 252, 25}, 144 + 30 + 0, {204, 255, 0}},
                          });
}

TEST(ColorLookup, GreysWeighRedGreenBlueAs77To150To29) {
    TGrayScaleLookup Lookup(nullptr);
    EXPECT_EQ(Lookup.ColorCount, 256);
    ExpectMatches(Lookup, {
                              {{255, 0, 0}, 76, {76, 76, 76}},
                              {{0, 255, 0}, 149, {149, 149, 149}},
                              {{0, 0, 255}, 28, {28, 28, 28}},
                              {{255, 255, 255}, 255, {255, 255, 255}},
                              {{0, 0, 0}, 0, {0, 0, 0}},
                              {{100, 50, 200}, 82, {82, 82, 82}}, // 21000 >> 8
                          });
}

TEST(ColorLookup, MonochromeIsWhiteOnlyAboveTheMidpoint) {
    TMonochromeLookup Lookup(nullptr);
    EXPECT_EQ(Lookup.ColorCount, 2);
    ExpectMatches(Lookup, {
                              {{127, 127, 127}, 0, {0, 0, 0}}, // exactly 0x7F00
                              {{128, 128, 128}, 1, {255, 255, 255}},
                              {{0, 216, 0}, 0, {0, 0, 0}},       // 32400
                              {{0, 217, 0}, 1, {255, 255, 255}}, // 32550
                              {{255, 0, 0}, 0, {0, 0, 0}},
                              {{255, 255, 0}, 1, {255, 255, 255}},
                          });
}

HPALETTE PaletteOf(std::initializer_list<TPaletteEntry> Entries) {
    TLogPalette Log;
    Log.palPalEntry.assign(Entries);
    return CreatePalette(Log);
}

TEST(ColorLookup, GeneralLookupAnswersTheNearestEntryAndItsColour) {
    TSlowColorLookup Lookup(PaletteOf({{0, 0, 0, 0},
                                       {255, 0, 0, 0},
                                       {0, 0, 255, 0},
                                       {250, 0, 0, 0},
                                       {10, 10, 10, 0},
                                       {10, 10, 10, 0}}));
    EXPECT_EQ(Lookup.ColorCount, 6);
    ExpectMatches(Lookup, {
                              {{240, 10, 10}, 3, {250, 0, 0}}, // 300 against 425 for entry 1
                              {{0, 0, 200}, 2, {0, 0, 255}},
                              {{255, 0, 0}, 1, {255, 0, 0}},
                              {{11, 11, 11}, 4, {10, 10, 10}}, // equal entries: the lower
                              {{5, 5, 5}, 0, {0, 0, 0}},       // 75 against 75: the lower
                          });
}

TEST(ColorLookup, GeneralLookupReachesEveryEntryOfAFullPalette) {
    TLogPalette Log;
    for (int i = 0; i < 256; ++i)
        Log.palPalEntry.push_back({uint8_t(i), 0, uint8_t(255 - i), 0});
    TSlowColorLookup Lookup(CreatePalette(Log));
    EXPECT_EQ(Lookup.ColorCount, 256);
    ExpectMatches(Lookup, {{{255, 0, 0}, 255, {255, 0, 0}}, {{0, 0, 255}, 0, {0, 0, 255}}});
}

TEST(ColorLookup, GeneralLookupWithoutEntriesCannotAnswer) {
    TSlowColorLookup Lookup(nullptr);
    EXPECT_EQ(Lookup.ColorCount, 0);
    EXPECT_EQ(Lookup.EntryCopy, nullptr);
    uint8_t R = 1, G = 2, B = 3;
    Lookup.MatchColor(40, 50, 60, R, G, B);
    EXPECT_EQ((Rgb{R, G, B}), (Rgb{1, 2, 3})) << "outputs keep what the caller put in them";
}

} // namespace
