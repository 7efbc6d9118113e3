// The player on a real X display: its clipboard is the desktop's, shared with another program
// (xclip), under a window manager (openbox) its window keeps the designed outer size, and the
// program plays a file named on its command line.
// test.sh runs these under xvfb-run; without a display they skip.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"
#include "platform/Bitmaps.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWindow>

#include <cstdlib>

namespace {

bool HaveDisplay() {
    const char* Display = std::getenv("DISPLAY");
    return Display != nullptr && *Display != 0;
}

struct ProgramRun {
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Output;
};

// Runs a program to its end while this process goes on answering X requests: the owner of a
// selection hands its data over only from its event loop.
ProgramRun RunServing(const QString& Program, const QStringList& Arguments) {
    ProgramRun Run;
    QProcess Process;
    Process.start(Program, Arguments);
    if (!Process.waitForStarted(5000)) return Run;
    Run.Finished = WaitUntil([&] { return Process.state() == QProcess::NotRunning; }, 10000);
    if (!Run.Finished) {
        Process.kill();
        Process.waitForFinished(2000);
    }
    Run.ExitCode = Process.exitCode();
    Run.Output = Process.readAllStandardOutput();
    return Run;
}

// The application on the X display, the main form created as main() does.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display; test.sh runs these under xvfb-run";
        PrepareQtEnvironment(); // a runtime folder of our own
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int Argc = 1;
        static char Name[] = "test-desktop";
        static char* Argv[] = {Name, nullptr};
        Application->Initialize(Argc, Argv);
        FStarted = true;
        Dialogs.Attach();
    }
    void TearDown() override {
        if (!FStarted) return;
        Application->SetDialogHook(nullptr);
        Application->Done();
    }
    void ShowForm() {
        Application->CreateForm(fgif);
        fgif->Show();
        ASSERT_TRUE(WaitUntil([] { return fgif->Handle()->windowHandle()->isExposed(); }));
    }

    DialogLog Dialogs;

private:
    bool FStarted = false;
};

} // namespace

TEST_F(Desktop, AGIFCopiedInThePlayerIsReadByAnotherProgramByteForByte) {
    ShowForm();
    ClickButton(*fgif->Button1);
    ASSERT_NE(ShownImage(), nullptr);
    PressCtrl('C');
    TMemoryStream Saved;
    ShownImage()->SaveToStream(Saved);
    const QByteArray Expected(reinterpret_cast<const char*>(Saved.Memory()),
                              qsizetype(Saved.Size()));

    const ProgramRun Targets =
        RunServing("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    ASSERT_TRUE(Targets.Finished);
    // Both forms: the GIF bytes and a picture any program can take.
    EXPECT_TRUE(Targets.Output.contains("image/gif")) << Targets.Output.toStdString();
    EXPECT_TRUE(Targets.Output.contains("image/png")) << Targets.Output.toStdString();

    const ProgramRun Gif =
        RunServing("xclip", {"-selection", "clipboard", "-t", "image/gif", "-o"});
    ASSERT_TRUE(Gif.Finished);
    EXPECT_EQ(Gif.ExitCode, 0);
    EXPECT_EQ(Gif.Output, Expected);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(Desktop, APNGPlacedByAnotherProgramIsPastedAsAOneFrameImageWithItsPixels) {
    ShowForm();
    TempFolder Folder;
    QImage Picture(9, 4, QImage::Format_RGB32);
    const QRgb Colors[] = {qRgb(200, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 220), qRgb(250, 250, 250)};
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            Picture.setPixel(X, Y, Colors[(X * X + Y) % 4]);
    const QString File = QString::fromStdString((Folder.Path() / "picture.png").string());
    ASSERT_TRUE(Picture.save(File, "PNG"));

    // xclip stays in the foreground (-quiet) and serves until it is stopped or replaced.
    QProcess Owner;
    Owner.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", File});
    ASSERT_TRUE(Owner.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([] { return IsClipboardFormatAvailable(CF_BITMAP); }, 10000));

    PressCtrl('V');
    Owner.kill();
    Owner.waitForFinished(2000);
    ASSERT_TRUE(Dialogs.Messages.empty()) << Dialogs.Messages[0];
    TGIFImage* Image = ShownImage();
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->FrameCount(), 1);
    ExpectShowsPicture(*Image, Picture);
}

TEST_F(Desktop, UnderAWindowManagerTheOuterSizeIsTheDesignedOne) {
    QProcess Manager;
    Manager.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(Manager.waitForStarted(5000));
    ShowForm();
    // The manager frames the window when it gets to it; from then on the frame is inside the
    // designed bounds.
    const bool Framed = WaitUntil(
        [] {
            const QMargins Frame = fgif->Handle()->windowHandle()->frameMargins();
            return Frame.top() > 0 && fgif->Handle()->frameGeometry().size() == QSize(337, 277);
        },
        10000);
    const QMargins Frame = fgif->Handle()->windowHandle()->frameMargins();
    Manager.terminate();
    Manager.waitForFinished(5000);
    ASSERT_TRUE(Framed) << "frame " << Frame.left() << "," << Frame.top() << "," << Frame.right()
                        << "," << Frame.bottom() << " outer "
                        << fgif->Handle()->frameGeometry().width() << "x"
                        << fgif->Handle()->frameGeometry().height();
    EXPECT_EQ(fgif->Width(), 337);
    EXPECT_EQ(fgif->Height(), 277);
    EXPECT_EQ(fgif->ClientWidth() + Frame.left() + Frame.right(), 337);
    EXPECT_EQ(fgif->ClientHeight() + Frame.top() + Frame.bottom(), 277);
    // The controls keep their places in the smaller client area.
    EXPECT_EQ(fgif->Button1->Handle()->geometry(), QRect(72, 176, 81, 25));
}

TEST_F(Desktop, TheProgramPlaysAFileNamedOnItsCommandLine) {
    TempFolder Work;
    const std::filesystem::path Gif = Work.Path() / "named.gif";
    MakeGIF(Gif,
            {StripedPicture(24, 16, {qRgb(250, 0, 0), qRgb(0, 0, 250)}),
             StripedPicture(24, 16, {qRgb(0, 200, 0), qRgb(250, 250, 250)})},
            5);
    const std::filesystem::path Report = Work.Path() / "shown.bmp";
    // The child inherits the display and the xcb platform.
    const ProcessResult Run = RunProcess({GIFPLAYER_EXE, Gif.string()}, Work.Path(),
                                         {"GIFPLAYER_PROBE=" + Report.string()}, 30000);
    ExpectPlayedAndShown(Run, Gif, Report);
}
