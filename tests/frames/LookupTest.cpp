// Colour lookups: the computed ones for the cube, the greys and black and white, and the general
// one that searches any palette.
#include "gif/frames/TColorLookup.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

// Channels are ints, so they print as numbers and the plain search can subtract them without
// casts.
struct Rgb {
    int R, G, B;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Lets a failed comparison show the colour readably. It has to stay in the namespace of Rgb to be
// found when googletest prints one.
std::ostream& operator<<(std::ostream& S, const Rgb& C) {
    return S << "(" << C.R << ", " << C.G << ", " << C.B << ")";
}

// In is the colour asked for; Index and Out are the two answers MatchColor gives, the return value
// and the colour written to its reference arguments.
struct LookupRow {
    Rgb In;
    int Index;
    Rgb Out;
};

// Works through the base class, so one helper serves the computed lookups and the general one.
void ExpectMatches(const TColorLookup& Lookup, std::initializer_list<LookupRow> Rows) {
    for (const LookupRow& Row : Rows) {
        // Start values that no row expects, so a lookup that leaves an output unwritten fails the
        // comparison.
        uint8_t R = 1, G = 2, B = 3;
        int Index =
            Lookup.MatchColor(uint8_t(Row.In.R), uint8_t(Row.In.G), uint8_t(Row.In.B), R, G, B);
        EXPECT_EQ(Index, Row.Index) << Row.In;
        // The inner parentheses keep the commas of the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((Rgb{R, G, B}), Row.Out) << Row.In;
    }
}

// The index is 36 x red level + 6 x green level + blue level, and the colour returned is 51 x
// level. For 130 the level is 133 / 51 = 2, so the grey has index 72 + 12 + 2 = 86 and colour 102.
// A null palette is enough, because the answers are computed.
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

// The weights add up to 256, so white gives 255 x 256 >> 8 = 255 and the index cannot leave the
// table. The shift drops the fraction: pure green is 150 x 255 = 38250, and 38250 >> 8 is 149.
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

// The same weighted sum as for the greys is compared with 0x7F00, which is 32512, before any
// shift. Grey 127 gives 127 x 256 = 32512 and stays black; shifted first, 32550 would also become
// 127 and could not be told from it.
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

// Entries keep the order they are given in, so an expected index is simply the position in the
// list. The fourth number of an entry is its flags, 0 here.
HPALETTE PaletteOf(std::initializer_list<TPaletteEntry> Entries) {
    TLogPalette Log;
    Log.palPalEntry.assign(Entries);
    return CreatePalette(Log);
}

// Entries 1 and 3 are two close reds, which makes the search compare distances instead of stopping
// at a likely one. Entries 4 and 5 are equal, so only the rule for ties decides between them.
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

// Red and blue are exact hits on the last and the first entry. A search that stopped one short, or
// kept the count of 256 in a byte, would fail here.
TEST(ColorLookup, GeneralLookupReachesEveryEntryOfAFullPalette) {
    TLogPalette Log;
    for (int i = 0; i < 256; ++i)
        Log.palPalEntry.push_back({uint8_t(i), 0, uint8_t(255 - i), 0});
    TSlowColorLookup Lookup(CreatePalette(Log));
    EXPECT_EQ(Lookup.ColorCount, 256);
    ExpectMatches(Lookup, {{{255, 0, 0}, 255, {255, 0, 0}}, {{0, 0, 255}, 0, {0, 0, 255}}});
}

// The answer the general lookup must give: every entry measured, the lowest index on ties.
int PlainNearest(const std::vector<TPaletteEntry>& Entries, int R, int G, int B) {
    // Any real distance is below INT_MAX, so entry 0 is taken first. The largest possible one, 3 x
    // 255 x 255 = 195075, fits an int easily.
    int Best = 0, BestDistance = INT_MAX;
    for (size_t i = 0; i < Entries.size(); ++i) {
        const int dR = Entries[i].peRed - R, dG = Entries[i].peGreen - G,
                  dB = Entries[i].peBlue - B;
        const int Distance = dR * dR + dG * dG + dB * dB;
        // The strict comparison gives the lowest index on ties: a later entry at the same distance
        // does not replace the earlier one.
        if (Distance < BestDistance) {
            BestDistance = Distance;
            Best = int(i);
        }
    }
    return Best;
}

struct PaletteCase {
    const char* Name;
    std::vector<TPaletteEntry> Entries;
};

// Palettes whose entries crowd into a few boxes of the search, straddle box edges, repeat, or
// spread over all colours, as quantized palettes of real pictures do.
std::vector<PaletteCase> SearchPalettes() {
    // One generator with a fixed seed feeds the random cases in turn, so adding a draw in an early
    // case changes the palettes after it.
    std::mt19937 Random(1234);
    auto Byte = [&] { return uint8_t(Random() & 0xFF); };
    std::vector<PaletteCase> Cases;
    Cases.push_back({"one entry", {{200, 10, 99, 0}}});
    Cases.push_back({"black and white", {{0, 0, 0, 0}, {255, 255, 255, 0}}});
    PaletteCase Spread{"256 random", {}};
    for (int i = 0; i < 256; ++i)
        Spread.Entries.push_back({Byte(), Byte(), Byte(), 0});
    Cases.push_back(Spread);
    PaletteCase Repeats{"64 colours, each four times", {}};
    for (int i = 0; i < 256; ++i) {
        // A generator newly seeded with i % 64 repeats its first three bytes, so entries i, i +
        // 64, i + 128 and i + 192 are equal and the lowest of the four must be answered.
        std::mt19937 Same(unsigned(i % 64));
        Repeats.Entries.push_back({uint8_t(Same()), uint8_t(Same()), uint8_t(Same()), 0});
    }
    Cases.push_back(Repeats);
    // Red runs from 14 to 18, green from 30 to 33 and blue from 46 to 49, on both sides of 16, 32
    // and 48. That allows only 5 x 4 x 4 = 80 colours for 100 entries, so some are sure to repeat.
    PaletteCase Crowd{"100 near one box corner", {}};
    for (int i = 0; i < 100; ++i)
        Crowd.Entries.push_back({uint8_t(14 + Random() % 5), uint8_t(30 + Random() % 4),
                                 uint8_t(46 + Random() % 4), 0});
    Cases.push_back(Crowd);
    // Channels sit at the first or last value of a block of 16: i = 1 gives (31, 112, 239). The
    // values depend on i % 16 alone, so the 48 entries are 16 colours three times over.
    PaletteCase Edges{"on box edges", {}};
    for (int i = 0; i < 48; ++i)
        Edges.Entries.push_back({uint8_t(16 * (i % 16) + (i & 1 ? 15 : 0)),
                                 uint8_t(16 * ((i * 7) % 16)), uint8_t(255 - 16 * (i % 16)), 0});
    Cases.push_back(Edges);
    // With the eight corners the palette is full at 256 entries. The first corner is black, which
    // entry 0 already holds, so black must still answer 0.
    PaletteCase Greys{"grey ramp and the cube's corners", {}};
    for (int i = 0; i < 248; ++i)
        Greys.Entries.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
    for (int i = 0; i < 8; ++i)
        Greys.Entries.push_back(
            {uint8_t(i & 4 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 1 ? 255 : 0), 0});
    Cases.push_back(Greys);
    return Cases;
}

// Remembered answers and box lists may only make the search faster: on many random colours,
// colours at box edges and colours asked again, every index is the plain search's.
TEST(ColorLookup, GeneralLookupAnswersAsThePlainSearchOnManyColours) {
    std::mt19937 Random(99);
    for (const PaletteCase& Case : SearchPalettes()) {
        SCOPED_TRACE(Case.Name);
        TLogPalette Log;
        Log.palPalEntry = Case.Entries;
        // One lookup serves the whole list of colours, so answers it remembers from early ones are
        // put to use by later ones.
        TSlowColorLookup Lookup(CreatePalette(Log));
        ASSERT_EQ(Lookup.ColorCount, int(Case.Entries.size()));
        std::vector<Rgb> Colors;
        for (int i = 0; i < 200000; ++i)
            Colors.push_back({int(Random() & 0xFF), int(Random() & 0xFF), int(Random() & 0xFF)});
        for (int R = 0; R < 256; R += 15)
            for (int G = 0; G < 256; G += 15)
                for (int B = 0; B < 256; B += 15)
                    Colors.push_back({R, G, B}); // 0, 15, 30, ...: first and last of boxes
        // Asks colours from the list a second time, so that remembered answers are compared with
        // the plain search too.
        for (int i = 0; i < 50000; ++i)
            Colors.push_back(Colors[Random() % Colors.size()]);
        // Counts mismatches but reports only the first five, since a broken search could otherwise
        // print a message for each of some 255,000 colours.
        int Mismatches = 0;
        for (const Rgb& C : Colors) {
            uint8_t R = 0, G = 0, B = 0;
            const int Index = Lookup.MatchColor(uint8_t(C.R), uint8_t(C.G), uint8_t(C.B), R, G, B);
            const int Expected = PlainNearest(Case.Entries, C.R, C.G, C.B);
            const TPaletteEntry& E = Case.Entries[size_t(Expected)];
            // Both answers are compared: with repeated entries the colour may be right while the
            // index is not the lowest.
            if (Index != Expected || (Rgb{R, G, B}) != (Rgb{E.peRed, E.peGreen, E.peBlue})) {
                if (++Mismatches <= 5)
                    ADD_FAILURE() << C << " gave " << Index << ", the plain search " << Expected;
            }
        }
        EXPECT_EQ(Mismatches, 0);
    }
}

// With no entry to choose, only the untouched outputs are checked; the returned index is left
// unexamined. ExpectMatches does not fit, as it expects a colour to be written.
TEST(ColorLookup, GeneralLookupWithoutEntriesCannotAnswer) {
    TSlowColorLookup Lookup(nullptr);
    EXPECT_EQ(Lookup.ColorCount, 0);
    EXPECT_EQ(Lookup.EntryCopy, nullptr);
    uint8_t R = 1, G = 2, B = 3;
    Lookup.MatchColor(40, 50, 60, R, G, B);
    EXPECT_EQ((Rgb{R, G, B}), (Rgb{1, 2, 3})) << "outputs keep what the caller put in them";
}

} // namespace
