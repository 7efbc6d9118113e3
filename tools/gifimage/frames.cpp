// gifimage frames FILE OUTDIR: one pass of the component's own painter, a picture per frame.
#include "platform/Clock.h"
#include "platform/Threads.h"
#include "tools/gifimage/Png.h"
#include "tools/gifimage/Tool.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

struct TFramesOptions {
    std::string File;
    std::string Folder;
    TColor Background = clWhite;
    std::string Format = "bmp";
};

// The canvas colour of --background: six hex digits, RRGGBB.
CLI::Validator HexColor() {
    return CLI::Validator(
        [](std::string& Value) -> std::string {
            if (Value.size() != 6 ||
                Value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "must be RRGGBB in hex, not " + Value;
            return "";
        },
        "RRGGBB");
}

TColor ParseBackground(const std::string& Value) {
    const unsigned long Rgb = std::stoul(Value, nullptr, 16);
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

std::string DisposalName(TFrameDisposal Disposal) {
    switch (Disposal) {
    case fdUnspecified:
        return "unspecified";
    case fdKeep:
        return "keep";
    case fdRestoreBackground:
        return "restore-background";
    case fdRestorePrevious:
        return "restore-previous";
    }
    return std::to_string(int(Disposal)); // the values 4 to 7 have no meaning
}

void MakeFolder(const std::string& Folder) {
    std::error_code Error;
    std::filesystem::create_directories(Folder, Error);
    if (Error)
        throw std::runtime_error("cannot create the folder " + Folder + ": " + Error.message());
    if (!std::filesystem::is_directory(Folder))
        throw std::runtime_error("cannot write into " + Folder + ": not a folder");
}

// Real time is replaced by a manual clock while this lives, so the painter's waits end at once
// and the delays still count.
class TInstantTime {
public:
    TInstantTime() : FPrevious(SetClock(&FClock)) {}
    ~TInstantTime() { SetClock(FPrevious); }
    TInstantTime(const TInstantTime&) = delete;
    TInstantTime& operator=(const TInstantTime&) = delete;

private:
    TManualClock FClock;
    TClock* FPrevious;
};

// How long the main thread waits for the painter's next step before it looks again.
constexpr uint32_t PainterStepWaitMs = 50;

// Plays one pass of Image onto Canvas with the default paint options and waits for its end.
// A background painter's failure reaches this thread through the exception handler and is
// raised again here.
void PlayOnePass(TGIFImage& Image, TBitmap& Canvas) {
    TPaintOptions Options = DefaultPaintOptions;
    Options.Exclude(poRepeat);
    Options.Exclude(poRepeatForever);
    std::exception_ptr Failure;
    SetExceptionHandler([&](std::exception_ptr Raised) {
        if (!Failure) Failure = Raised;
    });
    TGIFPainter* Painter = nullptr; // cleared on this thread when the painter has gone
    try {
        Image.LaunchPainter(&Painter, Canvas.Canvas(), {0, 0, Canvas.Width(), Canvas.Height()},
                            Options);
        if (Painter != nullptr) Painter->Start();
        while (Painter != nullptr)
            CheckSynchronize(PainterStepWaitMs);
    } catch (...) {
        Image.StopAllPainters();
        SetExceptionHandler(nullptr);
        throw;
    }
    SetExceptionHandler(nullptr);
    if (Failure) std::rethrow_exception(Failure);
}

int RunFrames(const TFramesOptions& Options) {
    if (Options.Folder.empty()) throw TUsageError{"frames needs FILE and OUTDIR"};
    const std::filesystem::path Folder = Options.Folder;

    TGIFImage Image;
    LoadImageFile(Image, Options.File);
    MakeFolder(Options.Folder);
    TBitmap Screen;
    Screen.SetPixelFormat(pf24bit);
    Screen.SetSize(Image.GetWidth(), Image.GetHeight());
    Screen.Canvas()->Brush()->SetColor(Options.Background);
    Screen.Canvas()->FillRect({0, 0, Screen.Width(), Screen.Height()});

    int Written = 0;
    Image.OnAfterFrame = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        char Name[32];
        std::snprintf(Name, sizeof Name, "frame_%03d.%s", Written, Options.Format.c_str());
        const std::string File = (Folder / Name).string();
        if (Options.Format == "png")
            ReplaceFile(File, EncodePng(Screen));
        else
            Screen.SaveToFile(File);
        TGIFSubImage& Frame = *Image.FrameAt(Painter->FrameIndex());
        int Delay = 0;
        TFrameDisposal Disposal = fdUnspecified;
        if (TGIFGraphicControlExtension* Control = Frame.ControlExtension) {
            Delay = Control->DelayHundredths();
            Disposal = TFrameDisposal(Control->DisposalMethod());
        }
        std::printf("frame %d delay=%d disposal=%s\n", Written, Delay,
                    DisposalName(Disposal).c_str());
        ++Written;
    };
    TInstantTime Instant;
    PlayOnePass(Image, Screen);
    return 0;
}

} // namespace

void AddFramesCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TFramesOptions>();
    CLI::App* App = Parent.add_subcommand("frames", "play a GIF file once, a picture per frame");
    App->add_option("FILE", Options->File);
    App->add_option("OUTDIR", Options->Folder);
    App->add_option_function<std::string>(
           "--background",
           [Options](const std::string& Value) { Options->Background = ParseBackground(Value); })
        ->check(HexColor());
    App->add_option("--format", Options->Format)->check(OneOf({"bmp", "png"}));
    Commands.push_back({App, [Options] { return RunFrames(*Options); }});
}
