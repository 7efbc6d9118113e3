// The crop step: frames shrink to the pixels that change the screen, and go when they change
// nothing.
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"

#include "gif/document/TGIFAppExtension.h"

#include <algorithm>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;

const TOptimizeSteps Crop{osCropUnchanged};

int DelayOf(const TGIFSubImage* Frame) {
    return Frame->ControlExtension != nullptr ? Frame->ControlExtension->DelayHundredths() : -1;
}

Bytes PixelsOf(const TGIFSubImage* Frame) {
    return Bytes(Frame->PixelData.get(), Frame->PixelData.get() + Frame->PixelDataSize);
}

std::vector<TRect> BoundsOf(const TGIFImage& Image) {
    std::vector<TRect> Bounds;
    for (int i = 0; i < Image.FrameCount(); ++i)
        Bounds.push_back(Image.FrameAt(i)->FrameBounds());
    return Bounds;
}

// Optimizes a copy with the crop step alone, checks that it shows the same (the painter and
// the composer), and answers it.
// A painter's clock does not saturate: a row whose delays do compares through the composer
// only.
std::unique_ptr<TGIFImage> Cropped(TGIFImage& Image, const char* Name, bool Painter = true) {
    EXPECT_EQ(OptimizedDifference(Image, Crop), "") << Name;
    if (Painter) return ExpectSamePictures(Image, Crop);
    std::unique_ptr<TGIFImage> Optimized = CopyOf(Image);
    Optimized->OptimizeImage(Crop, rdNone, dkNearest, 8);
    return Optimized;
}

// A 4 x 2 screen with a full 256-entry global table (no frame can gain transparency): frame 0
// draws all of it; the frames after it are the row's.
struct CropRow {
    const char* Name;
    std::vector<FrameLayout> Frames;
    std::vector<TRect> Expected; // every frame's bounds afterwards
};

TEST(CropUnchanged, CropsOpaqueFramesToThePixelsThatChangeTheScreen) {
    const Bytes Still{1, 2, 3, 4, 5, 6, 7, 8};
    const CropRow Rows[] = {
        {"one pixel changes",
         {{0, 0, 4, 2, {1, 2, 3, 4, 5, 9, 7, 8}, {}, -1, 10}},
         {{0, 0, 4, 2}, {1, 1, 2, 2}}},
        {"two corners change",
         {{0, 0, 4, 2, {9, 2, 3, 4, 5, 6, 7, 9}, {}, -1, 10}},
         {{0, 0, 4, 2}, {0, 0, 4, 2}}},
        {"a smaller frame at an offset",
         {{1, 0, 3, 2, {2, 9, 4, 6, 7, 8}, {}, -1, 10}},
         {{0, 0, 4, 2}, {2, 0, 3, 1}}},
        // Frame 1 restores its area to the background: frame 2 must draw it again although
        // it repeats frame 0 there.
        {"the area of a restore to the background",
         {{1, 0, 2, 1, {9, 9}, {}, -1, 10, fdRestoreBackground},
          {0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 9}, {}, -1, 10}},
         {{0, 0, 4, 2}, {1, 0, 3, 1}, {1, 0, 4, 2}}},
        // Frame 1 restores the previous picture: frame 2 is drawn onto frame 0's pixels.
        {"beneath a restore to the previous picture",
         {{0, 0, 4, 2, Bytes(8, 9), {}, -1, 10, fdRestorePrevious},
          {0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 9, 8}, {}, -1, 10}},
         {{0, 0, 4, 2}, {0, 0, 4, 2}, {2, 1, 3, 2}}},
        // A frame with a restore to the previous picture is cropped all the same.
        {"a frame restoring to the previous picture",
         {{0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, fdRestorePrevious},
          {0, 0, 4, 2, {9, 2, 3, 4, 5, 6, 7, 8}, {}, -1, 10}},
         {{0, 0, 4, 2}, {1, 0, 2, 1}, {0, 0, 1, 1}}},
        // The next frame paints over every pixel the restore clears: the restore need reach
        // none of them, and the next frame is drawn onto what stays.
        {"a restore to the background that the next frame covers",
         {{0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, fdRestoreBackground},
          {0, 0, 4, 2, Still, {}, -1, 10}},
         {{0, 0, 4, 2}, {1, 0, 2, 1}, {1, 0, 2, 1}}},
        // Where the next frame leaves the backdrop showing (the last column), the restore must
        // still clear, and the next frame draws again what it cleared.
        {"a restore to the background that the next frame leaves showing",
         {{0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, fdRestoreBackground},
          {0, 0, 3, 2, {1, 2, 3, 5, 6, 7}, {}, -1, 10}},
         {{0, 0, 4, 2}, {1, 0, 4, 2}, {1, 0, 3, 2}}},
        {"the last frame restoring to the background stays whole",
         {{0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, fdRestoreBackground}},
         {{0, 0, 4, 2}, {0, 0, 4, 2}}},
        {"a frame of the undefined disposal 6 stays whole",
         {{0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, TFrameDisposal(6)},
          {0, 0, 4, 2, {1, 2, 3, 4, 5, 6, 7, 9}, {}, -1, 10}},
         {{0, 0, 4, 2}, {0, 0, 4, 2}, {3, 1, 4, 2}}},
    };
    for (const CropRow& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(256));
        AddFrame(Image, {0, 0, 4, 2, Still, {}, -1, 10});
        for (const FrameLayout& Layout : R.Frames)
            AddFrame(Image, Layout);
        std::unique_ptr<TGIFImage> Optimized = Cropped(Image, R.Name);
        EXPECT_EQ(BoundsOf(*Optimized), R.Expected) << R.Name;
    }
}

// A restore to the background that no pixel of the next frame's screen needs becomes a keep;
// one that leaves the backdrop showing somewhere stays.
TEST(CropUnchanged, KeepsInsteadOfRestoringWhatTheNextFrameCovers) {
    const Bytes Still{1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* Name;
        FrameLayout Next;
        TFrameDisposal Expected;
    } Rows[] = {
        {"covered", {0, 0, 4, 2, Still, {}, -1, 10}, fdKeep},
        {"backdrop in the last column",
         {0, 0, 3, 2, {1, 2, 3, 5, 6, 7}, {}, -1, 10},
         fdRestoreBackground},
    };
    for (const auto& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(256));
        AddFrame(Image, {0, 0, 4, 2, Still, {}, -1, 10});
        AddFrame(Image, {0, 0, 4, 2, {1, 9, 3, 4, 5, 6, 7, 8}, {}, -1, 10, fdRestoreBackground});
        AddFrame(Image, R.Next);
        std::unique_ptr<TGIFImage> Optimized = Cropped(Image, R.Name);
        EXPECT_EQ(Optimized->FrameAt(1)->ControlExtension->DisposalMethod(), R.Expected) << R.Name;
    }
}

// Hiding every repeated pixel can cost more than it saves: a frame whose colours repeat a
// pattern, of which scattered pixels changed, is stored smaller with the pattern left whole.
TEST(CropUnchanged, KeepsRepeatedColoursWhereTransparencyWouldCostMore) {
    constexpr int Width = 256, Height = 4, Count = Width * Height;
    Bytes Pattern(Count), Before(Count);
    uint32_t Random = 12345;
    int Changed = 0;
    for (int i = 0; i < Count; ++i) {
        Pattern[i] = uint8_t(1 + i % 7);
        // About one pixel in eight, at irregular places, differs beneath: the frame draws it.
        Random = Random * 1103515245 + 12345;
        const bool Differs = (Random >> 16) % 8 == 0;
        Changed += Differs;
        Before[i] = Differs ? uint8_t(9) : Pattern[i];
    }
    TGIFImage Image;
    SetGlobalColors(Image, GreyRamp(16));
    AddFrame(Image, {0, 0, Width, Height, Before, {}, -1, 10});
    AddFrame(Image, {0, 0, Width, Height, Pattern, {}, 0, 10});
    std::unique_ptr<TGIFImage> Optimized = Cropped(Image, "pattern");
    const Bytes Pixels = PixelsOf(Optimized->FrameAt(1));
    const int Opaque =
        int(std::count_if(Pixels.begin(), Pixels.end(), [](uint8_t P) { return P != 0; }));
    EXPECT_GT(Opaque, 2 * Changed);
}

// Pixels the screen has not shown before are drawn even when they match the backdrop: the
// backdrop is the viewer's.
TEST(CropUnchanged, DrawsPixelsNoFrameHasDrawnBefore) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green, White});
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {}, -1, 10});
    AddFrame(Image, {0, 0, 4, 1, {0, 1, 2, 2}, {}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = Cropped(Image, "never drawn");
    EXPECT_EQ(Optimized->FrameAt(1)->FrameBounds(), (TRect{2, 0, 4, 1}));
}

// With a transparent index, the pixels inside the kept rectangle that repeat the screen become
// transparent; the others keep their index.
TEST(CropUnchanged, HidesRepeatedPixelsOfTransparentFrames) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green, Blue, White});
    AddFrame(Image, {0, 0, 4, 2, {0, 1, 2, 0, 1, 2, 0, 1}, {}, -1, 10});
    // Blue at (1, 0), and red at (3, 1) over green, in a frame with transparent index 3;
    // (2, 1) repeats red at another index of a local table.
    AddFrame(Image, {0, 0, 4, 2, {0, 2, 2, 3, 1, 3, 4, 0}, {Red, Green, Blue, White, Red}, 3, 10});
    std::unique_ptr<TGIFImage> Optimized = Cropped(Image, "transparent");
    const TGIFSubImage* Frame = Optimized->FrameAt(1);
    EXPECT_EQ(Frame->FrameBounds(), (TRect{1, 0, 4, 2}));
    EXPECT_EQ(PixelsOf(Frame), (Bytes{2, 3, 3, 3, 3, 0}));
}

// A frame that changes nothing goes, and the frame before shows for both delays; unless the
// screen changed all the same, or the frame holds what a later pass starts from.
TEST(CropUnchanged, DropsFramesThatChangeNothing) {
    struct Row {
        const char* Name;
        TFrameDisposal BeforeDisposal;
        int BeforeDelay, Delay;
        bool Loop;
        int ExpectedFrames, ExpectedDelay;
    };
    const Row Rows[] = {
        {"after a kept frame", fdKeep, 20, 30, false, 3, 50},
        {"after a frame without a delay", fdUnspecified, 0, 30, false, 3, 40},
        {"delays saturate", fdKeep, 65000, 600, false, 3, 65535},
        // The screen shows the restore when the frame comes.
        {"after a restore to the background", fdRestoreBackground, 20, 30, false, 4, 20},
        {"after a restore to the previous picture", fdRestorePrevious, 20, 30, false, 4, 20},
        {"holding a loop extension", fdKeep, 20, 30, true, 4, 20},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(256));
        AddFrame(Image, {0, 0, 2, 1, {1, 2}, {}, -1, 10});
        AddFrame(Image, {1, 0, 1, 1, {1}, {}, -1, R.BeforeDelay, R.BeforeDisposal});
        TGIFSubImage* Same = AddFrame(Image, {0, 0, 2, 1, {1, 1}, {}, -1, R.Delay});
        // What a restore brings back: to the previous picture it repeats the screen, to the
        // background it draws again what the restore cleared.
        if (R.BeforeDisposal == fdRestoreBackground || R.BeforeDisposal == fdRestorePrevious)
            Same->PixelData[1] = 2;
        if (R.Loop) Same->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Same));
        AddFrame(Image, {0, 0, 1, 1, {7}, {}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = Cropped(Image, R.Name, R.ExpectedDelay < 65535);
        ASSERT_EQ(Optimized->FrameCount(), R.ExpectedFrames) << R.Name;
        EXPECT_EQ(DelayOf(Optimized->FrameAt(1)), R.ExpectedDelay) << R.Name;
        // A frame that stays although it changes nothing keeps one pixel: an empty frame
        // would end the pass.
        if (R.ExpectedFrames == 4) {
            EXPECT_EQ(Optimized->FrameAt(2)->PixelDataSize, 1) << R.Name;
        }
    }
}

TEST(CropUnchanged, KeepsTheFirstFrame) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    AddFrame(Image, {0, 0, 2, 1, {1, 1}, {}, 1, 10});
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {}, 1, 10});
    std::unique_ptr<TGIFImage> Optimized = Cropped(Image, "first frame");
    ASSERT_EQ(Optimized->FrameCount(), 2);
    EXPECT_EQ(Optimized->FrameAt(0)->PixelDataSize, 1);
}

// Pixels beyond the largest screen a file can state are never drawn.
TEST(CropUnchanged, CropsAwayWhatLiesBeyondTheScreen) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    AddFrame(Image, {65532, 0, 3, 1, {0, 0, 0}, {}, -1, 10});
    AddFrame(Image, {65533, 0, 4, 1, {1, 0, 1, 1}, {}, -1, 10});
    std::unique_ptr<TGIFImage> Loaded = ReloadedCopy(Image);
    ASSERT_EQ(Loaded->GetWidth(), 65535);
    EXPECT_EQ(OptimizedDifference(*Loaded, Crop), "");
    Loaded->OptimizeImage(Crop, rdNone, dkNearest, 8);
    EXPECT_EQ(Loaded->FrameAt(1)->FrameBounds(), (TRect{65533, 0, 65534, 1}));
}

// A first frame without any colour table cannot be composed (a painter fails there as well):
// the crop step then leaves the image as it is, and the other steps still run.
TEST(CropUnchanged, LeavesAnImageItCannotCompose) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 3, 1, {0, 0, 0}, {}, -1, 10});
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 1}, {Red, Green}, -1, 10});
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 0}, {Red, Green}, -1, 10});
    ASSERT_THROW(ComposedTimeline(Image, clWhite), GIFException);
    EXPECT_NO_THROW(Image.OptimizeImage(Crop, rdNone, dkNearest, 8));
    EXPECT_EQ(BoundsOf(Image), (std::vector<TRect>{{0, 0, 3, 1}, {0, 0, 3, 1}, {0, 0, 3, 1}}));
}

// A screen of width 0 shows nothing; the file still loads with a frame (found by the fuzz
// target).
TEST(CropUnchanged, LeavesAScreenWithoutPixels) {
    TMemoryStream File(Bytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x00, 0x00, 0x00, 0x00, 0x37, 0x68,
                             0x69, 0x00, 0x21, 0xFF, 0x0B, 0x59, 0x5A, 0x41, 0x31, 0x32, 0x37,
                             0x02, 0x09, 0x09, 0x00, 0x41, 0x02, 0x44, 0x01, 0x00});
    TGIFImage Image;
    Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    Image.LoadFromStream(File);
    ASSERT_EQ(Image.GetWidth() * Image.GetHeight(), 0);
    ASSERT_FALSE(Image.GetEmpty());
    EXPECT_EQ(OptimizedDifference(Image, Crop), "");
}

// The compositions hold about ten screen-sized pictures: beyond 4096 x 4096 pixels the step
// leaves the image as it is.
TEST(CropUnchanged, LeavesScreensBeyondItsLimit) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {}, -1, 10});
    AddFrame(Image, {0, 0, 2, 1, {0, 0}, {}, -1, 10});
    AddFrame(Image, {65533, 256, 2, 1, {0, 1}, {}, -1, 10});
    ASSERT_GT(int64_t(Image.GetWidth()) * Image.GetHeight(), int64_t(4096) * 4096);
    Image.OptimizeImage(Crop, rdNone, dkNearest, 8);
    EXPECT_EQ(BoundsOf(Image),
              (std::vector<TRect>{{0, 0, 2, 1}, {0, 0, 2, 1}, {65533, 256, 65535, 257}}));
}

// A transparent index beyond the frame's table cannot be written in pixels: hiding and the crop
// step leave such frames opaque (found by the fuzz target).
TEST(CropUnchanged, UsesNoTransparentIndexBeyondTheTable) {
    for (TOptimizeSteps Steps :
         {TOptimizeSteps{osCropUnchanged}, TOptimizeSteps{osHideUnchanged}}) {
        TGIFImage Image;
        SetGlobalColors(Image, {Red, Green});
        AddFrame(Image, {0, 0, 3, 1, {0, 0, 0}, {}, -1, 10});
        AddFrame(Image, {0, 0, 3, 1, {0, 1, 0}, {}, 255, 10, fdKeep});
        AddFrame(Image, {0, 0, 1, 1, {1}, {}, -1, 10});
        EXPECT_EQ(OptimizedDifference(Image, Steps), "") << int(Steps.Bits);
    }
}

// An image of one frame is painted as a still, not composed: the step leaves it (found by the
// fuzz target, with a frame holding two control extensions).
TEST(CropUnchanged, LeavesAnImageOfOneFrame) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    AddFrame(Image, {0, 0, 3, 1, {1, 0, 1}, {}, 1, 10});
    Image.OptimizeImage(Crop, rdNone, dkNearest, 8);
    EXPECT_EQ(BoundsOf(Image), (std::vector<TRect>{{0, 0, 3, 1}}));
}

// With the crop step the run counts one more step per frame.
TEST(CropUnchanged, ReportsItsProgressWithTheOtherSteps) {
    TGIFImage Image;
    SetGlobalColors(Image, GreyRamp(256));
    for (int f = 0; f < 4; ++f)
        AddFrame(Image, {0, 0, 2, 1, {uint8_t(f), 1}, {}, -1, 10});
    std::vector<int> Percents;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string&) {
        if (Stage == TProgressStage::psRunning) Percents.push_back(Percent);
    };
    Image.OptimizeImage({osTrimBorders, osHideUnchanged, osCleanup, osCompactTables,
                         osPaletteReduction, osCropUnchanged, osLocalTransparency},
                        rdNone, dkNearest, 8);
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    // The last report, after cleaning up, stands at 30 of 8 x 4 steps.
    EXPECT_EQ(Percents.back(), 94);
}

} // namespace
