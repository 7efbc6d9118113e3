// The local-table step: frames without room for a transparent index get one through an index
// they no longer show or a local table of the colours they still need, and a frame of few
// colours gets a short table; only when the file becomes smaller.
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"

#include <algorithm>
#include <random>

namespace {

const TOptimizeSteps Local{osLocalTransparency};
const TOptimizeSteps CropAndLocal{osCropUnchanged, osLocalTransparency};

constexpr int Side = 32;

// A background over a 256-entry grey global table that uses every entry.
Bytes FullBackground() {
    Bytes Pixels(Side * Side);
    for (int i = 0; i < Side * Side; ++i)
        Pixels[size_t(i)] = uint8_t((i % Side) * 7 + (i / Side) * 13);
    return Pixels;
}

// The background with a square of Size pixels at (At, At) drawn by Paint(x, y).
template <class F> Bytes WithSquare(Bytes Pixels, int At, int Size, F Paint) {
    for (int Y = At; Y < At + Size; ++Y)
        for (int X = At; X < At + Size; ++X)
            Pixels[size_t(Y * Side + X)] = uint8_t(Paint(X, Y));
    return Pixels;
}

std::vector<uint32_t> Greys(int Count, int Repeat) {
    std::vector<uint32_t> Colors;
    for (int i = 0; i < Count; ++i)
        Colors.push_back(uint32_t(i % Repeat) * 0x010101u);
    return Colors;
}

int64_t SavedSize(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Size();
}

// Frame 0 draws First on the global table, frame 1 is Second; what frame 1 looks like
// afterwards.
struct LocalRow {
    const char* Name;
    std::vector<uint32_t> Global;
    Bytes First;
    FrameLayout Second;
    int Transparent;  // frame 1's transparent index afterwards, -1 for none
    int LocalEntries; // its local table's entries afterwards
    bool PixelsKept;  // its pixels are as they were
};

TEST(LocalTransparency, GivesFramesRoomForTransparencyOnlyWhereItIsSound) {
    const Bytes Back = FullBackground();
    const auto Few = [](int X, int Y) { return 250 + (X + Y) % 3; };
    // 200 colours, none of them index 0.
    const auto Many = [](int X, int Y) { return 56 + ((Y % 16) * 16 + X % 16) % 200; };
    const Bytes Uniform(Side * Side, 200);
    // A local table of 256 entries repeating 64 greys, but for entry 255, grey 200; the upper
    // half draws every entry but the last, the lower half repeats the grey 200 beneath.
    std::vector<uint32_t> Repeated = Greys(256, 64);
    Repeated[255] = 0xC8C8C8;
    Bytes OnRepeated(Side * Side, 255);
    for (int i = 0; i < Side * Side / 2; ++i)
        OnRepeated[size_t(i)] = uint8_t(i % 255);
    // Every one of 256 greys drawn over a picture of index 0 (1 in the corner).
    Bytes Zeros(Side * Side, 0);
    Zeros[0] = 1;
    Bytes EveryGrey(Side * Side, 0);
    for (int i = 1; i < 256; ++i)
        EveryGrey[size_t(i)] = uint8_t(i);
    const Bytes Ramp128 = WithSquare(Back, 0, Side, [&](int X, int Y) {
        return std::min<int>(Back[size_t(Y * Side + X)], 127);
    });

    const LocalRow Rows[] = {
        // The square still needs 3 colours: 3 entries and a transparent one, 2-bit codes.
        {"few colours left: a short table with a transparent entry",
         GreyRamp(256),
         Back,
         {0, 0, Side, Side, WithSquare(Back, 8, 8, Few), {}, -1, 10},
         3,
         4,
         false},
        // A table of 200 colours would cost more than it saves: index 0, no longer drawn,
        // turns transparent in the global table.
        {"many colours left: an index the frame no longer shows",
         GreyRamp(256),
         Back,
         {0, 0, Side, Side, WithSquare(Back, 8, 16, Many), {}, -1, 10},
         0,
         0,
         false},
        // The pixels beyond the screen are never drawn: the many colours there need no entry.
        {"a frame partly beyond the screen",
         GreyRamp(256),
         Back,
         {Side / 2, Side / 2, Side, Side, WithSquare(Back, 0, Side / 2, Few), {}, -1, 10},
         3,
         4,
         false},
        // Every index of its local table is still drawn, but only 64 colours: 65 entries
        // replace 256, the last one transparent.
        {"a full local table of repeated colours is rebuilt",
         GreyRamp(256),
         Uniform,
         {0, 0, Side, Side, OnRepeated, Repeated, -1, 10},
         64,
         65,
         false},
        {"few colours and nothing to hide: a short table",
         GreyRamp(256),
         Uniform,
         {0, 0, Side, Side, WithSquare(Uniform, 0, Side, Few), {}, -1, 10},
         -1,
         3,
         false},
        // No table has room for the 256 colours still drawn and a transparent entry.
        {"every colour still drawn",
         GreyRamp(256),
         Zeros,
         {0, 0, Side, Side, EveryGrey, {}, -1, 10},
         -1,
         0,
         true},
        // Room in the table (a file holds tables of powers of two): the other steps give it
        // transparency.
        {"a table with room",
         GreyRamp(128),
         Ramp128,
         {0, 0, Side, Side, WithSquare(Ramp128, 8, 8, [](int, int) { return 100; }), {}, -1, 10},
         -1,
         0,
         true},
        // The restore clears the frame's whole area whatever it shows; left as it is.
        {"a restore to the background",
         GreyRamp(256),
         Back,
         {0, 0, Side, Side, WithSquare(Back, 8, 8, Few), {}, -1, 10, fdRestoreBackground},
         -1,
         0,
         true},
    };
    for (const LocalRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const auto Make = [&](TGIFImage& Image) {
            SetGlobalColors(Image, Row.Global);
            AddFrame(Image, {0, 0, Side, Side, Row.First, {}, -1, 10});
            AddFrame(Image, Row.Second);
            // A third frame shows what the second one left.
            AddFrame(Image, {0, 0, 1, 1, {Row.First[0]}, {}, -1, 10});
            Image.StoreScreenWidth(Side);
            Image.StoreScreenHeight(Side);
        };
        TGIFImage Original, Image;
        Make(Original);
        Make(Image);
        EXPECT_EQ(OptimizedDifference(Original, Local), "");
        // Read back, a file's screen grows to hold its frames: the frame beyond the screen is
        // only found in memory, so the image is optimized and composed there as well.
        TGIFImage* Optimized = &Image;
        Optimized->OptimizeImage(Local, rdNone, dkNearest, 8);
        for (const TColor Backdrop : {RGB(0, 0, 0), RGB(255, 255, 255)})
            EXPECT_EQ(TimelineDifference(ComposedTimeline(Original, Backdrop),
                                         ComposedTimeline(Image, Backdrop), Side),
                      "");
        const TGIFSubImage* Frame = Optimized->FrameAt(1);
        const int Transparent = Frame->UsesTransparency && Frame->ControlExtension != nullptr
                                    ? Frame->ControlExtension->TransparentIndex()
                                    : -1;
        EXPECT_EQ(Transparent, Row.Transparent);
        EXPECT_EQ(Frame->ColorTable->EntryCount,
                  Row.LocalEntries > 0 ? Row.LocalEntries : int(Row.Second.Colors.size()));
        const Bytes Pixels(Frame->PixelData.get(), Frame->PixelData.get() + Frame->PixelDataSize);
        EXPECT_EQ(Pixels == Row.Second.Pixels, Row.PixelsKept);
        // The first frame has nothing known beneath it.
        EXPECT_FALSE(Optimized->FrameAt(0)->UsesTransparency);
    }
}

// A frame on a global table of 4 entries holds index 128, which the file can store only while
// another frame has a table of 256 entries (found by optimize_fuzzer): that table keeps its size.
TEST(LocalTransparency, LeavesAnImageWithUndefinedIndicesAlone) {
    TGIFImage Image;
    SetGlobalColors(Image, GreyRamp(4));
    Bytes Few(Side * Side);
    for (int i = 0; i < Side * Side; ++i)
        Few[size_t(i)] = uint8_t(i % 3);
    AddFrame(Image, {0, 0, Side, Side, Few, Greys(256, 3), -1, 10});
    AddFrame(Image, {0, 0, 2, 1, {1, 128}, {}, -1, 10});
    EXPECT_EQ(OptimizedDifference(Image, Local), "");
    std::unique_ptr<TGIFImage> Optimized = ReloadedCopy(Image);
    Optimized->OptimizeImage(Local, rdNone, dkNearest, 8);
    EXPECT_EQ(Optimized->FrameAt(0)->ColorTable->EntryCount, 256);
    EXPECT_NO_THROW(SavedSize(*Optimized));
}

// An image of one frame is painted as a still, not composed: its frame gains no transparency,
// even for pixels beyond the screen, but a short table where it uses few colours.
TEST(LocalTransparency, GivesAStillAShortTableOnly) {
    const auto Few = [](int X, int Y) { return 250 + (X + Y) % 3; };
    for (const bool Beyond : {false, true}) {
        SCOPED_TRACE(Beyond ? "pixels beyond the screen" : "within the screen");
        const auto Make = [&](TGIFImage& Image) {
            SetGlobalColors(Image, GreyRamp(256));
            const Bytes Back = FullBackground();
            AddFrame(Image,
                     {0,
                      0,
                      Side,
                      Side,
                      Beyond ? WithSquare(Back, 0, Side / 2, Few) : WithSquare(Back, 0, Side, Few),
                      {},
                      -1,
                      10});
            Image.StoreScreenWidth(Beyond ? Side / 2 : Side);
            Image.StoreScreenHeight(Beyond ? Side / 2 : Side);
        };
        TGIFImage Original, Image;
        Make(Original);
        Make(Image);
        Image.OptimizeImage(Local, rdNone, dkNearest, 8);
        EXPECT_FALSE(Image.FrameAt(0)->UsesTransparency);
        EXPECT_EQ(Image.FrameAt(0)->ColorTable->EntryCount, Beyond ? 0 : 3);
        for (const TColor Backdrop : {RGB(0, 0, 0), RGB(255, 255, 255)})
            EXPECT_EQ(TimelineDifference(ComposedTimeline(Original, Backdrop),
                                         ComposedTimeline(Image, Backdrop), Side),
                      "");
    }
}

// Random animations over full tables, with every disposal and local tables of repeated
// colours: the step keeps the pictures and never makes the file larger.
TEST(LocalTransparency, RandomAnimationsShowTheSameAndNeverGrow) {
    std::mt19937 Random(14);
    const auto Below = [&](int N) { return int(Random() % uint32_t(N)); };
    int Shrunk = 0;
    for (int Case = 0; Case < 60; ++Case) {
        SCOPED_TRACE(Case);
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(256));
        const Bytes Back = FullBackground();
        AddFrame(Image, {0, 0, Side, Side, Back, {}, -1, 10});
        const int Frames = 2 + Below(5);
        for (int f = 0; f < Frames; ++f) {
            const int W = 1 + Below(Side), H = 1 + Below(Side);
            const int L = Below(Side - W + 1), T = Below(Side - H + 1);
            Bytes Pixels(size_t(W) * size_t(H));
            const int Colors = 1 + Below(8);
            for (int Y = 0; Y < H; ++Y)
                for (int X = 0; X < W; ++X)
                    Pixels[size_t(Y * W + X)] = Below(3) == 0
                                                    ? uint8_t(100 + Below(Colors))
                                                    : Back[size_t((T + Y) * Side + L + X)];
            const std::vector<uint32_t> Table = Below(4) == 0   ? GreyRamp(256)
                                                : Below(2) == 0 ? std::vector<uint32_t>{}
                                                                : Greys(256, 256);
            AddFrame(Image,
                     {L, T, W, H, Pixels, Table, -1, 5 + Below(10), TFrameDisposal(Below(4))});
        }
        EXPECT_EQ(OptimizedDifference(Image, CropAndLocal), "");
        std::unique_ptr<TGIFImage> Cropped = ReloadedCopy(Image);
        Cropped->OptimizeImage({osCropUnchanged}, rdNone, dkNearest, 8);
        std::unique_ptr<TGIFImage> Both = ReloadedCopy(Image);
        Both->OptimizeImage(CropAndLocal, rdNone, dkNearest, 8);
        const int64_t Before = SavedSize(*Cropped), After = SavedSize(*Both);
        EXPECT_LE(After, Before);
        Shrunk += After < Before;
    }
    EXPECT_GT(Shrunk, 0); // the animations give the step something to do
}

// A sprite moving over a still background on a full table: after cropping, transparency makes
// every frame but the first smaller again.
TEST(LocalTransparency, MovingSpriteShrinksBeyondCropping) {
    TGIFImage Image;
    SetGlobalColors(Image, GreyRamp(256));
    constexpr int Width = 120, Height = 68, Sprite = 14;
    Bytes Back(size_t(Width) * Height);
    for (int i = 0; i < Width * Height; ++i)
        Back[size_t(i)] = uint8_t((i % Width) * 2 + (i / Width) + (i * 7) % 5);
    for (int f = 0; f < 16; ++f) {
        Bytes Pixels = Back;
        for (int Y = 0; Y < Sprite; ++Y)
            for (int X = 0; X < Sprite; ++X)
                Pixels[size_t((10 + f * 2 + Y) * Width + 5 + f * 6 + X)] =
                    uint8_t(255 - (X ^ Y) % 9);
        AddFrame(Image, {0, 0, Width, Height, Pixels, {}, -1, 4});
    }
    EXPECT_EQ(OptimizedDifference(Image, AllOptimizeSteps), "");
    TOptimizeSteps WithoutLocal = AllOptimizeSteps;
    WithoutLocal.Exclude(osLocalTransparency);
    std::unique_ptr<TGIFImage> Cropped = ReloadedCopy(Image);
    Cropped->OptimizeImage(WithoutLocal, rdNone, dkNearest, 8);
    std::unique_ptr<TGIFImage> All = ReloadedCopy(Image);
    All->OptimizeImage(AllOptimizeSteps, rdNone, dkNearest, 8);
    ASSERT_EQ(All->FrameCount(), 16);
    for (int f = 1; f < 16; ++f)
        EXPECT_TRUE(All->FrameAt(f)->UsesTransparency) << f;
    EXPECT_LT(SavedSize(*All), SavedSize(*Cropped));
}

} // namespace
