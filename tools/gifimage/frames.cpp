// gifimage frames FILE OUTDIR: one pass through the painter's own composition, a picture per
// frame, composed in this thread without a clock.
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

std::vector<uint8_t> BmpBytes(TBitmap& Screen) {
    TMemoryStream Stream;
    Screen.SaveToStream(Stream);
    return Stream.Bytes();
}

void MakeFolder(const std::string& Folder) {
    std::error_code Error;
    std::filesystem::create_directories(Folder, Error);
    if (Error)
        throw std::runtime_error("cannot create the folder " + Folder + ": " + Error.message());
    if (!std::filesystem::is_directory(Folder))
        throw std::runtime_error("cannot write into " + Folder + ": not a folder");
}

int RunFrames(const TFramesOptions& Options) {
    if (Options.Folder.empty()) throw TUsageError{"frames needs FILE and OUTDIR"};
    const std::filesystem::path Folder = Options.Folder;

    TGIFImage Image;
    LoadImageFile(Image, Options.File);
    MakeFolder(Options.Folder);
    TGIFComposer Composer(Image, Options.Background);
    TBitmap& Screen = Composer.Picture();
    for (int Written = 0; Composer.Next(); ++Written) {
        char Name[32];
        std::snprintf(Name, sizeof Name, "frame_%03d.%s", Written, Options.Format.c_str());
        const std::string File = (Folder / Name).string();
        // Made afresh: a link planted in OUTDIR is replaced, not followed.
        ReplaceFile(File, Options.Format == "png" ? EncodePng(Screen) : BmpBytes(Screen),
                    TReplaceMode::rmFresh);
        TGIFSubImage& Frame = *Image.FrameAt(Composer.FrameIndex());
        int Delay = 0;
        TFrameDisposal Disposal = fdUnspecified;
        if (TGIFGraphicControlExtension* Control = Frame.ControlExtension) {
            Delay = Control->DelayHundredths();
            Disposal = TFrameDisposal(Control->DisposalMethod());
        }
        std::printf("frame %d delay=%d disposal=%s\n", Written, Delay,
                    DisposalName(Disposal).c_str());
    }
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
