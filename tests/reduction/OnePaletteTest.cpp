// The one-palette step: frames on tables of their own, or on a global table wider than the
// colours shown, go onto one global table of the colours all frames show, the most used first,
// when that makes the tables and the image data smaller.
#include "tests/reduction/OptimizerSupport.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;

const TOptimizeSteps OnePalette{osOnePalette};

std::vector<uint32_t> ColorsOf(const TGIFColorMap& Table) {
    std::vector<uint32_t> Colors;
    for (int i = 0; i < Table.EntryCount; ++i) {
        const uint8_t* T = Table.Triples() + 3 * i;
        Colors.push_back(uint32_t(T[0]) << 16 | uint32_t(T[1]) << 8 | T[2]);
    }
    return Colors;
}

int LocalTables(TGIFImage& Image) {
    int Count = 0;
    for (int i = 0; i < Image.FrameCount(); ++i)
        Count += Image.FrameAt(i)->ColorTable->EntryCount > 0;
    return Count;
}

int64_t SavedSize(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Size();
}

TEST(OnePalette, PutsTheFramesOnOneTableWhenThatIsSmaller) {
    struct Row {
        const char* Name;
        std::vector<uint32_t> Global;
        std::vector<FrameLayout> Frames;
        std::vector<uint32_t> After; // the global table; empty: the image stays as it was
    };
    const Bytes Stripes = {0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0};
    const Bytes Quad = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0};
    const Row Rows[] = {
        // Red, blue and white are shown 12 times, green 8 (transparent in the last frame,
        // which takes its entry for transparency); white is also the background entry of the
        // global table the composition fills the screen from.
        {"local tables of the same colours",
         {White, Red},
         {{0, 0, 8, 2, Quad, {Red, Green, Blue, White}, -1, 10},
          {0, 0, 8, 2, Quad, {Blue, Red, White, Green}, -1, 10},
          {0, 0, 8, 2, Quad, {Green, White, Red, Blue}, 0, 10, fdKeep}},
         {Red, Blue, White, Green}},
        // A transparent frame that shows every colour gets an entry of its own, of a colour
        // no frame shows.
        {"a transparent frame that shows every colour",
         {Black, White},
         {{0, 0, 4, 1, {0, 1, 2, 3}, {Red, Green, Blue, White}, -1, 10},
          {0,
           0,
           6,
           1,
           {0, 1, 2, 3, 4, 5},
           {Red, Green, Blue, White, Black, 0x123456},
           5,
           10,
           fdKeep}},
         {Red, Green, Blue, White, Black, 0x000001}},
        // More than 256 colours fit no table.
        {"too many colours",
         {},
         {{0, 0, 16, 16,
           [] {
               Bytes P(256);
               for (int i = 0; i < 256; ++i)
                   P[size_t(i)] = uint8_t(i);
               return P;
           }(),
           GreyRamp(256), -1, 10},
          {0, 0, 1, 2, {0, 1}, {Red, Blue}, -1, 10}},
         {}},
        // One frame on a table of what it shows has nothing to gain.
        {"already one table", {Red, Green}, {{0, 0, 8, 2, Stripes, {}, -1, 10}}, {}},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, R.Global);
        for (const FrameLayout& Frame : R.Frames)
            AddFrame(Image, Frame);
        const std::unique_ptr<TGIFImage> Original = CopyOf(Image);
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, OnePalette);
        if (R.After.empty()) {
            EXPECT_EQ(ColorsOf(*Optimized->GlobalTable()), ColorsOf(*Original->GlobalTable()))
                << R.Name;
            EXPECT_EQ(LocalTables(*Optimized), LocalTables(*Original)) << R.Name;
            EXPECT_EQ(SavedSize(*Optimized), SavedSize(*Original)) << R.Name;
            continue;
        }
        EXPECT_EQ(ColorsOf(*Optimized->GlobalTable()), R.After) << R.Name;
        EXPECT_EQ(LocalTables(*Optimized), 0) << R.Name;
        EXPECT_LT(SavedSize(*Optimized), SavedSize(*Original)) << R.Name;
    }
}

// A frame that shows a few colours of a full table gets them at the lowest indices and is
// written with the narrow codes they allow, which every decoder reads the same.
TEST(OnePalette, GivesFramesOfFewColoursNarrowCodes) {
    TGIFImage Image;
    SetGlobalColors(Image, GreyRamp(256));
    Bytes All(256);
    for (int i = 0; i < 256; ++i)
        All[size_t(i)] = uint8_t(i);
    AddFrame(Image, {0, 0, 16, 16, All, {}, -1, 10});
    AddFrame(Image,
             {4,
              4,
              4,
              4,
              {200, 201, 202, 203, 203, 202, 201, 200, 200, 200, 201, 201, 202, 203, 202, 203},
              {},
              -1,
              10,
              fdKeep});
    const int64_t Before = SavedSize(Image);
    ExpectSamePictures(Image, OnePalette);
    Image.OptimizeImage(OnePalette, rdNone, dkNearest, 8);
    const TGIFSubImage& Small = *Image.FrameAt(1);
    EXPECT_LT(*std::max_element(Small.PixelData.get(), Small.PixelData.get() + Small.PixelDataSize),
              4);
    EXPECT_LT(SavedSize(Image), Before);
}

} // namespace
