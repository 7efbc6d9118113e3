/*
 * Runs the player's form inside the test process on Qt's offscreen platform and checks what it
 * shows against frames made by the command line tool. The fixture starts the application, hooks
 * the dialogs and then creates the form; the global Application and fgif are shared by the
 * helpers, which therefore work only between SetUp and TearDown. WaitUntil keeps events running so
 * that playback can advance, while a grab of the image area is compared with bitmaps the tool
 * wrote in a child process.
 */
#include "tests/player/PlayerSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. RunProcess copies the list, so a child inherits
// the offscreen setting too.
extern char** environ;

namespace {

// A runtime folder of this process's own (mode 0700, as Qt demands), removed at exit.
struct RuntimeFolder {
    // Empty if the folder could not be made; the environment variable is then left alone and
    // nothing is removed.
    std::string Path;
    RuntimeFolder() {
        char Template[] = "/tmp/player-runtime-XXXXXX";
        if (mkdtemp(Template) != nullptr) Path = Template;
    }
    ~RuntimeFolder() {
        std::error_code Ignored;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
    }
};

std::string HexColor(TColor Color) {
    // System colours such as clBtnFace have to become plain RGB before their channels can be read.
    // Red 255, green 128, blue 0 gives "FF8000", which with the closing zero fits the 8
    // characters.
    Color = ColorToRGB(Color);
    char Text[8];
    std::snprintf(Text, sizeof Text, "%02X%02X%02X", GetRValue(Color), GetGValue(Color),
                  GetBValue(Color));
    return Text;
}

} // namespace

void PrepareQtEnvironment() {
    // Static, so repeated calls share one folder that lasts until the process exits. Qt reads
    // these variables when its application object is created, so they must be set before that.
    static RuntimeFolder Runtime;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!Runtime.Path.empty()) setenv("XDG_RUNTIME_DIR", Runtime.Path.c_str(), 1);
}

void StartApplication() {
    PrepareQtEnvironment();
    // Qt's application object keeps references to argc and argv, so they must outlive this call.
    static int Argc = 1;
    static char Name[] = "test-player";
    static char* Argv[] = {Name, nullptr};
    Application->Initialize(Argc, Argv);
}

// Tests the condition before looking at the clock, so it is evaluated at least once and one that
// already holds returns without running events. The short sleep leaves time for other threads.
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Condition()) {
        if (Clock.elapsed() > TimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

QImage Shown(const TControl& Control) {
    // grab() renders the widget at once, without waiting for a paint event.
    return Control.Handle()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void ClickButton(const TButton& Button) {
    static_cast<QAbstractButton*>(Button.Handle())->click();
}

std::vector<QImage> ComposedFrames(const std::filesystem::path& File, TColor Backdrop) {
    TempFolder Output;
    ProcessResult Run = RunProcess({GIFIMAGE_CLI, "frames", File.string(), Output.Path().string(),
                                    "--background", HexColor(Backdrop)},
                                   Output.Path(), {}, 20000);
    std::vector<QImage> Frames;
    if (Run.ExitCode != 0) {
        ADD_FAILURE() << "gifimage frames failed with " << Run.ExitCode;
        return Frames;
    }
    // Reads frame_000.bmp, frame_001.bmp and so on until one does not load. The pictures are in
    // memory by the time Output removes its folder.
    for (int i = 0;; ++i) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "frame_%03d.bmp", i);
        QImage Frame(QString::fromStdString((Output.Path() / Name).string()));
        if (Frame.isNull()) break;
        Frames.push_back(Frame.convertToFormat(QImage::Format_RGB32));
    }
    return Frames;
}

// Answers the first matching frame, or -1, so of two identical frames the lower index is reported.
// A 20 x 10 frame matches only if pixel (20, 0) and everything else outside it has the backdrop's
// colour.
int FrameShown(const QImage& Area, const std::vector<QImage>& Frames, TColor Backdrop) {
    Backdrop = ColorToRGB(Backdrop);
    const QRgb Back = qRgb(GetRValue(Backdrop), GetGValue(Backdrop), GetBValue(Backdrop));
    const QImage Image = Area.convertToFormat(QImage::Format_RGB32);
    for (size_t i = 0; i < Frames.size(); ++i) {
        const QImage& Frame = Frames[i];
        if (Frame.width() > Image.width() || Frame.height() > Image.height()) continue;
        bool Same = true;
        for (int Y = 0; Y < Image.height() && Same; ++Y)
            for (int X = 0; X < Image.width() && Same; ++X) {
                QRgb Expected = X < Frame.width() && Y < Frame.height() ? Frame.pixel(X, Y) : Back;
                Same = qRed(Image.pixel(X, Y)) == qRed(Expected) &&
                       qGreen(Image.pixel(X, Y)) == qGreen(Expected) &&
                       qBlue(Image.pixel(X, Y)) == qBlue(Expected);
            }
        if (Same) return int(i);
    }
    return -1;
}

std::filesystem::path ProgramFolder() {
    // On Linux this link names the running program, whatever the working folder is.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void DialogLog::Attach() {
    // The hook captures this log, so it must be removed before the log is destroyed;
    // PlayerTest::TearDown does that. Titles and Messages grow together, so equal indices belong
    // to one dialog.
    Application->SetDialogHook([this](QMessageBox& Dialog) {
        Titles.push_back(Dialog.windowTitle().toStdString());
        Messages.push_back(Dialog.text().toStdString());
    });
}

TempFolder::TempFolder() {
    char Template[] = "/tmp/player-test-XXXXXX";
    if (mkdtemp(Template) != nullptr) FPath = Template;
}

TempFolder::~TempFolder() {
    std::error_code Ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
}

// Output goes to a file instead of a pipe, so a child that writes a lot cannot block while the
// parent only polls for its end. ExitCode is set only when the child ends by itself within the
// time limit.
ProcessResult RunProcess(const std::vector<std::string>& Command,
                         const std::filesystem::path& WorkFolder,
                         const std::vector<std::string>& Environment, int TimeoutMs) {
    ProcessResult Result;
    char OutputName[] = "/tmp/player-output-XXXXXX";
    int Output = mkstemp(OutputName);
    if (Output < 0) return Result;
    std::vector<std::string> Variables;
    for (char** Entry = environ; *Entry != nullptr; ++Entry)
        Variables.push_back(*Entry);
    Variables.insert(Variables.end(), Environment.begin(), Environment.end());
    // These arrays point into the strings of Variables and Args, which must not change from here
    // on. They are built before fork because the child of a process with several threads may
    // safely do very little before execve.
    std::vector<char*> Env, Argv;
    for (std::string& Variable : Variables)
        Env.push_back(Variable.data());
    Env.push_back(nullptr);
    std::vector<std::string> Args = Command;
    for (std::string& Arg : Args)
        Argv.push_back(Arg.data());
    Argv.push_back(nullptr);

    pid_t Child = fork();
    if (Child == 0) {
        // execve does not search PATH, and a relative program name is resolved from WorkFolder
        // because the change of folder comes first. Exit codes 126 and 127 tell a failed chdir
        // from a failed start.
        if (chdir(WorkFolder.c_str()) != 0) _exit(126);
        dup2(Output, STDOUT_FILENO);
        execve(Argv[0], Argv.data(), Env.data());
        _exit(127);
    }
    close(Output);
    if (Child > 0) {
        Result.Started = true;
        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        int Status = 0;
        while (waitpid(Child, &Status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > Deadline) {
                Result.TimedOut = true;
                kill(Child, SIGKILL);
                // Waits for the killed child, so no zombie stays behind and its output is final
                // before it is read.
                waitpid(Child, &Status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Result.TimedOut && WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
    }
    std::ifstream Text(OutputName);
    std::stringstream Buffer;
    Buffer << Text.rdbuf();
    Result.Output = Buffer.str();
    std::remove(OutputName);
    return Result;
}

void PlayerTest::SetUp() {
    StartApplication();
    Dialogs.Attach();
    Application->CreateForm(fgif);
    fgif->Show();
    // Qt has no focus widget until a window is active, and PressKey sends its keys there.
    ASSERT_TRUE(WaitUntil([] { return fgif->Handle()->isActiveWindow(); }));
}

void PlayerTest::TearDown() {
    Application->SetDialogHook(nullptr);
    Application->Done();
}

const std::vector<QImage>& PlayerTest::Frames() {
    // Kept after the first call, since each composition starts a process. The form must exist
    // already, as its colour is the backdrop.
    if (FFrames.empty()) FFrames = ComposedFrames(Animation(), fgif->Color());
    return FFrames;
}

void PressKey(int Key, Qt::KeyboardModifiers Modifiers) {
    QWidget* Target = QApplication::focusWidget();
    if (Target == nullptr) Target = fgif->Handle();
    QKeyEvent Press(QEvent::KeyPress, Key, Modifiers);
    // Delivered directly, so the key's handler has finished when PressKey returns.
    QApplication::sendEvent(Target, &Press);
}

// Key must be a capital letter: Qt's key codes for letters equal the ASCII capitals, so 'C' is
// Qt::Key_C.
void PressCtrl(char Key) {
    PressKey(Key, Qt::ControlModifier);
}

TGIFImage* ShownImage() {
    // Null both when nothing is shown and when the graphic is of another kind.
    return dynamic_cast<TGIFImage*>(fgif->Image1->Picture()->Graphic());
}

TGIFPainter* ShownPainter() {
    TGIFImage* Image = ShownImage();
    return Image != nullptr ? Image->DisplayPainter : nullptr;
}

void MakeGIF(const std::filesystem::path& File, const std::vector<QImage>& Pictures, int Delay) {
    TempFolder Work;
    std::vector<std::string> Command{GIFIMAGE_CLI, "convert"};
    for (size_t i = 0; i < Pictures.size(); ++i) {
        const std::filesystem::path Name = Work.Path() / ("frame" + std::to_string(i) + ".png");
        ASSERT_TRUE(Pictures[i].save(QString::fromStdString(Name.string()), "PNG"));
        Command.push_back(Name.string());
    }
    // Two pictures and a delay of 5 give: convert frame0.png frame1.png File --delay 5. File must
    // lie outside Work, which is removed on return.
    Command.insert(Command.end(), {File.string(), "--delay", std::to_string(Delay)});
    const ProcessResult Run = RunProcess(Command, Work.Path(), {}, 20000);
    ASSERT_EQ(Run.ExitCode, 0) << "gifimage convert failed";
}

QImage StripedPicture(int Width, int Height, const std::vector<QRgb>& Colors) {
    QImage Picture(Width, Height, QImage::Format_RGB32);
    // With red and green, (0, 0) is red, (1, 0) green and (1, 1) red again. Colors must not be
    // empty, as its size is the divisor.
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            Picture.setPixel(X, Y, Colors[size_t(X + Y) % Colors.size()]);
    return Picture;
}

QByteArray FileBytes(const std::filesystem::path& Path) {
    QFile File(QString::fromStdString(Path.string()));
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

QByteArray SavedBytes(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    // QByteArray copies the bytes, so they outlive the stream.
    return QByteArray(reinterpret_cast<const char*>(Stream.Memory()), qsizetype(Stream.Size()));
}

void ExpectShowsPicture(TGIFImage& Image, const QImage& Picture) {
    TBitmap Shown;
    Shown.Assign(&Image);
    // Equal sizes are required first, so the loops below never ask for a pixel outside the bitmap.
    ASSERT_EQ(Shown.Width(), Picture.width());
    ASSERT_EQ(Shown.Height(), Picture.height());
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X) {
            const TColor C = Shown.PixelColor(X, Y);
            EXPECT_EQ(qRgb(GetRValue(C), GetGValue(C), GetBValue(C)), Picture.pixel(X, Y))
                << X << "," << Y;
        }
}

void ExpectPlayedAndShown(const ProcessResult& Run, const std::filesystem::path& Gif,
                          const std::filesystem::path& Report) {
    ASSERT_TRUE(Run.Started);
    ASSERT_FALSE(Run.TimedOut) << Run.Output;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_EQ(Run.Output.find("dialog:"), std::string::npos) << Run.Output;
    int Changes = -1, Painters = -1;
    const size_t Line = Run.Output.find("probe:");
    ASSERT_NE(Line, std::string::npos) << Run.Output;
    // Parsing starts at "probe:", whatever was printed before it; 2 means both numbers were read.
    ASSERT_EQ(std::sscanf(Run.Output.c_str() + Line, "probe: changes=%d painters=%d", &Changes,
                          &Painters),
              2);
    EXPECT_GE(Changes, 1);
    EXPECT_EQ(Painters, 1);
    const QImage Shown(QString::fromStdString(Report.string()));
    // A missing report loads as a 0 x 0 picture, which no frame fits, so the result is -1 and the
    // check fails.
    EXPECT_GE(FrameShown(Shown, ComposedFrames(Gif, clBtnFace), clBtnFace), 0);
}
