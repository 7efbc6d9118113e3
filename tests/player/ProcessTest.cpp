// The real program, started from another working folder, finds anim01.gif beside itself, or
// plays the file named on its command line; its self-check (GIFPLAYER_PROBE) clicks when no
// file was named, reports what the image area shows and closes the window during the animation.
#include "tests/player/PlayerSupport.h"

TEST(PlayerProcess, StartedElsewhereItPlaysTheAnimationBesideItselfAndEndsWhenClosed) {
    PrepareQtEnvironment();
    TempFolder Work;
    const std::filesystem::path Report = Work.Path() / "shown.bmp";
    const ProcessResult Run =
        RunProcess({GIFPLAYER_EXE}, Work.Path(), {"GIFPLAYER_PROBE=" + Report.string()}, 30000);
    // It was animating (the picture changed, a painter ran) when its window closed, past its
    // first frame.
    const std::filesystem::path Beside =
        std::filesystem::path(GIFPLAYER_EXE).parent_path() / "anim01.gif";
    ExpectPlayedAndShown(Run, Beside, Report);
    const QImage Shown(QString::fromStdString(Report.string()));
    ASSERT_FALSE(Shown.isNull());
    EXPECT_GE(FrameShown(Shown, ComposedFrames(Beside, clBtnFace), clBtnFace), 1);
}

TEST(PlayerProcess, AFileNamedOnTheCommandLinePlaysAtStartAndABadOneShowsTheError) {
    PrepareQtEnvironment();
    TempFolder Work;
    const std::filesystem::path Gif = Work.Path() / "named.gif";
    MakeGIF(Gif,
            {StripedPicture(30, 12, {qRgb(250, 0, 0), qRgb(0, 0, 250)}),
             StripedPicture(30, 12, {qRgb(0, 200, 0), qRgb(250, 250, 250)})},
            5);
    const std::filesystem::path Report = Work.Path() / "shown.bmp";
    const std::vector<std::string> Probe{"GIFPLAYER_PROBE=" + Report.string()};

    ProcessResult Run = RunProcess({GIFPLAYER_EXE, Gif.string()}, Work.Path(), Probe, 30000);
    ExpectPlayedAndShown(Run, Gif, Report);

    // A file that does not load: the dialog, and the window stays empty.
    std::filesystem::remove(Report);
    const std::filesystem::path Missing = Work.Path() / "missing.gif";
    std::string Expected;
    try {
        TPicture().LoadFromFile(Missing.string());
    } catch (const std::exception& E) {
        Expected = E.what();
    }
    Run = RunProcess({GIFPLAYER_EXE, Missing.string()}, Work.Path(), Probe, 30000);
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_NE(Run.Output.find("dialog: " + Expected), std::string::npos) << Run.Output;
    EXPECT_NE(Run.Output.find("probe: changes=0 painters=0"), std::string::npos) << Run.Output;
}
