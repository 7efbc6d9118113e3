// The merge step: consecutive frames that leave the same screen shown become one, whatever
// their disposal, with their times as the painter counts them added; only where the frames that
// follow are drawn onto the same picture as before.
#include "tests/reduction/OptimizerSupport.h"

#include "gif/document/TGIFAppExtension.h"

#include <functional>
#include <string>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;

const TOptimizeSteps Merge{osMergeFrames};

// On a 4 x 2 screen: Full covers it in red, A is a green square at (1, 0), B a blue pair at
// (0, 0), Nothing a transparent frame over all of it.
FrameLayout Full(int Delay, TFrameDisposal Disposal = fdKeep) {
    return {0, 0, 4, 2, Bytes(8, 0), {}, -1, Delay, Disposal};
}
FrameLayout A(int Delay, TFrameDisposal Disposal) {
    return {1, 0, 2, 2, Bytes(4, 1), {}, -1, Delay, Disposal};
}
FrameLayout B(int Delay, TFrameDisposal Disposal) {
    return {0, 0, 2, 1, Bytes(2, 2), {}, -1, Delay, Disposal};
}
FrameLayout Nothing(int Delay) {
    return {0, 0, 4, 2, Bytes(8, 3), {}, 3, Delay, fdKeep};
}

struct Kept {
    int Left, Delay;
    TFrameDisposal Disposal;
    friend bool operator==(const Kept&, const Kept&) = default;
};

std::ostream& operator<<(std::ostream& S, const Kept& K) {
    return S << "{left " << K.Left << ", delay " << K.Delay << ", disposal " << int(K.Disposal)
             << "}";
}

TEST(MergeFrames, KeepsOneFrameForEachScreenShown) {
    const auto Disposal = [](int Value) { return TFrameDisposal(Value); };
    struct Row {
        const char* Name;
        std::vector<FrameLayout> Frames;
        std::function<void(TGIFImage&)> Change; // after the frames are added
        std::vector<Kept> After;
    };
    const Row Rows[] = {
        // The next frame starts from the background after each, as after the one that stays.
        {"a cycle of disposal 2",
         {A(10, fdRestoreBackground), A(0, fdRestoreBackground), A(1, fdRestoreBackground),
          B(20, fdRestoreBackground), B(30, fdRestoreBackground), A(7, fdRestoreBackground)},
         nullptr,
         {{1, 23, fdRestoreBackground}, {0, 50, fdRestoreBackground}, {1, 7, fdRestoreBackground}}},
        {"the same screens kept",
         {Full(10), A(5, fdKeep), A(5, fdUnspecified), B(2, fdKeep), B(1, fdKeep)},
         nullptr,
         {{0, 10, fdKeep}, {1, 10, fdKeep}, {0, 6, fdKeep}}},
        {"a frame that draws nothing",
         {Full(10), Nothing(0), B(10, fdKeep)},
         nullptr,
         {{0, 20, fdKeep}, {0, 10, fdKeep}}},
        // The restore leaves the red screen, the keep its square: the frame that keeps its
        // square stays, drawn onto the red screen as before.
        {"a restore to the previous picture, then a keep",
         {Full(10), A(10, fdRestorePrevious), A(20, fdKeep), B(10, fdKeep)},
         nullptr,
         {{0, 10, fdKeep}, {1, 30, fdKeep}, {0, 10, fdKeep}}},
        // The painter draws nothing for undefined disposals.
        {"undefined disposals",
         {Full(10), A(10, Disposal(5)), A(10, Disposal(5)), B(10, fdKeep)},
         nullptr,
         {{0, 10, fdKeep}, {1, 10, Disposal(5)}, {1, 10, Disposal(5)}, {0, 10, fdKeep}}},
        // One frame would be painted as a still.
        {"one screen only",
         {Full(10), Full(10), Full(10)},
         nullptr,
         {{0, 10, fdKeep}, {0, 10, fdKeep}, {0, 10, fdKeep}}},
        // Only the first loop extension is read: the frame holding it stays, and so does the
        // first frame.
        {"a loop extension on the second frame",
         {A(10, fdRestoreBackground), A(10, fdRestoreBackground), B(10, fdRestoreBackground)},
         [](TGIFImage& Image) {
             TGIFSubImage* Second = Image.FrameAt(1);
             Second->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Second));
         },
         {{1, 10, fdRestoreBackground},
          {1, 10, fdRestoreBackground},
          {0, 10, fdRestoreBackground}}},
        {"a frame that waits for the user",
         {Full(10), Full(10), B(10, fdKeep)},
         [](TGIFImage& Image) {
             Image.FrameAt(1)->ControlExtension->ControlBlock.ControlFlags |= cfWaitForInput;
         },
         {{0, 10, fdKeep}, {0, 10, fdKeep}, {0, 10, fdKeep}}},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, {Red, Green, Blue, White});
        for (const FrameLayout& Frame : R.Frames)
            AddFrame(Image, Frame);
        if (R.Change) R.Change(Image);
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, Merge);
        std::vector<Kept> After;
        for (int i = 0; i < Optimized->FrameCount(); ++i) {
            const TGIFSubImage* Frame = Optimized->FrameAt(i);
            const TGIFGraphicControlExtension* Control = Frame->ControlExtension;
            After.push_back({Frame->Left(), Control != nullptr ? Control->DelayHundredths() : -1,
                             Control != nullptr ? Control->DisposalMethod() : fdUnspecified});
        }
        EXPECT_EQ(After, R.After) << R.Name;
    }
}

} // namespace
