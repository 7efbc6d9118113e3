// Painters against the main thread: changes of the image while a painter thread renders, host
// handlers that wait for painters, images destroyed under a running Draw. The races show under
// ThreadSanitizer, the use after free under AddressSanitizer.
#include "tests/painting/PainterSupport.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

const TPaintOptions Endless{poBackgroundPaint, poAnimateFrames, poRepeat, poRepeatForever};

// Frames of 16 x 16 without tables of their own: rendering them asks the image for a palette.
void AddGlobalFrames(TGIFImage& Image, int Count) {
    Image.GlobalTable()->AppendColor(RGB(1, 2, 3));
    Image.GlobalTable()->AppendColor(RGB(4, 5, 6));
    for (int i = 0; i < Count; ++i)
        AddTestFrame(Image, 0, 0, 16, 16, Bytes(256, uint8_t(i % 2)), {});
}

// Starts an endless background painter that renders as fast as it can.
TGIFPainter* StartEndless(TGIFImage& Image, TBitmap& Target) {
    Image.PlaybackSpeed = -1;
    TGIFPainter* Painter = Image.LaunchPainter(nullptr, Target.Canvas(), {0, 0, 16, 16}, Endless);
    if (Painter != nullptr) Painter->Start();
    return Painter;
}

TEST(PainterSafety, TheDisplayBitmapGoesWhileAPainterRendersFramesOfTheGlobalTable) {
    TGIFImage Image;
    AddGlobalFrames(Image, 300);
    auto Target = FilledBitmap(16, 16, 0);
    ASSERT_NE(StartEndless(Image, *Target), nullptr);
    for (int Round = 0; Round < 300; ++Round) {
        // Several times while the painter renders its next frame, which it does between steps.
        for (int Again = 0; Again < 10; ++Again) {
            ASSERT_NE(Image.CreateDisplayBitmap(), nullptr);
            Image.ReleaseDisplayBitmap();
        }
        CheckSynchronize();
    }
    Image.StopAllPainters();
    EXPECT_EQ(PainterCount(Image), 0);
}

TEST(PainterSafety, FramePalettesAndBoundsChangeWhileAPainterRendersThem) {
    TGIFImage Image;
    for (int i = 0; i < 4; ++i)
        AddTestFrame(Image, 0, 0, 16, 16, Bytes(256, uint8_t(i % 2)), {0x102030, 0x405060});
    auto Target = FilledBitmap(16, 16, 0);
    ASSERT_NE(StartEndless(Image, *Target), nullptr);
    for (int Round = 0; Round < 200; ++Round) {
        TGIFSubImage* Frame = Image.FrameAt(Round % 4);
        Frame->SetFramePalette(Frame->ColorTable->MakeLogicalPalette());
        Frame->SetWidth(Round % 2 == 0 ? 8 : 16); // new pixels, dropped caches
        Frame->SetLeft(Round % 3);
        CheckSynchronize();
    }
    Image.StopAllPainters();
    EXPECT_EQ(PainterCount(Image), 0);
}

// Whether another thread can take the image's render lock now (it waits at most a second). A
// probe that could not is parked in Probes, to finish once the lock is free.
bool RenderLockFree(TGIFImage& Image, std::vector<std::future<void>>& Probes) {
    Probes.push_back(std::async(std::launch::async, [&] { auto Guard = LockRendering(&Image); }));
    return Probes.back().wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

TEST(PainterSafety, HostHandlersRunWithoutTheRenderLock) {
    struct Row {
        const char* Name;
        std::function<void(TGIFImage&)> Trigger;
    };
    const Row Rows[] = {
        {"progress of a rendering", [](TGIFImage& Image) { Image.FrameAt(0)->RenderBitmap(); }},
        {"progress of a dithered rendering",
         [](TGIFImage& Image) {
             Image.PaintOptions = TPaintOptions{poDitherEnabled};
             Image.FrameAt(0)->RenderBitmap();
         }},
        {"the change a modified palette announces",
         [](TGIFImage& Image) {
             Image.SetPaletteModified(true);
             Image.FrameAt(0)->RenderBitmap();
         }},
        {"changes of a display bitmap being made",
         [](TGIFImage& Image) { Image.CreateDisplayBitmap(); }},
        {"the display bitmap's first frame", [](TGIFImage& Image) { Image.ObtainDisplayBitmap(); }},
        {"a mask made on demand", [](TGIFImage& Image) { Image.FrameAt(1)->MaskAvailable(); }},
        {"a frame outgrowing the screen",
         [](TGIFImage& Image) { Image.FrameAt(0)->SetWidth(Image.GetWidth() + 5); }},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddTestFrame(Image, 0, 0, 16, 16, Bytes(256, 0), {0x102030, 0x405060});
        AddTestFrame(Image, 0, 0, 4, 4, Bytes(16, 1), {0x102030, 0x405060}, 1);
        int Calls = 0;
        bool AllFree = true;
        std::vector<std::future<void>> Probes;
        auto Probe = [&] {
            ++Calls;
            AllFree = RenderLockFree(Image, Probes) && AllFree;
        };
        Image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                               const std::string&) { Probe(); };
        Image.OnChange = [&](TObject*) { Probe(); };
        Image.OnIssue = [&](TObject*, TIssueLevel, const std::string&) { Probe(); };
        R.Trigger(Image);
        Image.OnProgress = nullptr;
        Image.OnChange = nullptr;
        Image.OnIssue = nullptr;
        Probes.clear();
        EXPECT_GT(Calls, 0) << R.Name;
        EXPECT_TRUE(AllFree) << R.Name;
    }
}

// A progress handler of the main thread's rendering that waits for the painters, as a reload
// does, while a painter thread wants to render its next frame.
TEST(PainterSafety, AHandlerThatWaitsForPaintersDoesNotWaitForever) {
    TGIFImage Image;
    AddGlobalFrames(Image, 4);
    auto Target = FilledBitmap(16, 16, 0);
    ASSERT_NE(StartEndless(Image, *Target), nullptr);
    bool Stopped = false;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                           const std::string&) {
        if (Stage != TProgressStage::psStarting || Stopped) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the painter now waits
        Image.StopAllPainters();
        Stopped = true;
    };
    auto Frame = Image.FrameAt(0);
    while (!Stopped) {
        Frame->DiscardRenderedBitmap();
        Frame->RenderBitmap();
    }
    EXPECT_EQ(PainterCount(Image), 0);
}

TEST(PainterSafety, PaintersRenderSilentlyAlsoWhenDithering) {
    TGIFImage Image;
    AddGlobalFrames(Image, 4);
    Image.PaintOptions = TPaintOptions{poDitherEnabled};
    std::vector<std::thread::id> Reporters;
    Image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                           const std::string&) { Reporters.push_back(std::this_thread::get_id()); };
    auto Target = FilledBitmap(16, 16, 0);
    TGIFPainter* Painter =
        Image.LaunchPainter(nullptr, Target->Canvas(), {0, 0, 16, 16},
                            TPaintOptions{poBackgroundPaint, poAnimateFrames, poDitherEnabled});
    ASSERT_NE(Painter, nullptr);
    Image.PlaybackSpeed = -1;
    Painter->Start();
    ASSERT_TRUE(WaitForNoPainters(Image));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Image.FrameAt(i)->HasRenderedBitmap()) << "frame " << i;
    for (std::thread::id Reporter : Reporters)
        EXPECT_EQ(Reporter, std::this_thread::get_id());
}

// The palette a frame shows its cube indices under must be the cube, whenever the answer to
// whether dithering is wanted changes.
TEST(PainterSafety, CachedPalettesFollowTheDitheringAnswer) {
    struct Row {
        const char* Name;
        bool LocalTable;
    };
    for (const Row& R : {Row{"a frame's own table", true}, Row{"the global table", false}}) {
        TGIFImage Image;
        TGIFSubImage* Frame = nullptr;
        if (R.LocalTable) {
            Frame = AddTestFrame(Image, 0, 0, 2, 1, {0, 1}, {0xFF0000, 0x0000FF});
        } else {
            Image.GlobalTable()->AppendColor(RGB(255, 0, 0));
            Image.GlobalTable()->AppendColor(RGB(0, 0, 255));
            Frame = AddTestFrame(Image, 0, 0, 2, 1, {0, 1}, {});
        }
        Image.PaintOptions = TPaintOptions{};
        ASSERT_NE(Frame->RenderBitmap(), nullptr) << R.Name; // caches the plain palette
        Image.PaintOptions = TPaintOptions{poDitherEnabled};
        Frame->DiscardRenderedBitmap();
        TBitmap* Dithered = Frame->RenderBitmap();
        ASSERT_NE(Dithered, nullptr) << R.Name;
        EXPECT_EQ(BitmapColors(*Dithered), (std::vector<uint32_t>{0xFF0000, 0x0000FF})) << R.Name;

        Image.PaintOptions = TPaintOptions{};
        Frame->DiscardRenderedBitmap();
        TBitmap* Plain = Frame->RenderBitmap();
        ASSERT_NE(Plain, nullptr) << R.Name;
        EXPECT_EQ(BitmapColors(*Plain), (std::vector<uint32_t>{0xFF0000, 0x0000FF})) << R.Name;
    }
}

} // namespace

namespace {

// Draw runs a synchronous painter; a handler or a message serviced while the painter sleeps
// frees the image. Draw must come back without touching it again.
TEST(PainterSafety, AnImageDestroyedWhileDrawPlaysItSynchronouslyIsLeftAlone) {
    struct Row {
        const char* Name;
        TPaintOptions Options;
        bool ByMessage; // else by the after-frame handler
    };
    const Row Rows[] = {
        {"handler, direct", TPaintOptions{poAnimateFrames, poPaintDirect}, false},
        {"handler, buffered", TPaintOptions{poAnimateFrames}, false},
        {"message, direct", TPaintOptions{poAnimateFrames, poPaintDirect}, true},
        {"message, buffered", TPaintOptions{poAnimateFrames}, true},
    };
    for (const Row& R : Rows) {
        auto* Image = new TGIFImage;
        for (uint32_t Color : {0x100000u, 0x200000u, 0x300000u})
            AddSolidFrame(*Image, 0, 0, 2, 2, Color, 1);
        Image->PaintOptions = R.Options;
        std::vector<int> Shown;
        auto Destroy = [&] {
            delete Image;
            Image = nullptr;
        };
        Image->OnAfterFrame = [&](TObject* Sender) {
            int Index = static_cast<TGIFPainter*>(Sender)->FrameIndex();
            Shown.push_back(Index);
            if (Index == 1 && !R.ByMessage) Destroy();
        };
        SetProcessMessagesHook([&] {
            if (R.ByMessage && Image != nullptr && Shown.size() == 2) Destroy();
        });
        auto Target = FilledBitmap(2, 2, 0);
        Image->Draw(Target->Canvas(), {0, 0, 2, 2});
        SetProcessMessagesHook(nullptr);
        EXPECT_EQ(Image, nullptr) << R.Name;
        EXPECT_EQ(Shown, (std::vector<int>{0, 1})) << R.Name;
        delete Image;
    }
}

} // namespace
