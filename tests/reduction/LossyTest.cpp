// The lossy steps: every pixel of every picture an animation shows stays within the bound its
// lossy level gives, the pictures keep their number and times, level 0 changes nothing, and
// dither patterns are kept.
#include "gif/reduction/GIFOptimizerLossy.h"
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace {

const TOptimizeSteps LossySteps{osTrimBorders,       osHideUnchanged,    osCleanup,
                                osCompactTables,     osPaletteReduction, osCropUnchanged,
                                osLossyStrings,      osMergeFrames,      osLossyUnchanged,
                                osLocalTransparency, osOnePalette};

// 8 levels of red, 8 of green, 4 of blue.
std::vector<uint32_t> ColorCube() {
    std::vector<uint32_t> Colors;
    for (int R = 0; R < 8; ++R)
        for (int G = 0; G < 8; ++G)
            for (int B = 0; B < 4; ++B)
                Colors.push_back(uint32_t(R * 255 / 7) << 16 | uint32_t(G * 255 / 7) << 8 |
                                 uint32_t(B * 255 / 3));
    return Colors;
}

// The cube entry nearest a colour moved by Noise (-0.5 to 0.5 of a level): a dithered picture.
uint8_t CubeIndex(double R, double G, double B, double Noise) {
    auto Level = [Noise](double V, int Levels) {
        return std::clamp(int(std::floor(V * (Levels - 1) + 0.5 + Noise)), 0, Levels - 1);
    };
    return uint8_t(Level(R, 8) * 32 + Level(G, 8) * 4 + Level(B, 4));
}

struct TAnimation {
    const char* Name;
    void (*Make)(TGIFImage&);
};

// Smooth gradients moving under dither noise, as a video clip saved as GIF.
void MakeVideo(TGIFImage& Image, bool Interlaced, TFrameDisposal Disposal) {
    const int W = 40, H = 30;
    Image.SetWidth(W);
    Image.SetHeight(H);
    SetGlobalColors(Image, ColorCube());
    std::mt19937 Random(7);
    std::uniform_real_distribution<double> Noise(-0.5, 0.5);
    for (int f = 0; f < 6; ++f) {
        FrameLayout Layout{0, 0, W, H, Bytes(size_t(W * H)), {}, -1, 4 + f, Disposal};
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X)
                Layout.Pixels[size_t(Y * W + X)] =
                    CubeIndex(double(X + f) / (W + 6), double(Y) / H,
                              0.5 + 0.5 * std::sin((X + Y + 2 * f) * 0.2), Noise(Random));
        TGIFSubImage* Frame = AddFrame(Image, Layout);
        if (Interlaced) Frame->Descriptor.PackedFlags |= idInterlaced;
    }
}

// A window that stays, with text-like rows that change a little and a moving block, frames on
// tables of their own, some with transparency, some not covering the screen.
void MakeScreen(TGIFImage& Image) {
    const int W = 48, H = 24;
    Image.SetWidth(W);
    Image.SetHeight(H);
    std::vector<uint32_t> Table = GreyRamp(64);
    Table.push_back(0xE02020);
    Table.push_back(0xE82A1C);
    std::mt19937 Random(3);
    for (int f = 0; f < 7; ++f) {
        const int Left = f == 0 ? 0 : 2 * f, Top = f == 0 ? 0 : f % 3;
        const int FW = f == 0 ? W : W - Left, FH = f == 0 ? H : 16;
        FrameLayout Layout{Left, Top, FW, FH, Bytes(size_t(FW * FH)), Table, -1, 10, fdKeep};
        if (f % 2 == 1) Layout.Transparent = 63;
        for (int Y = 0; Y < FH; ++Y)
            for (int X = 0; X < FW; ++X) {
                int V = 20 + (X + Left) / 4 + int(Random() % 3);
                if ((Y + Top) % 5 == 2 && (X + Left + f) % 7 < 4) V = 60 - int(Random() % 2);
                if (X >= 3 * f && X < 3 * f + 5 && Y >= 4 && Y < 9) V = 64 + int(Random() % 2);
                if (Layout.Transparent >= 0 && Random() % 4 == 0) V = Layout.Transparent;
                Layout.Pixels[size_t(Y * FW + X)] = uint8_t(V);
            }
        AddFrame(Image, Layout);
    }
}

// One frame alone, painted as a still: its opaque pixels may move, its transparent ones stay.
void MakeStill(TGIFImage& Image) {
    const int W = 32, H = 16;
    Image.SetWidth(W);
    Image.SetHeight(H);
    SetGlobalColors(Image, ColorCube());
    FrameLayout Layout{0, 0, W, H, Bytes(size_t(W * H)), {}, 5};
    std::mt19937 Random(11);
    std::uniform_real_distribution<double> Noise(-0.5, 0.5);
    for (int i = 0; i < W * H; ++i)
        Layout.Pixels[size_t(i)] =
            i % 13 == 0 ? 5 : CubeIndex(double(i % W) / W, 0.4, 0.6, Noise(Random));
    AddFrame(Image, Layout);
}

const TAnimation Animations[] = {
    {"video", [](TGIFImage& Image) { MakeVideo(Image, false, fdUnspecified); }},
    {"interlaced video", [](TGIFImage& Image) { MakeVideo(Image, true, fdKeep); }},
    // The steps do not follow frames that go again: they move opaque pixels only.
    {"video of frames restored to the background",
     [](TGIFImage& Image) { MakeVideo(Image, false, fdRestoreBackground); }},
    {"video of frames restored to the previous picture",
     [](TGIFImage& Image) { MakeVideo(Image, false, fdRestorePrevious); }},
    {"screen", MakeScreen},
    {"still", MakeStill},
};

int64_t SavedSize(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Size();
}

std::vector<uint8_t> SavedBytes(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    const auto* Data = static_cast<const uint8_t*>(Stream.Memory());
    return {Data, Data + Stream.Size()};
}

std::unique_ptr<TGIFImage> Optimized(TGIFImage& Image, TOptimizeSteps Steps, int Level) {
    std::unique_ptr<TGIFImage> Copy = ReloadedCopy(Image);
    Copy->SetLossyLevel(Level);
    Copy->OptimizeImage(Steps, rdNone, dkNearest, 8);
    return ReloadedCopy(*Copy);
}

// Empty when Actual shows as many pictures as Expected, for as long, each pixel within Bound;
// as TimelineDifference, a single picture's time does not count.
std::string BoundDifference(const TComposedTimeline& Expected, const TComposedTimeline& Actual,
                            int Bound) {
    if (Expected.size() != Actual.size())
        return std::to_string(Actual.size()) + " pictures, not " + std::to_string(Expected.size());
    for (size_t p = 0; p < Expected.size(); ++p) {
        // One picture for the whole pass shows no time: nothing changes while it stays.
        if (Expected[p].Delay != Actual[p].Delay && Expected.size() > 1)
            return "picture " + std::to_string(p) + " stays " + std::to_string(Actual[p].Delay) +
                   ", not " + std::to_string(Expected[p].Delay);
        const std::vector<uint8_t>&A = Expected[p].Pixels, &B = Actual[p].Pixels;
        if (A.size() != B.size()) return "picture " + std::to_string(p) + " of another size";
        for (size_t i = 0; i + 2 < A.size(); i += 3) {
            // Blue, green, red in the rows; red, green, blue for the distance.
            const uint8_t ColorA[3] = {A[i + 2], A[i + 1], A[i]};
            const uint8_t ColorB[3] = {B[i + 2], B[i + 1], B[i]};
            if (!WithinLossyBound(ColorA, ColorB, Bound))
                return "picture " + std::to_string(p) + ", byte " + std::to_string(i) +
                       " beyond the bound";
        }
    }
    return "";
}

TEST(Lossy, EveryPictureStaysWithinTheLevelsBound) {
    for (const TAnimation& Animation : Animations)
        for (int Level : {1, 20, 60, 120, MaxLossyLevel}) {
            TGIFImage Image;
            Animation.Make(Image);
            std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
            std::unique_ptr<TGIFImage> Lossy = Optimized(Image, LossySteps, Level);
            for (TColor Backdrop : {RGB(0, 0, 0), RGB(255, 255, 255)})
                EXPECT_EQ(BoundDifference(ComposedTimeline(*Original, Backdrop),
                                          ComposedTimeline(*Lossy, Backdrop), LossyBound(Level)),
                          "")
                    << Animation.Name << ", level " << Level;
        }
}

// Each step alone, and both, with the bound split between them.
TEST(Lossy, EachStepAloneStaysWithinTheBound) {
    const TOptimizeSteps Sets[] = {{osLossyUnchanged},
                                   {osLossyStrings},
                                   {osLossyUnchanged, osLossyStrings},
                                   {osLossyUnchanged, osHideUnchanged, osCropUnchanged}};
    for (const TAnimation& Animation : Animations)
        for (const TOptimizeSteps& Steps : Sets) {
            TGIFImage Image;
            Animation.Make(Image);
            std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
            std::unique_ptr<TGIFImage> Lossy = Optimized(Image, Steps, 120);
            EXPECT_EQ(BoundDifference(ComposedTimeline(*Original, RGB(0, 0, 0)),
                                      ComposedTimeline(*Lossy, RGB(0, 0, 0)), LossyBound(120)),
                      "")
                << Animation.Name << ", steps " << Steps.Bits;
        }
}

// Frames of every kind at random: global and local tables of near colours, transparency,
// every disposal, interlacing, frames reaching beyond the screen.
void MakeRandom(TGIFImage& Image, uint32_t Seed) {
    std::mt19937 Random(Seed);
    auto Below = [&Random](int N) { return int(Random() % uint32_t(N)); };
    const int W = 4 + Below(20), H = 4 + Below(14);
    Image.SetWidth(W);
    Image.SetHeight(H);
    auto Table = [&] {
        std::vector<uint32_t> Colors;
        const int Count = 2 + Below(40);
        const uint32_t Base = Random() & 0xC0C0C0;
        for (int i = 0; i < Count; ++i)
            Colors.push_back(Base + (Random() & 0x1F1F1F));
        return Colors;
    };
    const std::vector<uint32_t> Global = Below(4) == 0 ? std::vector<uint32_t>{} : Table();
    SetGlobalColors(Image, Global);
    const int Frames = 1 + Below(6);
    for (int f = 0; f < Frames; ++f) {
        FrameLayout Layout;
        Layout.Left = Below(W);
        Layout.Top = Below(H);
        Layout.Width = 1 + Below(W - Layout.Left + 2);
        Layout.Height = 1 + Below(H - Layout.Top + 2);
        if (Global.empty() || Below(3) == 0) Layout.Colors = Table();
        const int Entries = int(Layout.Colors.empty() ? Global.size() : Layout.Colors.size());
        Layout.Pixels.resize(size_t(Layout.Width) * size_t(Layout.Height));
        int Run = Below(Entries);
        for (uint8_t& P : Layout.Pixels) {
            if (Below(4) == 0) Run = Below(Entries);
            P = uint8_t(Run);
        }
        if (Below(3) == 0) Layout.Transparent = Below(Entries);
        Layout.Delay = Below(3) * 5;
        Layout.Disposal = TFrameDisposal(Below(5) == 0 ? Below(8) : Below(2));
        TGIFSubImage* Frame = AddFrame(Image, Layout);
        if (Below(6) == 0) Frame->Descriptor.PackedFlags |= idInterlaced;
    }
}

TEST(Lossy, RandomAnimationsStayWithinTheBound) {
    for (uint32_t Seed = 1; Seed <= 300; ++Seed) {
        TGIFImage Image;
        MakeRandom(Image, Seed);
        const int Level = std::array{20, 60, 120, MaxLossyLevel}[Seed % 4];
        std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
        std::unique_ptr<TGIFImage> Lossy;
        try {
            Lossy = Optimized(Image, LossySteps, Level);
        } catch (const Exception& E) {
            ADD_FAILURE() << "seed " << Seed << ": " << E.Message();
            continue;
        }
        for (TColor Backdrop : {RGB(0, 0, 0), RGB(255, 255, 255)})
            EXPECT_EQ(BoundDifference(ComposedTimeline(*Original, Backdrop),
                                      ComposedTimeline(*Lossy, Backdrop), LossyBound(Level)),
                      "")
                << "seed " << Seed << ", level " << Level;
    }
}

// The strings of the first frame take its two darker pixels into the run of the others; the
// second frame changes just those pixels to their colour. Drawn as it was, or left transparent
// as the picture beneath is now the same, it would change nothing, and its picture would
// merge with the one before: a pixel of it takes another colour within the bound instead (the
// steps that cut tables down to the colours shown, left out here, can leave none).
TEST(Lossy, AFrameThatChangesThePictureStillChangesIt) {
    const int W = 16;
    TGIFImage Image;
    Image.SetWidth(W);
    Image.SetHeight(1);
    SetGlobalColors(Image, GreyRamp(256));
    Bytes First(W, 104), Second(W, 0);
    First[8] = First[9] = 100;
    Second[8] = Second[9] = 104;
    AddFrame(Image, {0, 0, W, 1, First, {}, -1, 10, fdKeep});
    AddFrame(Image, {0, 0, W, 1, Second, {}, 0, 20, fdKeep});
    std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
    for (const TOptimizeSteps& Steps :
         {TOptimizeSteps{osLossyStrings}, TOptimizeSteps{osLossyUnchanged, osLossyStrings}}) {
        std::unique_ptr<TGIFImage> Lossy = Optimized(Image, Steps, 120);
        EXPECT_EQ(BoundDifference(ComposedTimeline(*Original, RGB(0, 0, 0)),
                                  ComposedTimeline(*Lossy, RGB(0, 0, 0)), LossyBound(120)),
                  "")
            << "steps " << Steps.Bits;
    }
}

TEST(Lossy, LevelZeroWritesWhatTheLosslessStepsWrite) {
    for (const TAnimation& Animation : Animations) {
        TGIFImage Image;
        Animation.Make(Image);
        std::unique_ptr<TGIFImage> Lossless = Optimized(Image, AllOptimizeSteps, 0);
        std::unique_ptr<TGIFImage> Lossy = Optimized(Image, LossySteps, 0);
        EXPECT_EQ(SavedBytes(*Lossless), SavedBytes(*Lossy)) << Animation.Name;
    }
}

// The steps are there to make files smaller: never larger than the lossless steps make them,
// and at the highest level well below.
TEST(Lossy, HigherLevelsMakeSmallerFiles) {
    for (const char* Name : {"video", "interlaced video", "screen"}) {
        const TAnimation& Animation =
            *std::find_if(std::begin(Animations), std::end(Animations),
                          [Name](const TAnimation& A) { return std::string(A.Name) == Name; });
        TGIFImage Image;
        Animation.Make(Image);
        const int64_t Lossless = SavedSize(*Optimized(Image, AllOptimizeSteps, 0));
        for (int Level : {20, 60, 120})
            EXPECT_LE(SavedSize(*Optimized(Image, LossySteps, Level)), Lossless)
                << Name << ", level " << Level;
        EXPECT_LT(SavedSize(*Optimized(Image, LossySteps, MaxLossyLevel)) * 20, Lossless * 19)
            << Name << ": the highest level saves under 5%";
    }
}

// On a table whose colours lie a coarse step apart (the 8x8x4 cube), any move is a change of
// level that shows: the pictures stay exactly as they were up to level 120, and only the
// highest levels move them.
TEST(Lossy, CoarseTablesStayAsTheyAreUpToMiddleLevels) {
    for (const char* Name : {"video", "interlaced video", "still"}) {
        const TAnimation& Animation =
            *std::find_if(std::begin(Animations), std::end(Animations),
                          [Name](const TAnimation& A) { return std::string(A.Name) == Name; });
        TGIFImage Image;
        Animation.Make(Image);
        const TComposedTimeline Original = ComposedTimeline(*ReloadedCopy(Image), RGB(0, 0, 0));
        for (int Level : {20, 60, 120, MaxLossyLevel}) {
            const TComposedTimeline Lossy =
                ComposedTimeline(*Optimized(Image, LossySteps, Level), RGB(0, 0, 0));
            EXPECT_EQ(BoundDifference(Original, Lossy, 0) == "", Level <= 120)
                << Name << ", level " << Level;
        }
    }
}

// The second frame brightens the lower rows by a shade and draws two marks. The near step
// hides the brightened pixels outside the marks' box, so that the frame is cropped to it, and
// leaves those inside drawn: scattered among drawn pixels, transparent ones cost more than
// they save and are left to the strings step.
TEST(Lossy, NearPixelsAreHiddenWhereTheFrameCanBeCropped) {
    const int W = 16, H = 8;
    TGIFImage Image;
    Image.SetWidth(W);
    Image.SetHeight(H);
    SetGlobalColors(Image, GreyRamp(256));
    Bytes First(W * H, 100), Second(W * H, 100);
    for (int i = 3 * W; i < W * H; ++i)
        Second[size_t(i)] = 101;
    Second[3 * W] = Second[4 * W + 11] = 200;
    AddFrame(Image, {0, 0, W, H, First, {}, -1, 10, fdKeep});
    AddFrame(Image, {0, 0, W, H, Second, {}, 0, 10, fdKeep});
    std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
    std::unique_ptr<TGIFImage> Lossy =
        Optimized(Image, {osLossyUnchanged, osHideUnchanged, osCropUnchanged}, 120);
    ASSERT_EQ(Lossy->FrameCount(), 2);
    const TGIFSubImage& Frame = *Lossy->FrameAt(1);
    EXPECT_EQ((std::array<int, 4>{Frame.Left(), Frame.Top(), Frame.Width(), Frame.Height()}),
              (std::array<int, 4>{0, 3, 12, 2}));
    ASSERT_EQ(Frame.PixelDataSize, 24);
    for (int X = 1; X < 11; ++X)
        EXPECT_EQ(Frame.PixelData[size_t(X)], 101) << "pixel " << X << " of the first row";
    EXPECT_EQ(BoundDifference(ComposedTimeline(*Original, RGB(0, 0, 0)),
                              ComposedTimeline(*Lossy, RGB(0, 0, 0)), LossyBound(120)),
              "");
}

// A checkerboard of two colours nearer than the bound but further than half of it: moved onto
// one colour, the pattern would become a flat band. It stays as it was, to its corners.
TEST(Lossy, KeepsDitherPatterns) {
    const int W = 32, H = 16, Level = 60;
    // Twelve steps of grey apart, within the 14 steps of level 60, beyond half of them.
    ASSERT_GT(LossyBound(Level), 48);
    ASSERT_LT(LossyBound(Level), 96);
    TGIFImage Image;
    Image.SetWidth(W);
    Image.SetHeight(H);
    SetGlobalColors(Image, {0x646464, 0x707070, 0x000000, 0xFFFFFF});
    FrameLayout Layout{0, 0, W, H, Bytes(size_t(W * H)), {}};
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Layout.Pixels[size_t(Y * W + X)] = uint8_t((X + Y) % 2);
    AddFrame(Image, Layout);
    std::unique_ptr<TGIFImage> Lossy = Optimized(Image, LossySteps, Level);
    const TGIFSubImage& Frame = *Lossy->FrameAt(0);
    ASSERT_EQ(Frame.PixelDataSize, W * H);
    const TGIFColorMap* Table = Lossy->GlobalTable();
    for (int i = 0; i < W * H; ++i)
        ASSERT_EQ(Table->Triples()[3 * Frame.PixelData[size_t(i)]],
                  (i / W + i % W) % 2 ? 0x70 : 0x64)
            << "pixel " << i;
}

// What a pixel may become: within the bound of its colour, by the weighted distance that
// counts an error in every channel as that error.
TEST(Lossy, DistanceAndBound) {
    struct Row {
        uint8_t A[3], B[3];
        int Bound;
        bool Within;
    } Rows[] = {
        {{10, 10, 10}, {14, 14, 14}, 16, true}, // 4 steps in each channel: 4 steps
        {{10, 10, 10}, {15, 15, 15}, 16, false},
        {{0, 0, 0}, {0, 6, 0}, 40, true},   // green counts 4/9: 6 * 2/3 = 4 steps
        {{0, 0, 0}, {0, 16, 0}, 40, false}, // 10.7 steps
        {{0, 0, 0}, {21, 0, 0}, 40, true},  // red counts 2/9: 21 * 0.47 = 9.9 steps
        {{0, 0, 0}, {22, 0, 0}, 40, false},
        {{200, 30, 30}, {200, 30, 30}, 0, true},
        {{200, 30, 30}, {200, 30, 31}, 0, false},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(WithinLossyBound(R.A, R.B, R.Bound), R.Within)
            << int(R.B[0]) << "," << int(R.B[1]) << "," << int(R.B[2]) << " bound " << R.Bound;
    EXPECT_EQ(LossyBound(0), 0);
    for (int Level = 1; Level <= MaxLossyLevel; ++Level)
        EXPECT_GE(LossyBound(Level), LossyBound(Level - 1)) << Level;
    EXPECT_GT(LossyBound(MaxLossyLevel), LossyBound(1));
}

} // namespace
