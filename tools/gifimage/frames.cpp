// gifimage frames FILE OUTDIR: one pass through the painter's own composition, a picture per
// frame, composed in this thread without a clock.
#include "tools/gifimage/Png.h"
#include "tools/gifimage/Tool.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace {

// Plays a GIF file once and writes the canvas after each frame as a numbered picture, with a
// printed line to go with it. RunFrames loads the file, makes the folder and steps a composer
// until Next returns false. On a coloured canvas one TGIFComposer supplies the picture, saved as
// BMP or PNG. With --background none TTransparentComposer runs two plays side by side and derives
// an RGBA picture from their differences.
struct TFramesOptions {
    std::string File;
    std::string Folder;
    // Not used when Transparent is set, as the two plays then bring their own canvas colours.
    TColor Background = clWhite;
    bool Transparent = false; // --background none
    // Empty when --format was not given; RunFrames then chooses by Transparent.
    std::optional<std::string> Format;
};

const std::string NoBackground = "none";

// The canvas colour of --background: six hex digits, RRGGBB, or none.
CLI::Validator HexColor() {
    return CLI::Validator(
        [](std::string& Value) -> std::string {
            // An empty string tells CLI11 that the value is accepted; any other text is its error
            // message.
            if (Value == NoBackground) return "";
            // Exactly six hex digits are required, so stoul in ParseBackground can neither fail
            // nor overflow.
            if (Value.size() != 6 ||
                Value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return "must be RRGGBB in hex or none, not " + Value;
            return "";
        },
        "");
}

// Expects a value that HexColor has accepted, other than none. The casts keep the low byte of each
// shifted value: FF8000 gives FF, 80 and 00.
TColor ParseBackground(const std::string& Value) {
    const unsigned long Rgb = std::stoul(Value, nullptr, 16);
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

// Values without a name pass through the switch and are printed as numbers, so a stored 5 gives
// "5".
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

// Saves into memory so that a BMP, like a PNG, reaches ReplaceFile as finished bytes.
std::vector<uint8_t> BmpBytes(TBitmap& Screen) {
    TMemoryStream Stream;
    Screen.SaveToStream(Stream);
    return Stream.Bytes();
}

// Two plays in step on canvases of different colours: a pixel that differs between them shows
// the canvas, so it is what no frame has drawn or what was restored to the background. That
// is the painter's own composition, with the canvas taken out.
class TTransparentComposer {
public:
    explicit TTransparentComposer(TGIFImage& Image)
        : FOnBlack(Image, clBlack), FOnWhite(Image, clWhite) {}

    bool Next() {
        // Both plays are advanced before the results are combined. Written as one && expression, a
        // false from the first would skip the second, and the two would fall out of step.
        const bool Black = FOnBlack.Next();
        const bool White = FOnWhite.Next();
        return Black && White;
    }
    // Either play could answer, since Next moves both together.
    int FrameIndex() const { return FOnBlack.FrameIndex(); }

    // RGBA, 8 bits each, rows top to bottom; the canvas is transparent black.
    std::vector<uint8_t> Rgba() {
        TBitmap& Black = FOnBlack.Picture();
        TBitmap& White = FOnWhite.Picture();
        const int Width = Black.Width(), Height = Black.Height();
        // The factors are widened to size_t first, so the product is not computed in int. The
        // vector starts zeroed, which is already the value of a transparent pixel.
        std::vector<uint8_t> Out(size_t(Width) * size_t(Height) * 4);
        uint8_t* To = Out.data();
        for (int Y = 0; Y < Height; ++Y) {
            // Rows are fetched by number, so the code does not depend on the order or padding of
            // rows in memory.
            const uint8_t* B = Black.ScanLine(Y);
            const uint8_t* W = White.ScanLine(Y);
            // The pointers advance in the loop header, so the continue for a transparent pixel
            // still moves all three. The bitmaps have 3 bytes per pixel and the output has 4.
            for (int X = 0; X < Width; ++X, B += 3, W += 3, To += 4) {
                if (B[0] != W[0] || B[1] != W[1] || B[2] != W[2]) continue; // stays 0, 0, 0, 0
                // Bitmap pixels are stored blue first, so the bytes are swapped into RGB order. A
                // pixel drawn white is 255, 255, 255 on both canvases and becomes opaque, while
                // bare canvas is 0 against 255 and was skipped.
                To[0] = B[2];
                To[1] = B[1];
                To[2] = B[0];
                To[3] = 255;
            }
        }
        return Out;
    }
    int Width() { return FOnBlack.Picture().Width(); }
    int Height() { return FOnBlack.Picture().Height(); }

private:
    TGIFComposer FOnBlack;
    TGIFComposer FOnWhite;
};

// Index finds the frame in the image, while Written is the number in the file name. They are
// passed separately so that the printed line matches its picture whatever index the composer
// reports.
void PrintFrameLine(TGIFImage& Image, int Index, int Written) {
    TGIFSubImage& Frame = *Image.FrameAt(Index);
    // These defaults are what is printed for a frame without a graphic control extension.
    int Delay = 0;
    TFrameDisposal Disposal = fdUnspecified;
    if (TGIFGraphicControlExtension* Control = Frame.ControlExtension) {
        Delay = Control->DelayHundredths();
        Disposal = TFrameDisposal(Control->DisposalMethod());
    }
    std::printf("frame %d delay=%d disposal=%s\n", Written, Delay, DisposalName(Disposal).c_str());
}

std::string FrameFile(const std::filesystem::path& Folder, int Written, const std::string& Format) {
    char Name[32];
    // Numbers are padded to at least three digits: 7 gives frame_007.bmp and 1000 gives
    // frame_1000.bmp. With a three-letter format and a ten-digit number the name takes 21 bytes
    // with its terminator, so it fits.
    std::snprintf(Name, sizeof Name, "frame_%03d.%s", Written, Format.c_str());
    return (Folder / Name).string();
}

void MakeFolder(const std::string& Folder) {
    std::error_code Error;
    // With an error_code a failure is reported instead of thrown, so the message can name the
    // folder. A folder that already exists is no error.
    std::filesystem::create_directories(Folder, Error);
    if (Error)
        throw std::runtime_error("cannot create the folder " + Folder + ": " + Error.message());
    // Catches a path that exists as something else, should create_directories not report it.
    if (!std::filesystem::is_directory(Folder))
        throw std::runtime_error("cannot write into " + Folder + ": not a folder");
}

int RunFrames(const TFramesOptions& Options) {
    if (Options.Folder.empty()) throw TUsageError{"frames needs FILE and OUTDIR"};
    // An empty Format does not equal "bmp", so this refuses an explicit --format bmp and lets the
    // default through.
    if (Options.Transparent && Options.Format == "bmp")
        throw TUsageError{"--background none writes PNG: a BMP here has no transparency"};
    const std::filesystem::path Folder = Options.Folder;
    const std::string Format = Options.Format.value_or(Options.Transparent ? "png" : "bmp");

    TGIFImage Image;
    // Loading comes before MakeFolder, so a load that throws leaves no new folder behind.
    LoadImageFile(Image, Options.File);
    MakeFolder(Options.Folder);
    // Made afresh: a link planted in OUTDIR is replaced, not followed.
    if (Options.Transparent) {
        TTransparentComposer Composer(Image);
        // Next has to succeed before a picture is taken, and its false ends the play. Written
        // counts from 0 and advances once per picture.
        for (int Written = 0; Composer.Next(); ++Written) {
            ReplaceFile(FrameFile(Folder, Written, Format),
                        EncodeRgbaPng(Composer.Width(), Composer.Height(), Composer.Rgba()),
                        TReplaceMode::rmFresh);
            PrintFrameLine(Image, Composer.FrameIndex(), Written);
        }
        return 0;
    }
    TGIFComposer Composer(Image, Options.Background);
    // The reference is taken once, so the loop relies on the composer drawing all frames into this
    // same bitmap.
    TBitmap& Screen = Composer.Picture();
    for (int Written = 0; Composer.Next(); ++Written) {
        ReplaceFile(FrameFile(Folder, Written, Format),
                    Format == "png" ? EncodePng(Screen) : BmpBytes(Screen), TReplaceMode::rmFresh);
        // Printed after ReplaceFile has returned, so a line stands for a picture that was written.
        PrintFrameLine(Image, Composer.FrameIndex(), Written);
    }
    return 0;
}

} // namespace

// The lambdas share ownership of the options, which keeps the fields bound by reference alive
// until parsing and RunFrames are done.
void AddFramesCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TFramesOptions>();
    CLI::App* App = Parent.add_subcommand(
        "frames",
        "play a GIF file once, a picture per frame\n"
        "Plays FILE once, without waiting for its delays, on a canvas of its screen's\n"
        "size, and after each frame writes the canvas to OUTDIR/frame_000.bmp,\n"
        "frame_001.bmp, ... (OUTDIR is created), printing for each\n"
        "  frame <n> delay=<d> disposal=<unspecified|keep|restore-background|restore-previous>\n"
        "with <n> the number in the file name and the delay (hundredths) and disposal\n"
        "as the frame stores them (0 and unspecified without a graphic control\n"
        "extension; the undefined disposals 4 to 7 print as numbers).");
    App->add_option("FILE", Options->File, "the GIF file (- reads standard input)")->type_name("");
    App->add_option("OUTDIR", Options->Folder, "the folder the pictures go to")->type_name("");
    // CLI11 runs the check before this callback, so ParseBackground receives six hex digits. For
    // none the colour is left alone and Transparent alone decides.
    App->add_option_function<std::string>(
           "--background",
           [Options](const std::string& Value) {
               Options->Transparent = Value == NoBackground;
               if (!Options->Transparent) Options->Background = ParseBackground(Value);
           },
           "the canvas colour in hex (default FFFFFF);\n"
           "none: a transparent canvas, the pictures RGBA\n"
           "PNG in which what no frame has drawn, or what\n"
           "was restored to the background, is transparent")
        ->type_name("RRGGBB|none")
        ->check(HexColor());
    App->add_option_function<std::string>(
           "--format", [Options](const std::string& Value) { Options->Format = Value; },
           "bmp: 24-bit BMP (the default, but with\n"
           "--background none), png: RGB PNG (RGBA with\n"
           "--background none)")
        ->type_name("bmp|png")
        ->check(OneOf({"bmp", "png"}));
    Commands.push_back({App, [Options] { return RunFrames(*Options); }});
}
