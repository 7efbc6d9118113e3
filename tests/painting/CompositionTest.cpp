// Composing frames by their disposal methods: what the target shows after each frame.
#include "tests/painting/PainterSupport.h"

namespace {

// Plays small animations through an image's synchronous painter and compares the target's pixels
// with rows worked out by hand. Compose fills a target, records its pixels from the after-frame
// handler and returns one shot per frame played, across repeats too. A frame's disposal is
// therefore seen in the shot after its own, when the next frame is drawn. The tests vary
// disposals, options and area; the last one launches the painter itself to try the canvas check.
constexpr uint32_t Backdrop = 0x102030; // what the target showed before the painter began
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, Yellow = 0xFFFF00;
constexpr uint32_t Magenta = 0xFF00FF;
constexpr uint32_t Window = 0xFFFFFF; // clWindow in the light theme

// Plays Image synchronously, once, onto a target of Width x Height filled with the backdrop,
// in Area; answers the target's pixels after every frame.
std::vector<std::vector<uint32_t>> Compose(TGIFImage& Image, TPaintOptions Options, int Width,
                                           int Height, TRect Area) {
    auto Target = FilledBitmap(Width, Height, Backdrop);
    std::vector<std::vector<uint32_t>> Shots;
    Image.OnAfterFrame = [&](TObject*) { Shots.push_back(BitmapColors(*Target)); };
    // Without poBackgroundPaint the whole animation runs inside LaunchPainter, so Shots is
    // complete on return. poRepeat stays as the caller set it: the repeat tests rely on finding
    // both passes in one list.
    Options.Exclude(poBackgroundPaint);
    Options.Include(poAnimateFrames);
    Image.LaunchPainter(nullptr, Target->Canvas(), Area, Options);
    return Shots;
}

std::vector<std::vector<uint32_t>> Compose(TGIFImage& Image, TPaintOptions Options) {
    return Compose(Image, Options, Image.GetWidth(), Image.GetHeight(),
                   {0, 0, Image.GetWidth(), Image.GetHeight()});
}

// The choice also decides what a restore to background brings: the target's earlier pixels here, a
// fill colour with Opaque.
const TPaintOptions Transparent{poUseTransparency};
const TPaintOptions Opaque{};

// A 4 x 1 screen: red all over (keep), green over x 1-2 (restore to background), blue at x 3.
void RestoreBackgroundImage(TGIFImage& Image) {
    // Blue lies clear of the green area, so the third shot shows at x 1-2 exactly what the restore
    // left there.
    AddSolidFrame(Image, 0, 0, 4, 1, Red);
    AddSolidFrame(Image, 1, 0, 2, 1, Green, 10, fdRestoreBackground);
    AddSolidFrame(Image, 3, 0, 1, 1, Blue);
}

using Composition = ManualTime;

TEST_F(Composition, RestoreToBackgroundBringsBackWhatTheTargetShowedOrTheFillColour) {
    struct Row {
        const char* Name;
        TPaintOptions Options;
        TColor ClearColor;
        bool GlobalTable; // the GIF's background colour (index 1 of the global table: magenta)
        uint32_t Restored;
    };
    // Opaque restores look for a colour in this order: ClearColor, then the GIF's background
    // colour, then the window colour. The last row sets the first two and expects ClearColor.
    const Row Rows[] = {
        {"transparency: the snapshot", Transparent, clNone, false, Backdrop},
        {"opaque, no global table: the window colour", Opaque, clNone, false, Window},
        {"opaque: the GIF's background colour", Opaque, clNone, true, Magenta},
        {"opaque: ClearColor wins", Opaque, RGB(0, 0, 0x80), true, 0x000080},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        RestoreBackgroundImage(Image);
        Image.ClearColor = R.ClearColor;
        if (R.GlobalTable) {
            Image.GlobalTable()->AppendColor(RGB(0, 0, 0));
            Image.GlobalTable()->AppendColor(RGB(0xFF, 0, 0xFF));
            Image.ScreenHeader->ScreenDescriptor.BackgroundIndex = 1;
        }
        auto Shots = Compose(Image, R.Options);
        ASSERT_EQ(Shots.size(), 3u) << R.Name;
        EXPECT_EQ(Shots[0], (std::vector<uint32_t>{Red, Red, Red, Red})) << R.Name;
        EXPECT_EQ(Shots[1], (std::vector<uint32_t>{Red, Green, Green, Red})) << R.Name;
        EXPECT_EQ(Shots[2], (std::vector<uint32_t>{Red, R.Restored, R.Restored, Blue})) << R.Name;
    }
}

TEST_F(Composition, RestoreToPreviousAfterKeepDrawsOnTheTargetAndLeavesTheComposition) {
    TGIFImage Image;
    AddSolidFrame(Image, 0, 0, 4, 1, Red);
    // Drawn over kept red, so undoing it must give red at x 1-2, where a restore to background
    // would give the backdrop.
    AddSolidFrame(Image, 1, 0, 2, 1, Green, 10, fdRestorePrevious);
    AddSolidFrame(Image, 3, 0, 1, 1, Blue);
    auto Shots = Compose(Image, Transparent);
    ASSERT_EQ(Shots.size(), 3u);
    EXPECT_EQ(Shots[1], (std::vector<uint32_t>{Red, Green, Green, Red}));
    EXPECT_EQ(Shots[2], (std::vector<uint32_t>{Red, Red, Red, Blue}));
}

TEST_F(Composition, RestoreToPreviousAfterRestoreToBackgroundComposesInTheSaveBuffer) {
    TGIFImage Image;
    RestoreBackgroundImage(Image); // leaves red, backdrop, backdrop, blue
    AddSolidFrame(Image, 0, 0, 1, 1, Yellow, 10, fdRestorePrevious);
    // Yellow is taken away first, so this frame starts from red, backdrop, backdrop, blue again.
    // It is undone in its turn before magenta comes, which leaves backdrop at x 2.
    AddSolidFrame(Image, 2, 0, 1, 1, Green, 10, fdRestorePrevious); // after a restore-previous
    AddSolidFrame(Image, 1, 0, 1, 1, Magenta);
    auto Shots = Compose(Image, Transparent);
    ASSERT_EQ(Shots.size(), 6u);
    EXPECT_EQ(Shots[3], (std::vector<uint32_t>{Yellow, Backdrop, Backdrop, Blue}));
    EXPECT_EQ(Shots[4], (std::vector<uint32_t>{Red, Backdrop, Green, Blue}))
        << "the yellow frame never entered the composition";
    EXPECT_EQ(Shots[5], (std::vector<uint32_t>{Red, Magenta, Backdrop, Blue}));
}

TEST_F(Composition, UndefinedDisposalsDrawNothing) {
    TGIFImage Image;
    AddSolidFrame(Image, 0, 0, 2, 1, Red, 10, fdRestoreBackground);
    // An undefined disposal draws nothing and also holds back the restore of the red frame before
    // it. The red therefore stays in all three shots, and even the valid frame after it leaves the
    // target as it was.
    AddSolidFrame(Image, 0, 0, 1, 1, Green, 10, TFrameDisposal(5));
    AddSolidFrame(Image, 1, 0, 1, 1, Blue, 10, fdRestorePrevious); // after an undefined one
    auto Shots = Compose(Image, Transparent);
    ASSERT_EQ(Shots.size(), 3u);
    EXPECT_EQ(Shots[1], Shots[0]);
    EXPECT_EQ(Shots[2], Shots[0]);
}

TEST_F(Composition, TransparentPixelsShowTheCompositionBelow) {
    TGIFImage Image;
    AddSolidFrame(Image, 0, 0, 3, 1, Red, 10, fdRestoreBackground);
    // Index 0 is transparent, so x 0 and 2 show what lies below. The red frame has been restored
    // by then, which leaves the backdrop and not red.
    AddAnimFrame(Image, 0, 0, 3, 1, {0, 1, 0}, {Green, Blue}, 10, fdKeep, 0);
    auto Shots = Compose(Image, Transparent);
    ASSERT_EQ(Shots.size(), 2u);
    EXPECT_EQ(Shots[1], (std::vector<uint32_t>{Backdrop, Blue, Backdrop}));
    auto OpaqueShots = Compose(Image, Opaque);
    EXPECT_EQ(OpaqueShots[1], (std::vector<uint32_t>{Green, Blue, Green}))
        << "without transparency the transparent index shows its colour";
}

TEST_F(Composition, ClearOnRepeatRestoresTheFirstFrameAreaBeforeEachPass) {
    // Frame 0's right pixel is transparent; frame 1 paints green there and is kept.
    for (bool Clear : {true, false}) {
        TGIFImage Image;
        AddAnimFrame(Image, 0, 0, 2, 1, {1, 0}, {Blue, Red}, 1, fdKeep, 0);
        // The count of 2 with two frames gives four shots: 0 and 1 are the first pass, 2 and 3 the
        // second. Shot 2 shows whether the green of shot 1 survives under frame 0's transparent
        // pixel.
        AddLoopExtension(Image.FrameAt(0), 2);
        AddSolidFrame(Image, 1, 0, 1, 1, Green, 1);
        TPaintOptions Options{poUseTransparency, poRepeat};
        if (Clear) Options.Include(poClearOnRepeat);
        auto Shots = Compose(Image, Options);
        ASSERT_EQ(Shots.size(), 4u);
        EXPECT_EQ(Shots[0], (std::vector<uint32_t>{Red, Backdrop}));
        EXPECT_EQ(Shots[2], (std::vector<uint32_t>{Red, Clear ? Backdrop : Green}))
            << (Clear ? "cleared" : "not cleared");
    }
}

TEST_F(Composition, ClearOnRepeatAlsoClearsUnderAFirstFrameThatRestoresThePrevious) {
    TGIFImage Image;
    AddAnimFrame(Image, 0, 0, 2, 1, {1, 0}, {Blue, Red}, 1, fdRestorePrevious, 0);
    AddLoopExtension(Image.FrameAt(0), 2);
    // Blue covers both pixels and ends the pass, so without the clearing it would show through at
    // x 1 in shot 2.
    AddSolidFrame(Image, 0, 0, 2, 1, Blue, 1);
    auto Shots = Compose(Image, TPaintOptions{poUseTransparency, poRepeat, poClearOnRepeat});
    ASSERT_EQ(Shots.size(), 4u);
    EXPECT_EQ(Shots[0], (std::vector<uint32_t>{Red, Backdrop}));
    EXPECT_EQ(Shots[2], (std::vector<uint32_t>{Red, Backdrop})) << "nothing of pass one stays";
    EXPECT_EQ(Shots[3], (std::vector<uint32_t>{Blue, Blue}));
}

TEST_F(Composition, RestoresLandWhereTheFramesWereDrawnInAnOffsetArea) {
    TGIFImage Image;
    RestoreBackgroundImage(Image);
    // A 6 x 3 target; the 4 x 1 screen is shown in (2, 1)-(6, 2).
    auto Shots = Compose(Image, Opaque, 6, 3, {2, 1, 6, 2});
    ASSERT_EQ(Shots.size(), 3u);
    std::vector<uint32_t> Expected(18, Backdrop);
    const uint32_t Row1[] = {Red, Window, Window, Blue};
    // The target is 6 wide, so row 1 begins at index 6 and the area at 8; the four pixels fill 8
    // to 11 and all others stay backdrop.
    for (int X = 0; X < 4; ++X)
        Expected[size_t(6 + 2 + X)] = Row1[X];
    EXPECT_EQ(Shots[2], Expected);
}

TEST_F(Composition, TiledRestoreReachesEveryTile) {
    TGIFImage Image;
    AddSolidFrame(Image, 0, 0, 2, 1, Red);
    AddSolidFrame(Image, 1, 0, 1, 1, Green, 10, fdRestoreBackground);
    AddSolidFrame(Image, 0, 0, 1, 1, Blue);
    // Tiles 2 wide start at x 0, 2 and 4, the last cut to one column. Green thus appears at x 1
    // and 3, and both places must be restored.
    auto Shots = Compose(Image, TPaintOptions{poUseTransparency, poTiled}, 5, 1, {0, 0, 5, 1});
    ASSERT_EQ(Shots.size(), 3u);
    EXPECT_EQ(Shots[1], (std::vector<uint32_t>{Red, Green, Red, Green, Red}));
    EXPECT_EQ(Shots[2], (std::vector<uint32_t>{Blue, Backdrop, Blue, Backdrop, Blue}));
}

TEST_F(Composition, AStretchedAreaRestoresTheScaledFrameRectangle) {
    TGIFImage Image;
    RestoreBackgroundImage(Image);
    // Four columns on eight double every x: the green frame's 1-2 becomes 2-5, and blue's 3
    // becomes 6-7.
    auto Shots = Compose(Image, Opaque, 8, 1, {0, 0, 8, 1});
    ASSERT_EQ(Shots.size(), 3u);
    EXPECT_EQ(Shots[2],
              (std::vector<uint32_t>{Red, Red, Window, Window, Window, Window, Blue, Blue}));
}

TEST_F(Composition, CanvasCheckEndsThePainterQuietlyOnAMemoryContext) {
    TGIFImage Image;
    RestoreBackgroundImage(Image);
    TEventLog Log;
    Log.Attach(Image);
    auto Target = FilledBitmap(4, 1, Backdrop);
    // The check comes after the before-frame event: the painter stops with nothing drawn and no
    // end event.
    Image.LaunchPainter(nullptr, Target->Canvas(), {0, 0, 4, 1},
                        TPaintOptions{poAnimateFrames, poCheckCanvasDC, poUseTransparency});
    EXPECT_EQ(Log.Entries, (std::vector<std::string>{"start", "before 0"}));
    EXPECT_EQ(BitmapColors(*Target), std::vector<uint32_t>(4, Backdrop));

    // A window's context passes the check.
    TEventLog WindowLog;
    WindowLog.Attach(Image);
    TCanvas WindowCanvas(*Target, dcWindow);
    Image.LaunchPainter(nullptr, &WindowCanvas, {0, 0, 4, 1},
                        TPaintOptions{poAnimateFrames, poCheckCanvasDC, poUseTransparency});
    EXPECT_EQ(WindowLog.Entries.back(), "end");
    EXPECT_EQ(ColorAt(*Target, 3, 0), Blue);
}

} // namespace
