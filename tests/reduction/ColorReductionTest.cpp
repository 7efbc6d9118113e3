// The refined quantizer's error diffusion and the reduction of whole animations: local averages
// kept, errors bounded, tables shared where that costs little, transparency and unchanged areas
// kept.
#include "gif/reduction/GIFColorReduction.h"
#include "gif/reduction/GIFOptimizerShared.h"
#include "gif/reduction/TRefinedDitherer.h"
#include "tests/reduction/OptimizerSupport.h"
#include "tests/reduction/ReductionSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace {

constexpr TDitherKind DiffusingKinds[] = {dkFloydSteinberg,    dkStucki,        dkSierra,
                                          dkJarvisJudiceNinke, dkStevensonArce, dkBurkes};

// The root mean square, over channels and squares of Side pixels in the middle half of the
// picture, of the difference between the averages of Source and Result; Result is 8 bits a
// pixel. Near the edges a gradient's colours lie beyond the palette's reach.
double LocalAverageError(TBitmap& Source, TBitmap& Result, int Side) {
    const std::vector<uint32_t> Table = ColorsOf(Result.Palette());
    const std::vector<int> Indices = IndicesOf(Result);
    double Squares = 0;
    int Count = 0;
    for (int Y0 = Source.Height() / 4; Y0 + Side <= Source.Height() * 3 / 4; Y0 += Side / 2)
        for (int X0 = Source.Width() / 4; X0 + Side <= Source.Width() * 3 / 4; X0 += Side / 2)
            for (int Shift = 0; Shift <= 16; Shift += 8) {
                double Want = 0, Got = 0;
                for (int Y = Y0; Y < Y0 + Side; ++Y)
                    for (int X = X0; X < X0 + Side; ++X) {
                        const TColor C = Source.PixelColor(X, Y);
                        const uint32_t Color = uint32_t(GetRValue(C)) << 16 |
                                               uint32_t(GetGValue(C)) << 8 | GetBValue(C);
                        Want += double(Color >> Shift & 255);
                        Got += double(
                            Table[size_t(Indices[size_t(Y * Source.Width() + X)])] >> Shift & 255);
                    }
                const double D = (Want - Got) / double(Side * Side);
                Squares += D * D;
                ++Count;
            }
    return std::sqrt(Squares / Count);
}

// A smooth gradient over many colours reduced to few: without diffusion the averages over
// squares miss by up to half a step between the colours, with it they stay close, for every
// kernel.
TEST(RefinedDitherer, KeepsTheLocalAveragesOfAGradient) {
    auto Source = TrueColorBitmap(160, 96, [](int X, int Y) {
        return uint32_t(X * 255 / 159) << 16 | uint32_t(Y * 255 / 95) << 8 | uint32_t(96);
    });
    auto Plain = ReduceToRefinedPalette(Source.get(), dkNearest, 16);
    const double Undithered = LocalAverageError(*Source, *Plain, 8);
    EXPECT_GT(Undithered, 4.0) << "the test needs visible steps";
    for (TDitherKind Kind : DiffusingKinds) {
        SCOPED_TRACE(int(Kind));
        auto Result = ReduceToRefinedPalette(Source.get(), Kind, 16);
        const double Error = LocalAverageError(*Source, *Result, 8);
        EXPECT_LT(Error, 2.5);
    }
}

// Colours the palette cannot reach pile up no error: past a saturated area that no entry comes
// near, a mid grey between two entries is made of both within a few pixels, on every row and in
// both directions of the serpentine.
TEST(RefinedDitherer, ErrorStaysBoundedPastUnreachableColours) {
    const std::vector<uint32_t> Palette = {0x202020, 0x404040};
    const int Width = 200, Height = 40;
    for (TDitherKind Kind : DiffusingKinds) {
        SCOPED_TRACE(int(Kind));
        TRefinedDitherer Ditherer(Kind, Width, Palette);
        std::vector<uint8_t> Row(size_t(Width) * 3);
        for (int X = 0; X < Width; ++X) {
            const uint8_t V = X < 100 ? 255 : 0x30;
            Row[size_t(X) * 3] = Row[size_t(X) * 3 + 1] = Row[size_t(X) * 3 + 2] = V;
        }
        for (int Y = 0; Y < Height; ++Y) {
            std::vector<uint8_t> Indices(size_t(Width), 9);
            Ditherer.MapRow(Row.data(), nullptr, Indices.data());
            int Light = 0;
            for (int X = 100 + 12; X < Width; ++X) {
                ASSERT_LT(Indices[size_t(X)], 2);
                Light += Indices[size_t(X)];
            }
            // Half of the 88 pixels are the lighter entry, give or take a few; error piled up
            // over the saturated part would make them all light.
            EXPECT_NEAR(Light, 44, 10) << "row " << Y;
        }
    }
}

// Without diffusion every pixel gets the nearest entry by weighted distance, the lowest index on
// ties, as a search of every entry finds it, on palettes with duplicate and clustered entries.
TEST(RefinedDitherer, NearestAgreesWithAnExhaustiveSearch) {
    std::mt19937 Random(12);
    for (int Size : {1, 2, 31, 256}) {
        SCOPED_TRACE(Size);
        std::vector<uint32_t> Palette;
        for (int i = 0; i < Size; ++i) {
            if (i % 7 == 6) {
                Palette.push_back(Palette[Random() % Palette.size()]);
            } else if (i % 3 == 2) {
                Palette.push_back((Palette.back() + (Random() % 5) * 0x010101) & 0xFFFFFF);
            } else {
                Palette.push_back(uint32_t(Random()) & 0xFFFFFF);
            }
        }
        const int Width = 500;
        TRefinedDitherer Ditherer(dkNearest, Width, Palette);
        for (int Y = 0; Y < 20; ++Y) {
            std::vector<uint8_t> Row(size_t(Width) * 3);
            for (uint8_t& V : Row)
                V = uint8_t(Random());
            std::vector<uint8_t> Indices(static_cast<size_t>(Width));
            Ditherer.MapRow(Row.data(), nullptr, Indices.data());
            for (int X = 0; X < Width; ++X) {
                const uint32_t Color = uint32_t(Row[size_t(X) * 3 + 2]) << 16 |
                                       uint32_t(Row[size_t(X) * 3 + 1]) << 8 | Row[size_t(X) * 3];
                int Best = 0;
                for (int i = 1; i < Size; ++i)
                    if (WeightedDistance(Color, Palette[size_t(i)]) <
                        WeightedDistance(Color, Palette[size_t(Best)]))
                        Best = i;
                ASSERT_EQ(Indices[size_t(X)], Best) << std::hex << Color;
            }
        }
    }
}

// Left-out columns keep their bytes; fixed ones get the index asked for; the others are
// answered from the palette.
TEST(RefinedDitherer, LeftOutAndFixedColumns) {
    const std::vector<uint32_t> Palette = {0x000000, 0xFFFFFF, 0x808080};
    TRefinedDitherer Ditherer(dkFloydSteinberg, 4, Palette);
    const std::vector<uint8_t> Row = {0, 0, 0, 255, 255, 255, 128, 128, 128, 255, 255, 255};
    const std::vector<int16_t> Fixed = {TRefinedDitherer::LeftOut, 2, TRefinedDitherer::Free,
                                        TRefinedDitherer::Free};
    std::vector<uint8_t> Indices(4, 77);
    Ditherer.MapRow(Row.data(), Fixed.data(), Indices.data());
    EXPECT_EQ(Indices, (std::vector<uint8_t>{77, 2, 2, 1}));
}

int LocalTables(TGIFImage& Image) {
    int Count = 0;
    for (int i = 0; i < Image.FrameCount(); ++i)
        Count += Image.FrameAt(i)->ColorTable->EntryCount > 0;
    return Count;
}

// The colour a frame's pixel shows, -1 when transparent.
int64_t Shown(TGIFSubImage& Frame, int X, int Y) {
    const int Index = Frame.PixelAt(X, Y);
    if (TransparentIndexOf(Frame) == Index) return -1;
    const TGIFColorMap& Table = *Frame.EffectiveColorTable();
    EXPECT_LT(Index, Table.EntryCount);
    const uint8_t* T = Table.Triples() + 3 * Index;
    return int64_t(T[0]) << 16 | int64_t(T[1]) << 8 | T[2];
}

std::set<int64_t> ColorsShown(TGIFSubImage& Frame) {
    std::set<int64_t> Colors;
    for (int Y = 0; Y < Frame.Height(); ++Y)
        for (int X = 0; X < Frame.Width(); ++X)
            if (Shown(Frame, X, Y) >= 0) Colors.insert(Shown(Frame, X, Y));
    return Colors;
}

// A frame of W x H on a local ramp of 256 entries (index i is i, 255 - i, i / 2, or with Other
// 255 - i, i / 2, i), pixels from Pixel(X, Y).
template <class F>
void AddRampFrame(TGIFImage& Image, int W, int H, F&& Pixel, int Transparent, bool Other = false) {
    std::vector<uint32_t> Ramp;
    for (uint32_t i = 0; i < 256; ++i)
        Ramp.push_back(Other ? (255 - i) << 16 | i / 2 << 8 | i : i << 16 | (255 - i) << 8 | i / 2);
    Bytes Pixels;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Pixels.push_back(uint8_t(Pixel(X, Y)));
    AddFrame(Image, {0, 0, W, H, Pixels, Ramp, Transparent, 10, fdKeep});
}

// Each frame shows at most the colours asked for, transparent pixels stay transparent and no
// other pixel becomes so, whether or not the frames share the table.
TEST(ReduceImageColors, KeepsTransparentPixelsAndTheColourLimit) {
    struct Row {
        const char* Name;
        int Colors;
        TDitherKind Dither;
        bool SameFrames; // frames of the same colours share a table
    };
    const Row Rows[] = {{"shared, 16", 16, dkNearest, true},
                        {"shared, 256, dithered", 256, dkFloydSteinberg, true},
                        {"own tables, 5", 5, dkSierra, false},
                        {"own tables, 2", 2, dkNearest, false}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TGIFImage Image;
        Image.SetWidth(32);
        Image.SetHeight(16);
        // Index 255 is transparent in both frames; the second frame, when the frames differ,
        // shows other colours of the ramp.
        AddRampFrame(
            Image, 32, 16, [](int X, int Y) { return (X + Y) % 9 == 0 ? 255 : (X * 8 + Y) % 255; },
            255);
        AddRampFrame(
            Image, 32, 16, [&](int X, int Y) { return (X + Y) % 9 == 0 ? 255 : (X * 8 + Y) % 255; },
            255, !R.SameFrames);
        ReduceImageColors(Image, R.Colors, R.Dither);
        EXPECT_EQ(LocalTables(Image), R.SameFrames ? 0 : 2);
        for (int f = 0; f < 2; ++f) {
            TGIFSubImage& Frame = *Image.FrameAt(f);
            EXPECT_LE(ColorsShown(Frame).size(), size_t(R.Colors == 256 ? 255 : R.Colors));
            for (int Y = 0; Y < 16; ++Y)
                for (int X = 0; X < 32; ++X)
                    ASSERT_EQ(Shown(Frame, X, Y) < 0, (X + Y) % 9 == 0)
                        << "frame " << f << " at " << X << "," << Y;
        }
        // What the image now shows survives a save and a load.
        auto Copy = CopyOf(Image);
        ASSERT_EQ(Copy->FrameCount(), 2);
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(ColorsShown(*Copy->FrameAt(f)), ColorsShown(*Image.FrameAt(f)));
    }
}

// A transparent index that no pixel has would turn the pixels that now get it into holes: the
// frame stops being transparent instead.
TEST(ReduceImageColors, AnUnusedTransparentIndexMakesNoHoles) {
    TGIFImage Image;
    Image.SetWidth(16);
    Image.SetHeight(4);
    AddRampFrame(
        Image, 16, 4, [](int X, int Y) { return 40 + X * 4 + Y; }, 0);
    ReduceImageColors(Image, 4, dkNearest);
    TGIFSubImage& Frame = *Image.FrameAt(0);
    EXPECT_EQ(TransparentIndexOf(Frame), -1);
    for (int Y = 0; Y < 4; ++Y)
        for (int X = 0; X < 16; ++X)
            ASSERT_GE(Shown(Frame, X, Y), 0) << X << "," << Y;
    EXPECT_EQ(ColorsShown(Frame).size(), 4u);
}

// Frames of at most the colours asked for, on tables of their own, keep every pixel's colour.
TEST(ReduceImageColors, FramesOfFewColoursKeepThemExactly) {
    TGIFImage Image;
    Image.SetWidth(20);
    Image.SetHeight(10);
    AddRampFrame(
        Image, 20, 10, [](int X, int Y) { return (X + 3 * Y) % 12; }, -1);
    AddRampFrame(
        Image, 20, 10, [](int X, int Y) { return 200 + (X * Y) % 12; }, -1, true);
    std::vector<std::vector<int64_t>> Before(2);
    for (int f = 0; f < 2; ++f)
        for (int Y = 0; Y < 10; ++Y)
            for (int X = 0; X < 20; ++X)
                Before[size_t(f)].push_back(Shown(*Image.FrameAt(f), X, Y));
    ReduceImageColors(Image, 12, dkFloydSteinberg);
    // One table of 12 would lose half the colours of each frame.
    EXPECT_EQ(LocalTables(Image), 2);
    for (int f = 0; f < 2; ++f)
        for (int Y = 0; Y < 10; ++Y)
            for (int X = 0; X < 20; ++X)
                ASSERT_EQ(Shown(*Image.FrameAt(f), X, Y), Before[size_t(f)][size_t(Y * 20 + X)])
                    << "frame " << f << " at " << X << "," << Y;
}

// Pictures of a clip share a table; where a picture shows what the one before showed, the
// dithered frames hold the same indices, so the optimizer can leave those pixels out.
TEST(AddReducedFrames, AnUnchangedAreaKeepsItsIndicesAcrossFrames) {
    std::mt19937 Random(11);
    std::vector<uint32_t> Noise(size_t(64 * 48));
    for (uint32_t& C : Noise)
        C = uint32_t(Random()) & 0xFFFFFF;
    auto First = TrueColorBitmap(64, 48, Noise);
    // The second picture differs in a square only.
    for (int Y = 10; Y < 20; ++Y)
        for (int X = 30; X < 40; ++X)
            Noise[size_t(Y * 64 + X)] ^= 0x00FF00;
    auto Second = TrueColorBitmap(64, 48, Noise);
    for (TDitherKind Kind : {dkNearest, dkFloydSteinberg, dkStevensonArce}) {
        SCOPED_TRACE(int(Kind));
        TGIFImage Image;
        AddReducedFrames(Image, {First.get(), Second.get()}, 64, Kind);
        ASSERT_EQ(Image.FrameCount(), 2);
        EXPECT_EQ(LocalTables(Image), 0);
        EXPECT_EQ(Image.GlobalTable()->EntryCount, 64);
        int Changed = 0;
        for (int Y = 0; Y < 48; ++Y)
            for (int X = 0; X < 64; ++X) {
                const bool Inside = Y >= 10 && Y < 20 && X >= 30 && X < 40;
                const bool Same =
                    Image.FrameAt(0)->PixelAt(X, Y) == Image.FrameAt(1)->PixelAt(X, Y);
                if (!Inside) {
                    ASSERT_TRUE(Same) << X << "," << Y;
                }
                Changed += !Same;
            }
        EXPECT_GT(Changed, 50);
    }
}

} // namespace

namespace {

// A frame's bounds are 16 bits: a wider or taller picture is refused before any frame is added.
TEST(AddReducedFrames, APictureBeyondTheFrameBoundsIsRefused) {
    auto Fits = UniformBitmap(4, 4, 0x123456);
    for (auto [W, H] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
        auto Wide = UniformBitmap(W, H, 0x654321);
        TGIFImage Image;
        EXPECT_THROW(AddReducedFrames(Image, {Fits.get(), Wide.get()}, 16, dkNearest),
                     GIFException);
        EXPECT_EQ(Image.FrameCount(), 0);
    }
}

} // namespace
