// The image's Draw: still pictures, buffered and direct animation, painter reuse and control.
#include "tests/painting/PainterSupport.h"

#include <algorithm>

namespace {

// Calls the image's Draw, and in places LaunchPainter, on small bitmaps and checks pixels, painter
// counts and the order of events. In buffered mode a background painter fills the display bitmap
// and Draw copies that to the canvas; in direct mode the painter works on the canvas itself;
// without poBackgroundPaint the animation plays to its end inside the call. Tests keep a painter
// still with PlaybackSpeed 0 or act from its handlers. Those that start a background painter stop
// it, or wait until none is left, before they end.
constexpr uint32_t Backdrop = 0x102030;
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;

const TPaintOptions Buffered{poBackgroundPaint, poAnimateFrames, poUseTransparency};
const TPaintOptions Direct{poBackgroundPaint, poAnimateFrames, poUseTransparency, poPaintDirect};

// Three 2 x 2 frames: red, green, blue.
void AddThreeFrames(TGIFImage& Image) {
    // The colour tells the frame index, which the tests read off the target.
    for (uint32_t Color : {Red, Green, Blue})
        AddSolidFrame(Image, 0, 0, 2, 2, Color);
}

using Draw = ManualTime;

TEST_F(Draw, StillPicturesArePaintedAtOnceWithoutAPainter) {
    struct Row {
        const char* Name;
        int Frames;
        TPaintOptions Options;
        int StillFrameIndex;
        uint32_t Shown;
    };
    // Indices -1 and 5 name no frame, so frame 0 is shown. The first row asks for animation but
    // has a single frame, which needs no painter.
    const Row Rows[] = {
        {"one frame, animation on", 1, Buffered, -1, Red},
        {"animation off: frame 0", 3, TPaintOptions{}, -1, Red},
        {"animation off: the still frame", 3, TPaintOptions{}, 2, Blue},
        {"still frame out of range: frame 0", 3, TPaintOptions{}, 5, Red},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        for (int i = 0; i < R.Frames; ++i)
            AddSolidFrame(Image, 0, 0, 2, 2, i == 0 ? Red : i == 1 ? Green : Blue);
        Image.PaintOptions = R.Options;
        Image.StillFrameIndex = R.StillFrameIndex;
        auto Target = FilledBitmap(4, 4, Backdrop);
        Image.Draw(Target->Canvas(), {1, 1, 3, 3});
        EXPECT_EQ(PainterCount(Image), 0) << R.Name;
        EXPECT_EQ(ColorAt(*Target, 1, 1), R.Shown) << R.Name;
        EXPECT_EQ(ColorAt(*Target, 0, 0), Backdrop) << R.Name;
    }
}

TEST_F(Draw, EmptyImagesAndEmptyRectanglesDoNothing) {
    TGIFImage Empty;
    auto Target = FilledBitmap(2, 2, Backdrop);
    Empty.Draw(Target->Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(BitmapColors(*Target), std::vector<uint32_t>(4, Backdrop));

    TGIFImage Image;
    AddThreeFrames(Image);
    // Starts non-null to show that LaunchPainter clears the slot even when it starts nothing; the
    // rectangle runs from x 1 to 1 and so has no width.
    TGIFPainter* Slot = reinterpret_cast<TGIFPainter*>(&Image); // anything but nil
    EXPECT_EQ(Image.LaunchPainter(&Slot, Target->Canvas(), {1, 1, 1, 2}, Buffered), nullptr);
    EXPECT_EQ(Slot, nullptr);
    EXPECT_EQ(PainterCount(Image), 0);
}

TEST_F(Draw, BufferedDrawReturnsAfterTheFirstFrameAndLaterDrawsCopyTheDisplayBitmap) {
    TGIFImage Image;
    AddThreeFrames(Image);
    Image.PlaybackSpeed = 0; // stays on the first frame
    Image.PaintOptions = Buffered;
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    auto Target = FilledBitmap(2, 2, Backdrop);
    Image.Draw(Target->Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(BitmapColors(*Target), std::vector<uint32_t>(4, Red));
    ASSERT_NE(Image.DisplayPainter, nullptr);
    ASSERT_NE(Image.DisplayBitmap, nullptr);
    EXPECT_GT(Changes, 0) << "drawing into the display bitmap is a change of the image";

    // The painter goes on in the display bitmap; another canvas only gets a copy of it.
    auto Other = FilledBitmap(4, 4, Backdrop);
    TGIFPainter* Painter = Image.DisplayPainter;
    // Another canvas or rectangle would replace the painter in direct mode; here the painter
    // stays, and its 2 x 2 picture is stretched to 4 x 4.
    Image.Draw(Other->Canvas(), {0, 0, 4, 4});
    EXPECT_EQ(Image.DisplayPainter, Painter);
    EXPECT_EQ(BitmapColors(*Other), std::vector<uint32_t>(16, Red)) << "stretched copy";
    // Also releases the display bitmap, not just the painter that drew in it.
    Image.StopAllPainters();
    EXPECT_EQ(PainterCount(Image), 0);
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
}

TEST_F(Draw, ReleasingTheDisplayBitmapStopsThePainterAndTheNextDrawStartsAfresh) {
    TGIFImage Image;
    AddThreeFrames(Image);
    Image.PaintOptions = Buffered;
    TEventLog Log;
    Log.Attach(Image);
    // Hold the painter after frame 1 until the display bitmap is released.
    Image.OnAfterFrame = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        Log.Entries.push_back("after " + std::to_string(Painter->FrameIndex()));
        // The image is 2 wide at first, so this is a real change: it releases the display bitmap
        // and with it stops the painter that draws there.
        if (Painter->FrameIndex() == 1) Image.SetWidth(3);
    };
    auto Target = FilledBitmap(3, 2, Backdrop);
    Image.Draw(Target->Canvas(), {0, 0, 3, 2});
    EXPECT_EQ(Log.Entries, (std::vector<std::string>{"start", "before 0"}))
        << "Draw returns with the first frame; the painter's later steps are not its own";
    // The rest of the animation runs during this wait, up to frame 1.
    ASSERT_TRUE(WaitForNoPainters(Image));
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
    EXPECT_EQ(Log.Entries.back(), "after 1") << "stopped, without the end event";

    Log.Entries.clear();
    Image.Draw(Target->Canvas(), {0, 0, 3, 2});
    ASSERT_GE(Log.Entries.size(), 2u);
    EXPECT_EQ(Log.Entries[0], "start");
    EXPECT_EQ(Log.Entries[1], "before 0");
    Image.StopAllPainters();
}

TEST_F(Draw, ADisplayBitmapReleasedBeforeTheFirstFrameIsNotMadeAgainByThatDraw) {
    // Handlers that run inside Draw's wait, before the first frame is painted.
    struct Row {
        const char* Name;
        // A pointer to member lets the loop below replace either handler with the same releasing
        // one.
        TNotifyEvent TGIFImage::*Handler;
    };
    const Row Rows[] = {
        {"start handler", &TGIFImage::OnAnimationStart},
        {"before-frame handler", &TGIFImage::OnBeforeFrame},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddThreeFrames(Image);
        Image.PaintOptions = Buffered;
        TEventLog Log;
        Log.Attach(Image);
        Image.*R.Handler = [&](TObject*) {
            Log.Entries.push_back("release");
            // Growing by one makes every call a change, 2 to 3 in the first Draw and 3 to 4 in the
            // second; a fixed width would be new just once.
            Image.SetWidth(Image.GetWidth() + 1); // a change of the image releases the bitmap
        };
        auto Target = FilledBitmap(4, 2, Backdrop);
        Image.Draw(Target->Canvas(), {0, 0, 4, 2});
        EXPECT_EQ(Image.DisplayBitmap, nullptr) << R.Name;
        EXPECT_EQ(BitmapColors(*Target), std::vector<uint32_t>(8, Backdrop))
            << R.Name << ": no frame of a stopped animation is shown";
        ASSERT_TRUE(WaitForNoPainters(Image)) << R.Name;
        EXPECT_EQ(Image.DisplayBitmap, nullptr) << R.Name;

        // The next Draw starts a painter again, which the same handler stops again.
        Log.Entries.clear();
        Image.Draw(Target->Canvas(), {0, 0, 4, 2});
        EXPECT_EQ(Image.DisplayBitmap, nullptr) << R.Name;
        // Exactly one release means the handler ran once: this Draw started one painter and did
        // not try again after the stop.
        EXPECT_EQ(std::count(Log.Entries.begin(), Log.Entries.end(), "release"), 1) << R.Name;
        ASSERT_TRUE(WaitForNoPainters(Image)) << R.Name;
    }
}

TEST_F(Draw, DirectModeReusesThePainterForTheSameCanvasAndRectangleOnly) {
    TGIFImage Image;
    AddThreeFrames(Image);
    Image.PlaybackSpeed = 0; // painters stay on their first frame
    Image.PaintOptions = Direct;
    int Starts = 0;
    Image.OnAnimationStart = [&](TObject*) { ++Starts; };
    auto Target = FilledBitmap(4, 2, Backdrop);
    Image.Draw(Target->Canvas(), {0, 0, 2, 2});
    TGIFPainter* First = Image.DisplayPainter;
    ASSERT_NE(First, nullptr);
    Image.Draw(Target->Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(Image.DisplayPainter, First);
    EXPECT_EQ(PainterCount(Image), 1);

    // Another rectangle: the old painter has left the list before the new one starts.
    std::vector<int> CountsAtStart;
    Image.OnAnimationStart = [&](TObject*) { CountsAtStart.push_back(PainterCount(Image)); };
    Image.Draw(Target->Canvas(), {2, 0, 4, 2});
    ASSERT_NE(Image.DisplayPainter, nullptr);
    EXPECT_EQ(PainterCount(Image), 1);
    // The direct painter's first frame is waited for before its start count and its pixel are
    // checked.
    ASSERT_TRUE(WaitForFirstFrame(Image));
    EXPECT_EQ(CountsAtStart, std::vector<int>{1});
    EXPECT_EQ(ColorAt(*Target, 2, 0), Red);
    Image.StopAllPainters();
}

TEST_F(Draw, SynchronousAnimationPlaysInsideDrawAndIgnoresReentrantDraws) {
    TGIFImage Image;
    AddThreeFrames(Image);
    // With no poBackgroundPaint all three frames are shown before Draw returns, so Seen is
    // complete right after the call.
    Image.PaintOptions = TPaintOptions{poAnimateFrames, poPaintDirect, poUseTransparency};
    auto Target = FilledBitmap(2, 2, Backdrop);
    auto Other = FilledBitmap(2, 2, Backdrop);
    std::vector<uint32_t> Seen;
    Image.OnAfterFrame = [&](TObject*) {
        Seen.push_back(ColorAt(*Target, 0, 0));
        // A draw within a draw returns without painting, as Other shows at the end. If it played
        // instead, it would run this handler again and nest ever deeper.
        Image.Draw(Other->Canvas(), {0, 0, 2, 2}); // as from a message handled meanwhile
    };
    Image.Draw(Target->Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(Seen, (std::vector<uint32_t>{Red, Green, Blue}));
    EXPECT_EQ(BitmapColors(*Other), std::vector<uint32_t>(4, Backdrop));
    EXPECT_EQ(PainterCount(Image), 0);
    EXPECT_EQ(Image.DisplayPainter, nullptr);
    EXPECT_FALSE(Image.InDraw);
}

TEST_F(Draw, AnImageDestroyedUnderItsSynchronousPainterDetachesIt) {
    // On the heap so that the handler can delete it in the middle of its own animation.
    auto* Image = new TGIFImage;
    AddThreeFrames(*Image);
    std::vector<int> Shown;
    bool Ended = false;
    Image->OnAfterFrame = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        Shown.push_back(Painter->FrameIndex());
        if (Painter->FrameIndex() == 1) {
            // The painter outlives its image here: SourceImage becomes null, frame 2 is not shown
            // and LaunchPainter returns without the end event.
            delete Image;
            EXPECT_EQ(Painter->SourceImage, nullptr);
        }
    };
    Image->OnAnimationEnd = [&](TObject*) { Ended = true; };
    auto Target = FilledBitmap(2, 2, Backdrop);
    EXPECT_EQ(Image->LaunchPainter(nullptr, Target->Canvas(), {0, 0, 2, 2},
                                   TPaintOptions{poAnimateFrames, poUseTransparency}),
              nullptr);
    EXPECT_EQ(Shown, (std::vector<int>{0, 1}));
    EXPECT_FALSE(Ended);
}

TEST_F(Draw, TiledCachedBitmapIsLaidEdgeToEdgeFromTheRectangle) {
    TGIFImage Image;
    AddSolidFrame(Image, 0, 0, 2, 1, Red, 1000);
    AddAnimFrame(Image, 0, 0, 2, 1, {0, 1}, {Green, Blue}, 1000);
    Image.PaintOptions = TPaintOptions{poBackgroundPaint, poAnimateFrames, poTiled};
    Image.PlaybackSpeed = 0;
    auto Target = FilledBitmap(5, 2, Backdrop);
    Image.Draw(Target->Canvas(), {0, 0, 2, 1}); // creates the display bitmap
    Image.Draw(Target->Canvas(), {1, 0, 4, 2}); // copies it, tiled
    // The 2 x 1 bitmap is laid at x 1 and 3 in both rows. The tile at 3 is laid whole and so
    // covers x 4 too, past the rectangle's right edge. At x 0, row 0 is red from the first Draw
    // and row 1 was never painted.
    EXPECT_EQ(BitmapColors(*Target), (std::vector<uint32_t>{Red, Red, Red, Red, Red, //
                                                            Backdrop, Red, Red, Red, Red}));
    Image.StopAllPainters();
}

} // namespace
