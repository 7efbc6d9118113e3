// The player's tests run Qt without a display (offscreen) and start the application as the
// program's main does. Helpers watch what the image area shows and compare it with the frames
// the component composes for the same file.
#pragma once

#include "app/ugif.h"
#include "gif/GIFImage.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Qt without a display and with a private runtime folder, for this process and its children.
void PrepareQtEnvironment();
// PrepareQtEnvironment, then Application->Initialize as main() calls it.
void StartApplication();

// Handles Qt events until Condition holds or TimeoutMs pass; answers Condition().
bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = 5000);

// What a control shows now, as Qt paints it.
QImage Shown(const TControl& Control);

// A push as the user makes it: through the Qt button.
void ClickButton(const TButton& Button);

// The frames the component composes for File on Backdrop, one pass, by `gifimage frames`.
std::vector<QImage> ComposedFrames(const std::filesystem::path& File, TColor Backdrop);

// The index of the composed frame an image area shows (the picture at its top-left corner,
// the rest Backdrop), or -1.
int FrameShown(const QImage& Area, const std::vector<QImage>& Frames, TColor Backdrop);

// A key press as the user makes it, sent to the focused control (or the form).
void PressKey(int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier);
void PressCtrl(char Key);
// The GIF image the player's image area holds, or nullptr.
TGIFImage* ShownImage();
// The painter playing it, or nullptr.
TGIFPainter* ShownPainter();
// Pictures made into a GIF file by `gifimage convert`, one frame each, Delay hundredths apart.
void MakeGIF(const std::filesystem::path& File, const std::vector<QImage>& Pictures, int Delay);
// A Width x Height picture in stripes of the colours.
QImage StripedPicture(int Width, int Height, const std::vector<QRgb>& Colors);
// The bytes of a file, or of an image as it saves itself.
QByteArray FileBytes(const std::filesystem::path& Path);
QByteArray SavedBytes(TGIFImage& Image);
// Expects Image's picture to have exactly Picture's size and pixels.
void ExpectShowsPicture(TGIFImage& Image, const QImage& Picture);

// The folder of the running test program, where the player's form looks for anim01.gif.
std::filesystem::path ProgramFolder();

// Message dialogs of the application, recorded instead of shown.
struct DialogLog {
    std::vector<std::string> Titles;
    std::vector<std::string> Messages;
    void Attach();
};

// A folder of its own for a test, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

struct ProcessResult {
    bool Started = false;
    bool TimedOut = false;
    int ExitCode = -1;
    std::string Output; // standard output
};

// Runs Command (program, arguments) in WorkFolder with Environment ("NAME=value") added to
// this process's; kills it after TimeoutMs.
ProcessResult RunProcess(const std::vector<std::string>& Command,
                         const std::filesystem::path& WorkFolder,
                         const std::vector<std::string>& Environment, int TimeoutMs);

// A player run with GIFPLAYER_PROBE=Report that played Gif: it ended well without a dialog,
// its probe line saw the image change under one painter, and Report shows a frame of Gif.
void ExpectPlayedAndShown(const ProcessResult& Run, const std::filesystem::path& Gif,
                          const std::filesystem::path& Report);

// The application started, the main form created as main() does and shown; dialogs recorded.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Animation() const { return ProgramFolder() / "anim01.gif"; }
    // The frames of the animation beside the program on the form's colour.
    const std::vector<QImage>& Frames();
    int FrameInImage() { return FrameShown(Shown(*fgif->Image1), Frames(), fgif->Color()); }
    bool WaitForFrame(int Index, int TimeoutMs = 5000) {
        return WaitUntil([&] { return FrameInImage() == Index; }, TimeoutMs);
    }

    DialogLog Dialogs;

private:
    std::vector<QImage> FFrames;
};
