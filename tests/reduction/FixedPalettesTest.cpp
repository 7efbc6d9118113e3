// Fixed palettes: their entries, flags and ownership.
#include "gif/reduction/FixedPalettes.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

// The channels are widened to int so that a failure prints them as numbers; streamed as bytes they
// would appear as characters. Equality includes the flags.
struct Entry {
    int R, G, B, Flags;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::ostream& operator<<(std::ostream& S, const Entry& E) {
    return S << "(" << E.R << ", " << E.G << ", " << E.B << ", " << E.Flags << ")";
}

// The buffer has room for 256 entries, the most these tests expect, and only the Count entries
// actually read are passed on, so the size of the result is the size of the palette.
std::vector<Entry> EntriesOf(const HPALETTE& Palette) {
    std::vector<TPaletteEntry> Raw(256);
    int Count = GetPaletteEntries(Palette, 0, 256, Raw.data());
    std::vector<Entry> Result;
    for (int i = 0; i < Count; ++i)
        Result.push_back({Raw[i].peRed, Raw[i].peGreen, Raw[i].peBlue, Raw[i].peFlags});
    return Result;
}

// An entry's index is 36 * red + 6 * green + blue with levels 0 to 5, each level worth 51. Index
// 86 is 2 * 36 + 2 * 6 + 2, which gives (102, 102, 102).
TEST(FixedPalettes, CubeRunsRedSlowestAndBlueFastest) {
    std::vector<Entry> Cube = EntriesOf(WebCubePalette());
    ASSERT_EQ(Cube.size(), 216u);
    // These rows are written out by hand, so they hold the order in place independently of the
    // formula in the loop below.
    const std::pair<int, Entry> Rows[] = {
        {0, {0, 0, 0, 0}},        {5, {0, 0, 255, 0}},   {6, {0, 51, 0, 0}},
        {36, {51, 0, 0, 0}},      {180, {255, 0, 0, 0}}, {215, {255, 255, 255, 0}},
        {86, {102, 102, 102, 0}}, {11, {0, 51, 255, 0}},
    };
    for (const auto& [Index, Expected] : Rows)
        EXPECT_EQ(Cube[Index], Expected) << Index;
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(Cube[i], (Entry{51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6), 0})) << i;
}

TEST(FixedPalettes, GreyPalettesAreNoCollapse) {
    EXPECT_EQ(EntriesOf(BlackWhitePalette()),
              (std::vector<Entry>{{0, 0, 0, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}}));
    EXPECT_EQ(EntriesOf(Gray4Palette()), (std::vector<Entry>{{0, 0, 0, PC_NOCOLLAPSE},
                                                             {128, 128, 128, PC_NOCOLLAPSE},
                                                             {192, 192, 192, PC_NOCOLLAPSE},
                                                             {255, 255, 255, PC_NOCOLLAPSE}}));
    std::vector<Entry> Grays = EntriesOf(Gray256Palette());
    ASSERT_EQ(Grays.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Grays[i], (Entry{i, i, i, PC_NOCOLLAPSE})) << i;
}

TEST(FixedPalettes, EachBuilderCallGivesTheCallerItsOwnPalette) {
    HPALETTE(*const Builders[])
    () = {WebCubePalette, Gray256Palette, BlackWhitePalette, Gray4Palette};
    for (auto Build : Builders) {
        // Both handles are held at once, so the second cannot be a reused value of the first;
        // different handles with equal entries then show two separate palettes.
        HPALETTE A = Build(), B = Build();
        EXPECT_NE(A, B);
        EXPECT_EQ(EntriesOf(A), EntriesOf(B));
    }
}

TEST(FixedPalettes, DefaultPaletteHoldsTheTwentyStaticColours) {
    std::vector<Entry> Static = EntriesOf(DefaultPalette());
    ASSERT_EQ(Static.size(), 20u);
    // Entries 0 to 6 and 13 to 19 are the dark and the bright colours of the 16-colour set
    // (bit 0 red, bit 1 green, bit 2 blue); light and dark grey sit at 7 and 12.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Static[i], (Entry{i & 1 ? 128 : 0, i & 2 ? 128 : 0, i & 4 ? 128 : 0, 0})) << i;
    // Black (i = 0) is left out because index 12 holds dark grey. For example, i = 3 has the red
    // and green bits and expects (255, 255, 0) at index 15.
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(Static[12 + i], (Entry{i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0, 0}))
            << 12 + i;
    EXPECT_EQ(Static[7], (Entry{192, 192, 192, 0}));
    EXPECT_EQ(Static[12], (Entry{128, 128, 128, 0}));
    // Deleting the caller's handle leaves the shared palette as it is.
    HPALETTE Mine = DefaultPalette();
    DeleteObject(Mine);
    EXPECT_EQ(EntriesOf(DefaultPalette()).size(), 20u);
    // Unlike the builders above, two calls answer equal handles.
    EXPECT_EQ(DefaultPalette(), DefaultPalette());
}

TEST(FixedPalettes, HalftoneHoldsTheCubeAndGreys) {
    std::vector<Entry> Halftone = EntriesOf(HalftonePalette());
    ASSERT_EQ(Halftone.size(), 256u);
    std::set<std::tuple<int, int, int>> Colors;
    // The set drops duplicates, so its size reaches 256 only if no colour occurs twice.
    for (const Entry& E : Halftone)
        Colors.insert({E.R, E.G, E.B});
    EXPECT_EQ(Colors.size(), 256u) << "every entry is a different colour";
    for (int i = 0; i < 216; ++i)
        EXPECT_TRUE(Colors.count({51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6)})) << i;
    // The 216 cube colours were all found among 256 different ones, so the 40 entries left over
    // must be greys whose level is not a multiple of 51.
    for (const Entry& E : Halftone) {
        bool OnCube = E.R % 51 == 0 && E.G % 51 == 0 && E.B % 51 == 0;
        EXPECT_TRUE(OnCube || (E.R == E.G && E.G == E.B)) << E;
    }
}

} // namespace
