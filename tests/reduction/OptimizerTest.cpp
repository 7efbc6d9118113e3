// OptimizeImage: its steps, what they may and may not change, its progress reports, and the
// optimization on store.
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"

#include "gif/document/TGIFAppExtension.h"

#include <random>
#include <string>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;

const TOptimizeSteps AllSteps = StoreOptimizeSteps;

// The -1 sets a frame without a control extension apart from one whose stored delay is 0.
int DelayOf(const TGIFSubImage* Frame) {
    return Frame->ControlExtension != nullptr ? Frame->ControlExtension->DelayHundredths() : -1;
}

// As with DelayOf, -1 means no control extension, which a test must not confuse with
// fdUnspecified, the disposal value 0.
int DisposalOf(const TGIFSubImage* Frame) {
    return Frame->ControlExtension != nullptr ? Frame->ControlExtension->DisposalMethod() : -1;
}

struct ProgressLog {
    struct Entry {
        TProgressStage Stage;
        int Percent;
        bool Redraw;
        std::string Message;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> Entries;
    // The handler holds a pointer to this log, so the log must neither move nor end while the
    // image can still report. Attaching replaces a handler set before.
    void Attach(TGIFImage& Image) {
        Image.OnProgress = [this](TObject*, TProgressStage Stage, uint8_t Percent, bool Redraw,
                                  const TRect&, const std::string& Message) {
            Entries.push_back({Stage, Percent, Redraw, Message});
        };
    }
};

std::ostream& operator<<(std::ostream& S, const ProgressLog::Entry& E) {
    return S << int(E.Stage) << " " << E.Percent << "% " << E.Redraw << " " << E.Message;
}

// Without frames no pixel uses the global table, so compacting would have emptied it. The call has
// to end before that and before the first report, which is why both entries remain and the log is
// empty.
TEST(OptimizeImage, LeavesAnImageWithoutFramesUntouchedAndSilent) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    ProgressLog Log;
    Log.Attach(Image);
    Image.OptimizeImage(TOptimizeSteps(0xFF), rdCustomPalette, dkNearest, 8);
    EXPECT_TRUE(Log.Entries.empty());
    EXPECT_EQ(Image.GlobalTable()->EntryCount, 2);
}

// The second frame repeats the first and has room for a transparent entry: it vanishes and
// the first frame shows for both delays.
TEST(OptimizeImage, RemovesAFrameThatRepeatsTheOneBefore) {
    struct Row {
        const char* Name;
        int FirstTransparent, FirstDelay; // -1: no control extension
        int ExpectedDelay;
    };
    // The expected delay is the sum of the two: 20 + 30 = 50. A missing or zero first delay counts
    // as 10, the time the painter shows such a frame, which gives 10 + 30 = 40.
    const Row Rows[] = {
        {"first frame transparent", 2, 20, 50},
        {"first frame opaque", -1, 20, 50},
        {"first frame without a control extension: shown for the default delay", -1, -1, 40},
        {"first frame with delay 0: shown for the default delay", -1, 0, 40},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        const bool Transparent = R.FirstTransparent >= 0;
        const Bytes Pixels = Transparent ? Bytes{0, 1, 2, 1, 0, 1} : Bytes{0, 1, 0, 1, 0, 1};
        AddFrame(Image, {0, 0, 3, 2, Pixels, {Red, Green, Blue}, R.FirstTransparent, R.FirstDelay});
        // In the first case index 2 is already transparent in both frames. In the second the
        // repeated frame has a table of two colours, which leaves index 2 free for a transparent
        // entry.
        if (Transparent)
            AddFrame(Image, {0, 0, 3, 2, Pixels, {Red, Green, Blue}, 2, 30});
        else
            AddFrame(Image, {0, 0, 3, 2, Pixels, {Red, Green}, -1, 30});
        // This blue pixel replaces a red one at (1, 1), so the end of the joined delay is visible
        // in the timeline. It is also the second of the two frames expected to remain.
        AddFrame(Image, {1, 1, 1, 1, {0}, {Blue}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, AllSteps);
        ASSERT_EQ(Optimized->FrameCount(), 2) << R.Name;
        EXPECT_EQ(DelayOf(Optimized->FrameAt(0)), R.ExpectedDelay) << R.Name;
    }
}

// 65000 + 600 is 65600, more than the 16-bit delay can hold. The sum has to stop at 65535;
// wrapping round would leave a delay of 64.
TEST(OptimizeImage, DelaysOfRemovedFramesSaturate) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 65000});
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 600});
    AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10});
    Image.OptimizeImage(AllSteps, rdNone, dkNearest, 8);
    ASSERT_EQ(Image.FrameCount(), 2);
    EXPECT_EQ(DelayOf(Image.FrameAt(0)), 65535);
}

// The order matters: the unused transparency has to be cleared first, because a control extension
// that still declares it carries something. After that, delay 0 with disposal 0 or 1 says no more
// than having no extension, while a delay or a real restore does.
TEST(OptimizeImage, UnusedTransparencyGoesAndThenTheNeedlessControlExtension) {
    struct Row {
        const char* Name;
        int Delay;
        TFrameDisposal Disposal;
        bool ExtensionStays;
    };
    const Row Rows[] = {
        {"delay 0, disposal 0", 0, fdUnspecified, false},
        {"delay 0, disposal 1", 0, fdKeep, false},
        {"a delay", 5, fdKeep, true},
        {"restore to background", 0, fdRestoreBackground, true},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        // Transparent index 2 is set, but no pixel has it.
        AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green, Blue}, 2, R.Delay, R.Disposal});
        // The second frame keeps this from being a single-frame image, where a delay alone does
        // not save the extension. It covers only x 0 of the two pixels, so the restore in the last
        // row is still needed and its extension stays.
        AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10});
        Image.OptimizeImage({osCleanup}, rdNone, dkNearest, 8);
        TGIFSubImage* First = Image.FrameAt(0);
        EXPECT_FALSE(First->UsesTransparency) << R.Name;
        EXPECT_EQ(First->ControlExtension != nullptr, R.ExtensionStays) << R.Name;
    }
}

// With one frame nothing follows, so its delay of 100 and its restore to the background have no
// effect on the picture. Only transparency, which changes what is drawn, or the wait for user
// input keeps the control extension.
TEST(OptimizeImage, SingleFrameLosesWhatCarriesNoPicture) {
    struct Row {
        const char* Name;
        int Transparent;
        uint8_t ExtraFlags;
        bool ControlStays;
    };
    const Row Rows[] = {
        {"opaque", -1, 0, false},
        {"transparent", 1, 0, true},
        {"waits for user input", -1, cfWaitForInput, true},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        TGIFSubImage* Frame = AddFrame(
            Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, R.Transparent, 100, fdRestoreBackground});
        // FrameLayout has no field for this flag, so it is set in the control block itself. The
        // extension is there in each row because AddFrame was given a delay and a disposal.
        Frame->ControlExtension->ControlBlock.ControlFlags |= R.ExtraFlags;
        auto* Loop = new TGIFAppExtNSLoop(Frame);
        // The loop goes in front of the control extension, the comment and text after it. The list
        // then holds four entries, and only the control extension may be left.
        Frame->ExtensionList->Entries.Insert(0, Loop);
        Frame->ExtensionList->Append(new TGIFCommentExtension(Frame));
        Frame->ExtensionList->Append(new TGIFTextExtension(Frame));
        Image.OptimizeImage(AllSteps, rdNone, dkNearest, 8);
        ASSERT_EQ(Image.FrameCount(), 1) << R.Name;
        // Frame can still be used here because the image is optimized in place and its only frame
        // stays, as the count above asserts.
        EXPECT_EQ(Frame->ExtensionList->ItemCount(), R.ControlStays ? 1 : 0) << R.Name;
        EXPECT_EQ(Frame->ControlExtension != nullptr, R.ControlStays) << R.Name;
    }
}

// A frame whose list holds a second control extension keeps its first: read again, the file
// would give the frame the second one, with its transparency (found by the optimizer's fuzz
// target).
TEST(OptimizeImage, KeepsAControlExtensionThatASecondWouldReplace) {
    TGIFImage Image;
    // The explicit delay 0 makes AddFrame create a control extension that says nothing, just what
    // cleanup would drop if it stood alone. The second one makes index 1 transparent.
    TGIFSubImage* Frame = AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 0});
    auto* Second = new TGIFGraphicControlExtension(Frame);
    Second->SetHasTransparency(true);
    Second->SetTransparentIndex(1);
    Frame->ExtensionList->Append(Second);
    // The case depends on the frame still using its first extension after the append. If the
    // second had taken over, index 1 would already be transparent before optimizing and nothing
    // would be tested.
    ASSERT_NE(Frame->ControlExtension, Second);
    AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osCleanup});
    EXPECT_EQ(Optimized->FrameAt(0)->ExtensionList->ItemCount(), 2);
    EXPECT_EQ(OptimizedDifference(Image, {osCleanup}), "");
}

// The first frame ends with its loop and its control extension, two entries. The second loses its
// loop, since an earlier one exists, and the unknown application extension; its control extension
// stays because of the delay of 10.
TEST(OptimizeImage, AnimationKeepsItsLoopOnTheFirstFrameOnly) {
    TGIFImage Image;
    TGIFSubImage* First = AddFrame(Image, {0, 0, 1, 1, {0}, {Red}, -1, 10});
    TGIFSubImage* Second = AddFrame(Image, {0, 0, 1, 1, {0}, {Green}, -1, 10});
    First->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(First));
    Second->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Second));
    Second->ExtensionList->Append(new TGIFUnknownAppExtension(Second));
    Image.OptimizeImage({osCleanup}, rdNone, dkNearest, 8);
    ASSERT_EQ(Image.FrameCount(), 2);
    EXPECT_EQ(First->ExtensionList->ItemCount(), 2);
    EXPECT_NE(dynamic_cast<TGIFAppExtNSLoop*>(First->ExtensionList->ExtensionAt(0)), nullptr);
    EXPECT_EQ(Second->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Second->ExtensionList->ExtensionAt(0), Second->ControlExtension);
}

// The painter reads the first loop extension where the pass meets it and starts the next
// passes at that frame; only the ones after it are never read.
TEST(OptimizeImage, KeepsTheFirstLoopExtensionWhereverItIs) {
    TGIFImage Image;
    TGIFSubImage* First = AddFrame(Image, {0, 0, 1, 1, {0}, {Red}, -1, 10});
    TGIFSubImage* Second = AddFrame(Image, {0, 0, 1, 1, {0}, {Green}, -1, 10});
    TGIFSubImage* Third = AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10});
    // Both loops go in front of the control extension, so the second frame starts with three
    // entries and keeps two: the first loop and the control extension. The third frame's loop
    // comes later in the pass and goes, which leaves one entry there.
    Second->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Second));
    Second->ExtensionList->Entries.Insert(1, new TGIFAppExtNSLoop(Second));
    Third->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Third));
    Image.OptimizeImage({osCleanup}, rdNone, dkNearest, 8);
    EXPECT_EQ(First->ExtensionList->ItemCount(), 1);
    ASSERT_EQ(Second->ExtensionList->ItemCount(), 2);
    EXPECT_NE(dynamic_cast<TGIFAppExtNSLoop*>(Second->ExtensionList->ExtensionAt(0)), nullptr);
    EXPECT_EQ(Second->ExtensionList->ExtensionAt(1), Second->ControlExtension);
    EXPECT_EQ(Third->ExtensionList->ItemCount(), 1);
}

// A restore before an opaque frame is only needless when that frame covers all of the
// restored area and leaves it covered.
TEST(OptimizeImage, DropsADisposalOnlyWhenTheNextFrameCoversItForGood) {
    // Next is a rectangle with exclusive right and bottom edges, unlike the width and height that
    // AddFrame takes. {1, 0, 2, 2} is therefore one pixel wide here, while the frame added at 1, 0
    // with size 2, 2 covers x 1 and 2. Expected is the disposal of that frame, index 1.
    struct Row {
        const char* Name;
        TFrameDisposal Disposal;
        TRect Next;
        TFrameDisposal NextDisposal;
        int NextTransparent;
        int Expected;
    };
    const Row Rows[] = {
        {"covered", fdRestoreBackground, {0, 0, 4, 2}, fdKeep, -1, fdUnspecified},
        {"covered, restore previous", fdRestorePrevious, {0, 0, 4, 2}, fdKeep, -1, fdUnspecified},
        {"covered by a frame that restores to the background",
         fdRestoreBackground,
         {0, 0, 4, 2},
         fdRestoreBackground,
         -1,
         fdUnspecified},
        // The restore would have cleared the rest of frame i's area.
        {"next frame lies inside",
         fdRestoreBackground,
         {1, 0, 2, 2},
         fdKeep,
         -1,
         fdRestoreBackground},
        // Frame i + 1 is taken away again: what lay beneath it shows afterwards.
        {"covered by a frame restoring to the previous",
         fdRestoreBackground,
         {0, 0, 4, 2},
         fdRestorePrevious,
         -1,
         fdRestoreBackground},
        {"covered by a transparent frame",
         fdRestoreBackground,
         {0, 0, 4, 2},
         fdKeep,
         1,
         fdRestoreBackground},
        {"no overlap", fdRestoreBackground, {4, 0, 5, 2}, fdKeep, -1, fdRestoreBackground},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        // The green base fills the whole screen, so a restore that is wrongly dropped leaves red
        // where the timeline of the original shows something else.
        AddFrame(Image, {0, 0, 5, 2, Bytes(10, 0), {Green}, -1, 10});
        AddFrame(Image, {1, 0, 2, 2, Bytes(4, 0), {Red}, -1, 10, R.Disposal});
        const int W = R.Next.Width(), H = R.Next.Height();
        // A transparent frame shows what lies beneath at x 1.
        Bytes Pixels(size_t(W * H), 0);
        if (R.NextTransparent >= 0) Pixels[1] = uint8_t(R.NextTransparent);
        AddFrame(Image, {R.Next.Left,
                         R.Next.Top,
                         W,
                         H,
                         Pixels,
                         {Blue, White},
                         R.NextTransparent,
                         10,
                         R.NextDisposal});
        // The last frame lies outside the area of frame 1. Its picture shows what is left there
        // once the next frame's own disposal has been carried out, which is where a restore
        // dropped too eagerly would be seen.
        AddFrame(Image, {4, 1, 1, 1, {0}, {Red}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osCleanup});
        EXPECT_EQ(DisposalOf(Optimized->FrameAt(1)), R.Expected) << R.Name;
    }
}

// The painter draws nothing for a restore to the previous picture that follows one of the
// undefined disposal values; disposal 0 would make that frame appear.
TEST(OptimizeImage, KeepsARestoreThatIsNotDrawn) {
    // Expected is the disposal of frame 2. The opaque last frame covers that frame's single pixel
    // and stays, so by coverage alone the restore would be needless in each row; only the disposal
    // of the frame before it makes the difference.
    struct Row {
        const char* Name;
        TFrameDisposal Before;
        int Expected;
    };
    const Row Rows[] = {
        {"after disposal 1", fdKeep, fdUnspecified},
        {"after disposal 4", TFrameDisposal(4), fdRestorePrevious},
        {"after disposal 7", TFrameDisposal(7), fdRestorePrevious},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Green}, -1, 10});
        AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Blue}, -1, 10, R.Before});
        AddFrame(Image, {0, 0, 1, 1, {0}, {Red}, -1, 10, fdRestorePrevious});
        AddFrame(Image, {0, 0, 2, 1, {0, 0}, {White}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osCleanup});
        EXPECT_EQ(DisposalOf(Optimized->FrameAt(2)), R.Expected) << R.Name;
    }
}

// Restoring to the background clears the frame's whole area, whatever its pixels.
TEST(OptimizeImage, TrimmingLeavesFramesThatRestoreToTheBackground) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 4, 1, Bytes(4, 0), {Blue}, -1, 10});
    // Draws nothing, then clears x 0 to 1.
    AddFrame(Image, {0, 0, 2, 1, {1, 1}, {Red, Green}, 1, 10, fdRestoreBackground});
    // Draws red at x 1, then clears x 0 to 3.
    AddFrame(Image, {0, 0, 4, 1, {1, 0, 1, 1}, {Red, Green}, 1, 10, fdRestoreBackground});
    // This picture shows what frame 2 cleared. Were frame 2 trimmed to the one pixel it draws, x
    // 1, only that pixel would be cleared, and the blue of frame 0 would remain at x 2.
    AddFrame(Image, {3, 0, 1, 1, {0}, {Green}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osTrimBorders});
    ASSERT_EQ(Optimized->FrameCount(), 4);
    EXPECT_EQ(Optimized->FrameAt(1)->Width(), 2);
    EXPECT_EQ(Optimized->FrameAt(2)->Width(), 4);
}

// A frame that shows nothing goes only where the screen shows the same without it: after a
// restore the screen changes when that frame comes, and an empty frame would end the pass.
TEST(OptimizeImage, RemovesAnInvisibleFrameOnlyAfterAFrameThatStays) {
    // Before is the disposal of the frame ahead of the invisible one, and Loop puts a loop
    // extension into the invisible one itself. Four frames go in, so three remain when it is
    // removed.
    struct Row {
        const char* Name;
        TFrameDisposal Before;
        bool Loop;
        bool Removed;
    };
    const Row Rows[] = {
        {"after disposal 0", fdUnspecified, false, true},
        {"after disposal 1", fdKeep, false, true},
        {"after a restore to the background", fdRestoreBackground, false, false},
        {"after a restore to the previous picture", fdRestorePrevious, false, false},
        {"after the undefined disposal 4", TFrameDisposal(4), false, false},
        // The loop extension is read where the pass meets it.
        {"holding a loop extension", fdKeep, true, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrame(Image, {0, 0, 3, 1, Bytes(3, 0), {Blue}, -1, 10});
        AddFrame(Image, {1, 0, 1, 1, {0}, {Red}, -1, 10, R.Before});
        TGIFSubImage* Invisible = AddFrame(Image, {0, 0, 3, 1, Bytes(3, 1), {Red, Green}, 1, 15});
        if (R.Loop) Invisible->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Invisible));
        AddFrame(Image, {2, 0, 1, 1, {0}, {Green}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osTrimBorders});
        EXPECT_EQ(Optimized->FrameCount(), R.Removed ? 3 : 4) << R.Name;
        // Index 2 is the last frame after a removal and otherwise the invisible frame. The latter
        // must not be trimmed down to its drawn pixels, of which it has none, because an empty
        // frame would end the pass.
        EXPECT_FALSE(Optimized->FrameAt(2)->IsEmpty()) << R.Name;
        EXPECT_EQ(OptimizedDifference(Image, {osTrimBorders}), "") << R.Name;
    }
}

// Frame 1 draws green at x 1 only, so its bounds shrink to the rectangle from 1, 0 to 2, 1. Frame
// 2 draws nothing and follows a kept frame, so it goes although it restores to the previous
// picture, and its delay passes to frame 1: 10 + 7 = 17.
TEST(OptimizeImage, TrimsAndRemovesOtherTransparentFrames) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 4, 1, Bytes(4, 0), {Red}, -1, 10});
    AddFrame(Image, {0, 0, 4, 1, {1, 0, 1, 1}, {Green, Red}, 1, 10, fdKeep});
    AddFrame(Image, {0, 0, 4, 1, {1, 1, 1, 1}, {Green, Red}, 1, 7, fdRestorePrevious});
    AddFrame(Image, {3, 0, 1, 1, {0}, {Blue}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osTrimBorders});
    ASSERT_EQ(Optimized->FrameCount(), 3);
    EXPECT_EQ(Optimized->FrameAt(1)->FrameBounds(), (TRect{1, 0, 2, 1}));
    EXPECT_EQ(DelayOf(Optimized->FrameAt(1)), 17);
}

// The first frame holds the loop extension, and while it shows the background the animation
// has begun.
TEST(OptimizeImage, KeepsAFirstFrameThatShowsNothing) {
    // Both pixels of the first frame are transparent, so the backdrop shows for its delay of 50
    // hundredths. Without the frame, red would come 500 ms too early, and the loop extension would
    // be lost with it.
    TGIFImage Image;
    TGIFSubImage* First = AddFrame(Image, {0, 0, 2, 1, {1, 1}, {Red, Green}, 1, 50});
    First->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(First));
    AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Red}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, AllSteps);
    ASSERT_EQ(Optimized->FrameCount(), 2);
    EXPECT_NE(dynamic_cast<TGIFAppExtNSLoop*>(Optimized->FrameAt(0)->ExtensionList->ExtensionAt(0)),
              nullptr);
}

// Frames that restore to the previous picture are passed over when looking for what lies
// beneath; frame 0 serves when all frames between restore.
TEST(OptimizeImage, HidesAgainstTheNearestFrameThatStays) {
    // Between lists the disposals of the blue frames placed between the first and the last. Hidden
    // tells whether the last frame's second pixel may become transparent.
    struct Row {
        const char* Name;
        std::vector<TFrameDisposal> Between;
        bool Hidden;
    };
    const Row Rows[] = {
        {"one restoring frame between", {fdRestorePrevious}, true},
        {"two restoring frames between", {fdRestorePrevious, fdRestorePrevious}, true},
        {"a restore to the background between", {fdRestoreBackground}, false},
        {"a kept frame between", {fdKeep}, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 10});
        for (TFrameDisposal D : R.Between)
            AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Blue}, -1, 10, D});
        // The last frame shows white, then green; frame 0 shows red, then green. Only the second
        // pixel can match, and only if frame 0 is what lies beneath: a kept blue frame differs,
        // and a cleared area has no pixel to match.
        TGIFSubImage* Last = AddFrame(Image, {0, 0, 2, 1, {1, 0}, {Green, White}, -1, 10});
        std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osHideUnchanged});
        const TGIFSubImage* Hidden = Optimized->FrameAt(Optimized->FrameCount() - 1);
        // The last frame has two colours, so the transparent entry added to it gets index 2, and a
        // hidden pixel holds that index.
        EXPECT_EQ(Hidden->PixelData[1] == 2, R.Hidden) << R.Name;
        EXPECT_EQ(Last->PixelData[1], 0) << R.Name; // the original is untouched
    }
}

TEST(OptimizeImage, RefusesACustomPaletteOnlyWithoutCleanup) {
    // The refusal needs three things together: palette reduction asked for, the custom palette as
    // method, and no cleanup step. Each row that passes changes one of them.
    struct Row {
        const char* Name;
        TOptimizeSteps Steps;
        TReductionMethod Reduction;
        bool Fails;
    };
    const Row Rows[] = {
        {"reduction without cleanup", {osPaletteReduction}, rdCustomPalette, true},
        {"reduction with cleanup", {osPaletteReduction, osCleanup}, rdCustomPalette, false},
        {"another method", {osPaletteReduction}, rdWebCube, false},
        {"no reduction asked", {osTrimBorders}, rdCustomPalette, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrame(Image, {0, 0, 1, 1, {0}, {Red}});
        // Raised stays empty when nothing is thrown, so one comparison covers both outcomes. An
        // exception of another type is not caught here and fails the test.
        std::string Raised;
        try {
            Image.OptimizeImage(R.Steps, R.Reduction, dkNearest, 8);
        } catch (const GIFException& E) {
            Raised = E.what();
        }
        EXPECT_EQ(Raised, R.Fails ? "Invalid reduction method" : "") << R.Name;
    }
}

TEST(OptimizeImage, ReportsItsProgress) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 10});
    AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Red, Blue}, -1, 10});
    ProgressLog Log;
    Log.Attach(Image);
    Image.OptimizeImage({osCompactTables, osHideUnchanged}, rdNone, dkNearest, 8);
    using E = ProgressLog::Entry;
    // The percentages are rounded to the nearest whole number: 1 of 12 is 8.3, given as 8; 2 of 12
    // is 16.7, given as 17; 7 of 12 is 58.3, given as 58. Skipped steps move the count on without
    // a report, hence the jump from 17 to 58.
    const std::string M = "Optimizing...";
    // 12 steps in all: two tables compacted (1, 2), cleanup skipped (6), one frame hidden
    // against the one before (7), trimming and the rest skipped.
    EXPECT_EQ(Log.Entries, (std::vector<E>{{TProgressStage::psStarting, 0, false, M},
                                           {TProgressStage::psRunning, 8, false, M},
                                           {TProgressStage::psRunning, 17, false, M},
                                           {TProgressStage::psRunning, 58, false, M},
                                           {TProgressStage::psEnding, 100, false, M}}));
}

// The steps of a store count as a store always has: 6 counts a frame whatever the steps, each
// frame counted as a pass visits it, a skipped pass counting its frames all the same but the
// compaction. A later step adds its frames only when selected.
TEST(OptimizeImage, CountsItsProgressAsAStoreDoes) {
    struct Row {
        const char* Name;
        TOptimizeSteps Steps;
        std::vector<int> Percents;
    };
    // Of 6 x 3 counts (7 x 3 with the crop step).
    const Row Rows[] = {
        // Cleanup and hiding skipped (9), trimming reports frame 2 (10).
        {"trimming alone", {osTrimBorders}, {56}},
        // Compaction (3), frame 2's unused transparency (6), frames 2 and 1 hidden (9, 10),
        // then trimmed (11, 12; frame 2 goes), the cleanup at the end (15: the two frames
        // left count 2 in the eighth share).
        {"a store", StoreOptimizeSteps, {33, 50, 56, 61, 67, 83}},
        // Cleanup and hiding skipped (9), frames 0 to 2 cropped (10 to 12).
        {"cropping alone", {osCropUnchanged}, {48, 52, 57}},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        SetGlobalColors(Image, {Red, Green, Blue});
        AddFrame(Image, {0, 0, 2, 1, {0, 1}, {}});
        AddFrame(Image, {0, 0, 2, 1, {0, 0}, {}});
        AddFrame(Image, {0, 0, 2, 1, {0, 0}, {}, 2, 10});
        std::vector<int> Percents;
        Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                               const std::string&) {
            if (Stage == TProgressStage::psRunning) Percents.push_back(Percent);
        };
        Image.OptimizeImage(R.Steps, rdNone, dkNearest, 8);
        EXPECT_EQ(Percents, R.Percents) << R.Name;
    }
}

// A listener that got psStarting must also get psEnding when the call throws. The closing report
// says 0 percent, not 100, because the method is refused before a step is done.
TEST(OptimizeImage, EndsItsProgressAlsoWhenItFails) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 1, 1, {0}, {Red}});
    ProgressLog Log;
    Log.Attach(Image);
    EXPECT_THROW(Image.OptimizeImage({osPaletteReduction}, rdCustomPalette, dkNearest, 8),
                 GIFException);
    ASSERT_FALSE(Log.Entries.empty());
    EXPECT_EQ(Log.Entries.front().Stage, TProgressStage::psStarting);
    EXPECT_EQ(Log.Entries.back(),
              (ProgressLog::Entry{TProgressStage::psEnding, 0, false, "Optimizing..."}));
}

TEST(OptimizeImage, StopsThePaintersFirst) {
    TGIFImage Image;
    AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 10});
    AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Red, Green}, -1, 10});
    TBitmap Screen;
    Screen.SetSize(2, 1);
    TGIFPainter* Painter =
        Image.LaunchPainter(nullptr, Screen.Canvas(), {0, 0, 2, 1}, DefaultPaintOptions);
    ASSERT_NE(Painter, nullptr);
    Painter->Start();
    // The -1 tells a handler that never ran from one that found no painters, so the test cannot
    // pass without a psStarting report.
    int PaintersSeen = -1;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                           const std::string&) {
        if (Stage != TProgressStage::psStarting) return;
        // The count is taken at the first report, before the steps work on the frames that a
        // running painter would be reading. The list stays locked only while it is counted.
        PaintersSeen = Image.PainterList.LockList()->Count();
        Image.PainterList.UnlockList();
    };
    Image.OptimizeImage(AllSteps, rdNone, dkNearest, 8);
    EXPECT_EQ(PaintersSeen, 0);
}

// The first frame uses the global table at indices 2 and 0, so two of its four entries stay. The
// second frame's pixels index its own table and do not count for the global one; they use index 1
// alone, so one entry of three is left there.
TEST(OptimizeImage, CompactsTheTablesByUse) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green, Blue, White});
    AddFrame(Image, {0, 0, 3, 1, {2, 2, 0}, {}, -1, 10});
    AddFrame(Image, {0, 0, 3, 1, {1, 1, 1}, {White, Blue, Red}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osCompactTables});
    EXPECT_EQ(Optimized->GlobalTable()->EntryCount, 2);
    EXPECT_EQ(Optimized->FrameAt(1)->ColorTable->EntryCount, 1);
}

// A frame of a damaged file may hold an index beyond its table: it is written while the deepest
// table of the image allows it, so compacting another table must not make the image unwritable
// (found by the optimizer's fuzz target).
TEST(OptimizeImage, LeavesTheTablesOfAnImageWithUndefinedIndices) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    // Index 2 lies beyond the two global entries. The four-entry table of the next frame needs two
    // bits per index, which reach 3, so the value can be written; cut down to the one colour in
    // use, that table would take this room away.
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 2}, {}, -1, 10});
    AddFrame(Image, {0, 0, 2, 1, {0, 0}, {Red, Green, Blue, White}, -1, 10});
    std::unique_ptr<TGIFImage> Optimized = ExpectSamePictures(Image, {osCompactTables});
    EXPECT_EQ(Optimized->FrameAt(1)->ColorTable->EntryCount, 4);
    EXPECT_EQ(OptimizedDifference(Image, {osCompactTables}), "");
}

// For the same reason no step removes a frame of such an image: its table may be the deepest.
TEST(OptimizeImage, RemovesNoFrameOfAnImageWithUndefinedIndices) {
    for (TOptimizeSteps Steps : {TOptimizeSteps{osTrimBorders}, TOptimizeSteps{osCropUnchanged}}) {
        TGIFImage Image;
        SetGlobalColors(Image, {Red, Green});
        AddFrame(Image, {0, 0, 3, 1, {0, 1, 2}, {}, -1, 10});
        // Shows nothing new: trimming and the crop step would remove it.
        AddFrame(Image, {0, 0, 2, 1, {3, 3}, {Red, Green, Blue, White}, 3, 10});
        EXPECT_EQ(OptimizedDifference(Image, Steps), "") << int(Steps.Bits);
        std::unique_ptr<TGIFImage> Optimized = CopyOf(Image);
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        // The second frame draws only its transparent index 3, yet it has to stay with its four
        // entries, because they are what lets index 2 of the first frame be written.
        EXPECT_EQ(Optimized->FrameCount(), 2) << int(Steps.Bits);
    }
}

// Trimming may take a frame's undefined indices away with its border: the frames before it may
// then go, as in an image that never held any.
TEST(OptimizeImage, RemovesFramesOnceTrimmingTookTheUndefinedIndicesAway) {
    TGIFImage Image;
    SetGlobalColors(Image, {Red, Green});
    // The deepest table: the frames on the global one are written with two bits.
    AddFrame(Image, {0, 0, 3, 1, {0, 1, 0}, {Red, Green, Blue, White}, -1, 10});
    AddFrame(Image, {0, 0, 3, 1, {1, 1, 1}, {}, 1, 10}); // shows nothing
    // Its transparent index lies beyond the global table, and only its border holds it.
    AddFrame(Image, {0, 0, 3, 1, {3, 1, 3}, {}, 3, 10});
    EXPECT_EQ(OptimizedDifference(Image, {osTrimBorders}), "");
    std::unique_ptr<TGIFImage> Optimized = CopyOf(Image);
    Optimized->OptimizeImage({osTrimBorders}, rdNone, dkNearest, 8);
    ASSERT_EQ(Optimized->FrameCount(), 2);
    EXPECT_EQ(Optimized->FrameAt(1)->Width(), 1);
}

TEST(OptimizeImage, OnStoreWritesTheOptimizedImage) {
    // Both images come from the same recipe, so a difference in the bytes can only stem from how
    // they were optimized. The second frame repeats the first, and the comment extension gives
    // cleanup something to drop.
    auto MakeImage = [](TGIFImage& Image) {
        AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, 1, 10});
        AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, 1, 10});
        Image.FrameAt(0)->ExtensionList->Append(new TGIFCommentExtension(Image.FrameAt(0)));
    };
    TGIFImage Expected;
    MakeImage(Expected);
    // The reference is optimized by an explicit call and saved before OptimizeOnStore is switched
    // on below, so the setting has no part in its bytes.
    Expected.OptimizeImage(TOptimizeSteps(0x1F), rdNone, dkNearest, 8);
    TMemoryStream ExpectedBytes;
    Expected.SaveToStream(ExpectedBytes);

    TGIFImage Image;
    MakeImage(Image);
    // The setting is global, so the destructor switches it off however the test ends. Left on, it
    // would make later tests store optimized images, including the copies that CopyOf makes by
    // saving.
    struct TSetting {
        TSetting() { OptimizeOnStore = true; }
        ~TSetting() { OptimizeOnStore = false; }
    } Setting;
    TMemoryStream Stored;
    Image.WriteData(Stored);
    EXPECT_EQ(Image.FrameCount(), 1); // the image itself is optimized
    EXPECT_EQ(Stored.Bytes(), ExpectedBytes.Bytes());
}

} // namespace

// Where the optimizer chose the lookahead encoder it keeps the codes it measured for the next
// write: that write gives the bytes a fresh encoding gives, and pixels changed since are
// encoded afresh, never written from the kept codes.
TEST(OptimizeImage, KeptLookaheadCodesStandOnlyForThePixelsTheyWereMadeOf) {
    const auto Saved = [](TGIFImage& Image) {
        TMemoryStream Stream;
        Image.SaveToStream(Stream);
        const uint8_t* Data = static_cast<const uint8_t*>(Stream.Memory());
        return Bytes(Data, Data + Stream.Size());
    };
    int Chosen = 0;
    for (uint32_t Seed = 1; Seed <= 40 && Chosen == 0; ++Seed) {
        // Runs of few colours, where a shorter string often lets the next ones reach further.
        TGIFImage Image;
        SetGlobalColors(Image, GreyRamp(4));
        std::mt19937 Random(Seed);
        Bytes Pixels;
        while (Pixels.size() < 48 * 48)
            Pixels.insert(Pixels.end(), 1 + Random() % 3, uint8_t(Random() % 4));
        Pixels.resize(48 * 48);
        AddFrame(Image, {0, 0, 48, 48, Pixels, {}, -1, 10});
        Image.OptimizeImage({osOnePalette}, rdNone, dkNearest, 8);
        TGIFSubImage& Frame = *Image.FrameAt(0);
        if (!Frame.LookaheadCodes) continue;
        ++Chosen;
        ASSERT_NE(Frame.KeptCodes, nullptr);
        // Kept, then encoded afresh: the same bytes.
        const Bytes FromKept = Saved(Image);
        EXPECT_EQ(Frame.KeptCodes, nullptr); // a write takes them
        EXPECT_TRUE(Saved(Image) == FromKept);

        Image.OptimizeImage({osOnePalette}, rdNone, dkNearest, 8);
        ASSERT_TRUE(Frame.LookaheadCodes && Frame.KeptCodes != nullptr);
        Frame.PixelData[100] = uint8_t((Frame.PixelData[100] + 1) % 4);
        std::unique_ptr<TGIFImage> Loaded = CopyOf(Image);
        const Bytes Want(Frame.PixelData.get(), Frame.PixelData.get() + Frame.PixelDataSize);
        const TGIFSubImage& Read = *Loaded->FrameAt(0);
        EXPECT_TRUE(Bytes(Read.PixelData.get(), Read.PixelData.get() + Read.PixelDataSize) == Want)
            << "seed " << Seed;
    }
    EXPECT_GT(Chosen, 0) << "no frame made in this test took the lookahead codes";
}
