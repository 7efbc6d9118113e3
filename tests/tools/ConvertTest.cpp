// gifimage convert and frames --format png, run as users run them.
#include "tests/tools/CliRun.h"
#include "tests/tools/TestPng.h"

#include "gif/GIFImage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace {

using namespace clirun;
using testpng::TKind;
using testpng::TPicture;
using testpng::TRgba;

// 13 x 7 (an odd width, so rows are padded in a BMP) in 40 colours; Transparent makes every
// fifth diagonal transparent and, where Kind can say so, the next one half transparent.
TPicture TestPicture(TKind Kind) {
    // GrayKey8 counts both as gray and as transparent: its opaque pixels are shades of gray, and
    // its holes come from a single key value rather than an alpha channel.
    const bool Gray = Kind == TKind::Gray8 || Kind == TKind::Gray16 || Kind == TKind::GrayKey8;
    const bool Transparent =
        Kind == TKind::Rgba8 || Kind == TKind::PaletteAlpha || Kind == TKind::GrayKey8;
    TPicture P{13, 7, {}};
    for (int Y = 0; Y < P.Height; ++Y)
        for (int X = 0; X < P.Width; ++X) {
            // C picks one of the 40 colours and the three channels derive from it. The red formula
            // gives a different value for every C, from 10 up to 244, so copying red into green
            // and blue for the gray kinds keeps as many distinct shades as there were colours.
            const int C = (X * 7 + Y * 3) % 40;
            TRgba Pixel = {uint8_t(C * 6 + 10), uint8_t(255 - C * 5), uint8_t(C * 37 % 256), 255};
            if (Gray) Pixel[1] = Pixel[2] = Pixel[0];
            // A transparent pixel is zeroed in all four channels because the PNG round trip is
            // compared exactly, hidden colour included. The lowest gray an opaque pixel can have
            // is 10, so 0 can't be mistaken for a visible shade.
            if (Transparent && (X + Y) % 5 == 0) Pixel = {0, 0, 0, 0};
            // The pixel keeps its colour and gets alpha 128. GrayKey8 is left out because a key
            // value can mark a pixel as fully transparent or opaque, with nothing between.
            if (Transparent && Kind != TKind::GrayKey8 && (X + Y) % 5 == 1) Pixel[3] = 128;
            P.Pixels.push_back(Pixel);
        }
    return P;
}

// What a viewer shows of Picture on a canvas of colour Background: alpha 0 shows the canvas,
// any other alpha the pixel's colour.
void ExpectShown(const TPicture& Shown, const TPicture& Picture, const TRgba& Background) {
    // The size checks come first so that the loops below index both pictures within the same
    // bounds. A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_EQ(Shown.Width, Picture.Width);
    ASSERT_EQ(Shown.Height, Picture.Height);
    for (int Y = 0; Y < Picture.Height; ++Y)
        for (int X = 0; X < Picture.Width; ++X) {
            // A GIF pixel is either shown or not, so a half transparent source pixel is expected
            // at full strength. Pixel (1, 0) of the Rgba8 test picture is {52, 220, 3, 128} and
            // must come back as {52, 220, 3, 255}; pixel (0, 0), with alpha 0, must come back as
            // Background.
            TRgba Want = Picture.At(X, Y)[3] == 0 ? Background : Picture.At(X, Y);
            Want[3] = 255;
            EXPECT_EQ(Shown.At(X, Y), Want) << "at (" << X << ", " << Y << ")";
        }
}

// Runs the info command on File and returns its JSON. The status check is an EXPECT because an
// ASSERT can't be used in a function that returns a value, and parsing is told not to throw, so
// malformed output gives a discarded value instead of an exception.
nlohmann::json Info(const std::string& File) {
    TResult R = RunCli("info " + File + " --json");
    EXPECT_EQ(R.Status, 0) << R.Err;
    return nlohmann::json::parse(R.Out, nullptr, false);
}

// The colour and the option text below describe the same canvas and must change together. No pixel
// of TestPicture can equal it: its red values run 10, 16, 22 and so on, which skips 0x12 (18), so
// a canvas pixel in the result really is a hole.
const TRgba Canvas = {0x12, 0x34, 0x56, 255};
const std::string CanvasOption = " --background 123456";

// Each kind goes PNG to GIF and back to PNG. With at most 40 colours no reduction is needed, so
// the comparison at the end can demand exact colours.
TEST(CliConvert, PngColourTypesKeepEveryPixelThroughGifAndBack) {
    TTempFolder Folder("gifimage-cli-convert-png");
    for (TKind Kind : {TKind::Rgb8, TKind::Rgba8, TKind::Gray8, TKind::Gray16, TKind::GrayKey8,
                       TKind::Rgb16, TKind::Palette, TKind::PaletteAlpha}) {
        SCOPED_TRACE(testpng::KindName(Kind));
        const TPicture Picture = TestPicture(Kind);
        const Bytes Png = testpng::Encode(Picture, Kind);
        // Checks the test's own encoder and decoder against each other first, so that a mismatch
        // later points at the tool and not at the helpers.
        ASSERT_EQ(testpng::Decode(Png).Pixels, Picture.Pixels) << "the test's own PNG";
        const std::string In = Folder.Write("in.png", Png);
        const std::string Out = Folder / "out.gif";
        TResult R = RunCli("convert " + In + " " + Out);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, "");

        nlohmann::json Described = Info(Out);
        ASSERT_EQ(Described["frames"].size(), 1u);
        // Alpha 0 alone counts as a hole. An opaque picture must not be given a transparent index,
        // and one with holes must have one.
        const bool HasHoles = std::any_of(Picture.Pixels.begin(), Picture.Pixels.end(),
                                          [](const TRgba& P) { return P[3] == 0; });
        EXPECT_EQ(!Described["frames"][0]["transparentIndex"].is_null(), HasHoles);

        const std::string Frames = Folder / "frames";
        R = RunCli("frames " + Out + " " + Frames + " --format png" + CanvasOption);
        ASSERT_EQ(R.Status, 0) << R.Err;
        ExpectShown(testpng::Decode(ReadBytes(Frames + "/frame_000.png")), Picture, Canvas);
        // Clears the frames before the next kind, so that a frame left from this round can't be
        // decoded in place of one that was not written.
        std::filesystem::remove_all(Frames);
    }
}

// A picture of more colours than a table holds is reduced by the refined quantizer unless
// another reduction is asked for.
TEST(CliConvert, AutoReductionIsTheRefinedQuantizer) {
    TTempFolder Folder("gifimage-cli-convert-auto");
    TPicture Photo{40, 30, {}};
    // Red follows X and green follows Y without wrapping (at most 234 and 232), so all 40 x 30 =
    // 1200 pixels differ in colour, well past the 256 a GIF table can hold.
    for (int Y = 0; Y < Photo.Height; ++Y)
        for (int X = 0; X < Photo.Width; ++X)
            Photo.Pixels.push_back({uint8_t(X * 6), uint8_t(Y * 8), uint8_t(X * Y % 256), 255});
    const std::string In = Folder.Write("photo.png", testpng::Encode(Photo, TKind::Rgb8));
    // Converts the same photo with extra options and returns the bytes of the GIF. Every call
    // writes to the same path, so the result is read back before the next call replaces it.
    auto Converted = [&](const std::string& Options) {
        const std::string Out = Folder / "out.gif";
        TResult R = RunCli("convert " + In + " " + Out + Options);
        EXPECT_EQ(R.Status, 0) << R.Err;
        return ReadBytes(Out);
    };
    const Bytes Auto = Converted("");
    EXPECT_EQ(Auto, Converted(" --reduction refinedquantize"));
    // Without this check the equality above would also hold if --reduction were ignored
    // altogether.
    EXPECT_NE(Auto, Converted(" --reduction quantize"));
}

// More colours than a table holds are quantized; the transparent pixels stay transparent and
// take no colour from the picture.
TEST(CliConvert, QuantizedPngKeepsItsTransparentPixels) {
    TTempFolder Folder("gifimage-cli-convert-photo");
    TPicture Photo{40, 30, {}};
    // The four left columns have alpha 0 but still carry varied colours underneath. The other 36 x
    // 30 = 1080 pixels are opaque and all different, so the table overflows even without the
    // hidden colours.
    for (int Y = 0; Y < Photo.Height; ++Y)
        for (int X = 0; X < Photo.Width; ++X)
            Photo.Pixels.push_back(
                {uint8_t(X * 6), uint8_t(Y * 8), uint8_t(X * Y % 256), uint8_t(X < 4 ? 0 : 255)});
    const std::string In = Folder.Write("photo.png", testpng::Encode(Photo, TKind::Rgba8));
    const std::string Out = Folder / "photo.gif";
    // Covers the default reduction, an explicit quantizer and a named cube palette, the last two
    // with error diffusion, where colour errors spread to neighbours and could reach the
    // transparent columns.
    for (const char* Options : {"", " --reduction quantize --dither floydsteinberg",
                                " --reduction webcube --dither burkes"}) {
        SCOPED_TRACE(Options);
        TResult R = RunCli("convert " + In + " " + Out + Options);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_FALSE(Info(Out)["frames"][0]["transparentIndex"].is_null());
        R = RunCli("frames " + Out + " " + (Folder / "f") + " --format png" + CanvasOption);
        ASSERT_EQ(R.Status, 0) << R.Err;
        const TPicture Shown = testpng::Decode(ReadBytes(Folder / "f/frame_000.png"));
        ASSERT_EQ(Shown.Width, Photo.Width);
        // Comparing the two conditions checks both directions at once: columns 0 to 3 must show
        // the canvas, and no pixel from column 4 on may show it.
        for (int Y = 0; Y < Photo.Height; ++Y)
            for (int X = 0; X < Photo.Width; ++X)
                EXPECT_EQ(Shown.At(X, Y) == Canvas, X < 4) << "at (" << X << ", " << Y << ")";
    }
}

// Two frames with delays 7 and 9 and a loop extension asking for 5 loops.
Bytes TwoFrameGif() {
    // The delays 7 and 9 differ from each other and from the default of 10, so a test can tell a
    // delay that was kept from one that was filled in.
    GIFBuilder B;
    // In the flags 0x81 the top bit announces a global table and the low three bits give its size
    // as 2^(1+1) = 4 entries, which matches the four colours listed.
    B.Header("GIF89a", 13, 7, 0x81).Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    // An application extension with an 11-byte identifier, then a 3-byte sub-block: the id 1 and
    // the loop count 5 with its low byte first. The last 0 ends the block.
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 0});
    // 1 << 2 puts disposal method 1, keep, in its bit field and leaves the transparency flag
    // clear. The first frame fills the canvas with 13 x 7 = 91 pixels of index 1; the second
    // covers 3 x 2 pixels at (2, 1) and relies on the first staying visible around it.
    B.GraphicControl(1 << 2, 7, 0).Descriptor(0, 0, 13, 7).Pixels(2, Bytes(91, 1));
    B.GraphicControl(1 << 2, 9, 0).Descriptor(2, 1, 3, 2).Pixels(2, {0, 2, 3, 3, 2, 0});
    return B.Trailer().Data();
}

TEST(CliConvert, LoopAndDelayDefaults) {
    TTempFolder Folder("gifimage-cli-convert-defaults");
    const std::string Png =
        Folder.Write("a.png", testpng::Encode(TestPicture(TKind::Rgb8), TKind::Rgb8));
    const std::string Gif = Folder.Write("two.gif", TwoFrameGif());
    const std::string Out = Folder / "out.gif";
    // LoopCount is a JSON value and not an int so that nullptr can stand for no loop extension,
    // which has to stay distinct from 0, loop for ever.
    struct Row {
        std::string Arguments;
        nlohmann::json LoopCount;
        std::vector<int> Delays;
    };
    // The rows separate defaults from explicit options. --loop gives even a still picture a loop
    // extension, and --delay replaces the delay of every frame, including those a GIF brought
    // along. In the mixed row without options the GIF keeps 7 and 9 and the added picture gets 10.
    // 65535 is the largest count the 16-bit field can hold.
    const Row Rows[] = {
        {Png, nullptr, {0}}, // a still picture: no loop extension, no delay
        {Png + " --loop 3", 3, {0}},
        {Png + " --delay 25", nullptr, {25}},
        {Png + " " + Png, 0, {10, 10}}, // an animation loops for ever, 10 hundredths a frame
        {Png + " " + Png + " --loop 2 --delay 4", 2, {4, 4}},
        {Png + " " + Png + " --loop 0", 0, {10, 10}},
        {Gif, 0, {7, 9}}, // the GIF's own loop count gives way, its delays stay
        {Gif + " " + Png, 0, {7, 9, 10}},
        {Gif + " " + Png + " --delay 3 --loop 65535", 65535, {3, 3, 3}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Arguments);
        TResult Got = RunCli("convert " + R.Arguments + " " + Out);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        nlohmann::json Described = Info(Out);
        EXPECT_EQ(Described["loopCount"], R.LoopCount);
        std::vector<int> Delays;
        for (const auto& Frame : Described["frames"])
            Delays.push_back(Frame["delay"]);
        EXPECT_EQ(Delays, R.Delays);
    }
}

// A GIF input's global table stays global: frames that used it do not each get a copy.
TEST(CliConvert, GifInputsShareTheirGlobalTable) {
    TTempFolder Folder("gifimage-cli-convert-global");
    const std::string Gif = Folder.Write("two.gif", TwoFrameGif());
    Bytes Other = TwoFrameGif();
    // The signature takes 6 bytes and the screen descriptor 7, so offset 13 is the first byte of
    // the global table. Both files then have tables of equal size that differ in one entry.
    Other[13] = 0x80; // another first colour
    const std::string OtherGif = Folder.Write("other.gif", Other);
    const std::string Out = Folder / "out.gif";
    struct Row {
        std::string Arguments;
        std::vector<int> LocalColors;
    };
    // A local colour count of 0 means the frame uses the global table. The first input's table
    // becomes the global one, so a second input with an equal table needs nothing more, while the
    // frames of the changed file each need their own 4 entries to keep their colours.
    const Row Rows[] = {
        {Gif + " --delay 5", {0, 0}},
        {Gif + " " + Gif, {0, 0, 0, 0}},
        {Gif + " " + OtherGif, {0, 0, 4, 4}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Arguments);
        TResult Got = RunCli("convert " + R.Arguments + " " + Out);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        nlohmann::json Described = Info(Out);
        EXPECT_EQ(Described["globalColors"], 4);
        std::vector<int> Local;
        for (const auto& Frame : Described["frames"])
            Local.push_back(Frame["localColors"]);
        EXPECT_EQ(Local, R.LocalColors);
    }
    // One input and new delays: no larger than the input beyond its frames' encoding.
    RunCli("convert " + Gif + " " + Out + " --delay 5");
    // The / operator binds tighter than +, so the path is built before it joins the command.
    TResult Saved = RunCli("save " + Gif + " " + Folder / "saved.gif");
    ASSERT_EQ(Saved.Status, 0) << Saved.Err;
    // A delay occupies a fixed two bytes whatever its value, so changing it can't alter the size.
    // A larger result would mean something was added, such as a local table per frame.
    EXPECT_EQ(ReadBytes(Out).size(), ReadBytes(Folder / "saved.gif").size());
}

// Builds a 24-bit BMP in memory from Picture. Alpha is dropped, so the picture passed in should be
// opaque for the result to show the same thing.
Bytes BmpOf(const TPicture& Picture) {
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(pf24bit);
    Bitmap.SetSize(Picture.Width, Picture.Height);
    for (int Y = 0; Y < Picture.Height; ++Y)
        for (int X = 0; X < Picture.Width; ++X) {
            // Asking for the start of each row keeps the writes independent of row order and
            // padding: 13 pixels take 39 bytes, which a BMP rounds up to 40. Within a pixel the
            // bytes run blue, green, red, the reverse of TRgba.
            uint8_t* Pixel = Bitmap.ScanLine(Y) + X * 3;
            Pixel[0] = Picture.At(X, Y)[2];
            Pixel[1] = Picture.At(X, Y)[1];
            Pixel[2] = Picture.At(X, Y)[0];
        }
    TMemoryStream Stream;
    Bitmap.SaveToStream(Stream);
    return Stream.Bytes();
}

// Mixes a two-frame GIF, an opaque BMP and a PNG with holes. The holed picture comes last on
// purpose: anything the BMP left behind would show through it.
TEST(CliConvert, InputsOfEveryKindBecomeOneAnimationInOrder) {
    TTempFolder Folder("gifimage-cli-convert-anim");
    const TPicture Opaque = TestPicture(TKind::Rgb8);
    const TPicture Holed = TestPicture(TKind::Rgba8);
    const std::string Gif = Folder.Write("two.gif", TwoFrameGif());
    const std::string Bmp = Folder.Write("pic.bmp", BmpOf(Opaque));
    const std::string Png = Folder.Write("pic.png", testpng::Encode(Holed, TKind::Rgba8));
    const std::string Out = Folder / "anim.gif";
    TResult R = RunCli("convert " + Gif + " " + Bmp + " " + Png + " " + Out);
    ASSERT_EQ(R.Status, 0) << R.Err;

    nlohmann::json Described = Info(Out);
    EXPECT_EQ(Described["width"], 13);
    EXPECT_EQ(Described["height"], 7);
    ASSERT_EQ(Described["frames"].size(), 4u);
    EXPECT_EQ(Described["frames"][1]["left"], 2); // the GIF's frames keep their places
    // Disposal 2 restores the background after a frame. With it on the BMP's frame, the holes of
    // the PNG that follows show the canvas; had the frame been kept, they would show the BMP.
    EXPECT_EQ(Described["frames"][2]["disposal"], 2);
    EXPECT_EQ(Described["frames"][3]["disposal"], 2);

    // The GIF's own frames look as they did; each picture shows as itself.
    R = RunCli("frames " + Gif + " " + (Folder / "gif") + " --format png" + CanvasOption);
    ASSERT_EQ(R.Status, 0) << R.Err;
    R = RunCli("frames " + Out + " " + (Folder / "anim") + " --format png" + CanvasOption);
    ASSERT_EQ(R.Status, 0) << R.Err;
    // The printed lines confirm the order of the inputs and the mixed timing: the GIF's frames
    // keep 7 and 9 and their own disposal, the two pictures get the default of 10.
    EXPECT_EQ(R.Out, "frame 0 delay=7 disposal=keep\n"
                     "frame 1 delay=9 disposal=keep\n"
                     "frame 2 delay=10 disposal=restore-background\n"
                     "frame 3 delay=10 disposal=restore-background\n");
    // The expected images are rendered from the source GIF with the same background, so the
    // comparison covers what is seen after composition, not how the frames are stored.
    for (const char* Name : {"/frame_000.png", "/frame_001.png"})
        EXPECT_EQ(testpng::Decode(ReadBytes(Folder / ("anim" + std::string(Name)))).Pixels,
                  testpng::Decode(ReadBytes(Folder / ("gif" + std::string(Name)))).Pixels)
            << Name;
    ExpectShown(testpng::Decode(ReadBytes(Folder / "anim/frame_002.png")), Opaque, Canvas);
    ExpectShown(testpng::Decode(ReadBytes(Folder / "anim/frame_003.png")), Holed, Canvas);
}

TEST(CliConvert, OptionErrorsAreUsageErrors) {
    TTempFolder Folder("gifimage-cli-convert-usage");
    const std::string Png =
        Folder.Write("a.png", testpng::Encode(TestPicture(TKind::Rgb8), TKind::Rgb8));
    const std::string Out = Folder / "out.gif";
    struct Row {
        std::string Options;
        std::string ErrorPart;
    };
    // Covers misspelled and unsupported names, missing values, trailing characters, numbers just
    // outside each range (bits 1 to 8, colours 2 to 256, delay and loop up to 65535) and pairs of
    // options that conflict. Each ErrorPart is the piece of the message that tells the user which
    // option to correct.
    const Row Rows[] = {
        {"--reduction webcub", "--reduction"},
        {"--reduction rdWebCube", "--reduction"},
        {"--reduction custompalette", "--reduction"}, // no way to give the palette
        {"--dither floyd", "--dither"},
        {"--dither", "--dither"},
        {"--bits 0", "--bits"},
        {"--bits 9", "--bits"},
        {"--bits 8x", "--bits"},
        {"--delay -1", "--delay"},
        {"--delay 65536", "--delay"},
        {"--delay ten", "--delay"},
        {"--loop 65536", "--loop"},
        {"--loop", "--loop"},
        {"--colors 1", "--colors"},
        {"--colors 257", "--colors"},
        {"--colors 20 --bits 4", "--colors and --bits"},
        {"--colors 16 --reduction webcube", "--colors does not apply to --reduction webcube"},
        {"--bits 4 --reduction gray256", "--bits does not apply to --reduction gray256"},
        {"--bits 7 --reduction quantizesystem",
         "--bits does not apply to --reduction quantizesystem"},
        {"--colors 20 --reduction quantize", "power of two"},
    };
    for (const Row& R : Rows) {
        // The options go after OUT so that a bare --dither or --loop ends the command line and
        // truly has no value; placed earlier, it would take the next file name as its value.
        TResult Got = RunCli("convert " + Png + " " + Out + " " + R.Options);
        // Status 2 is for a wrong command line. Inputs that turn out to be unreadable give 1, as
        // ABadInputWritesNothing expects.
        EXPECT_EQ(Got.Status, 2) << R.Options;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Options << ": " << Got.Err;
        // One line, then where the help is.
        EXPECT_TRUE(Got.Err.starts_with("gifimage: ")) << R.Options;
        EXPECT_TRUE(Got.Err.ends_with("\ntry 'gifimage convert --help'\n")) << R.Options;
        EXPECT_EQ(std::count(Got.Err.begin(), Got.Err.end(), '\n'), 2) << Got.Err;
    }
    // A forgotten OUT must not overwrite the last picture.
    TResult Got = RunCli("convert " + Png + " " + Png);
    EXPECT_EQ(Got.Status, 2);
    EXPECT_NE(Got.Err.find("OUT must end in .gif"), std::string::npos) << Got.Err;
    // With a single name there is no telling input from output, so the message must ask for both.
    Got = RunCli("convert " + Out);
    EXPECT_EQ(Got.Status, 2);
    EXPECT_NE(Got.Err.find("convert needs IN... and OUT"), std::string::npos) << Got.Err;
    // The one file is a.png itself. The count is taken after all the runs, so a stray output from
    // any of them would show up here.
    EXPECT_EQ(Folder.CountFiles(), 1) << "nothing written";
}

// Options that cannot apply to a GIF input are errors naming the option and the file, before
// anything is written.
TEST(CliConvert, OptionsThatCannotApplyToAGifAreUsageErrors) {
    TTempFolder Folder("gifimage-cli-convert-gif-options");
    const std::string Gif = Folder.Write("in.gif", TwoFrameGif());
    const std::string Out = Folder / "out.gif";
    struct Row {
        std::string Options;
        std::string ErrorPart;
    };
    const Row Rows[] = {
        {"--reduction quantize", "--reduction does not apply to a GIF input"},
        {"--reduction refinedquantize --colors 4", "--reduction does not apply to a GIF input"},
        {"--dither floydsteinberg", "--dither does not apply to a GIF input"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli("convert " + Gif + " " + Out + " " + R.Options);
        EXPECT_EQ(Got.Status, 2) << R.Options;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Options << ": " << Got.Err;
        // Several inputs can be given at once, so the message has to say which of them the option
        // can't apply to.
        EXPECT_NE(Got.Err.find(Gif), std::string::npos) << R.Options << ": " << Got.Err;
        EXPECT_NE(Got.Err.find("try 'gifimage convert --help'"), std::string::npos) << R.Options;
    }
    EXPECT_EQ(Folder.CountFiles(), 1) << "nothing written";
}

// --colors (or --bits) reduces what a GIF's frames show; transparent pixels stay transparent.
TEST(CliConvert, ColorsReducesAGifAndKeepsItsTransparency) {
    TTempFolder Folder("gifimage-cli-convert-gif-colors");
    // 8 x 4 in six colours; index 5 is transparent on a diagonal.
    GIFBuilder B;
    // 0x82 announces a table of 2^(2+1) = 8 entries. Six are used, and the two zeros fill it up to
    // the power of two that the format requires.
    B.Header("GIF89a", 8, 4, 0x82)
        .Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFF00FF, 0, 0});
    Bytes Pixels;
    // The transparent pixels are (0, 0), (2, 1), (4, 2) and (6, 3). The rest cycle through indices
    // 0 to 4, so five visible colours have to be reduced.
    for (int Y = 0; Y < 4; ++Y)
        for (int X = 0; X < 8; ++X)
            Pixels.push_back(uint8_t(X == 2 * Y ? 5 : (X + Y) % 5));
    // Flag 1 marks index 5 as transparent. The code size of 3 is what 8 table entries need.
    B.GraphicControl(1, 10, 5).Descriptor(0, 0, 8, 4).Pixels(3, Pixels);
    const std::string In = Folder.Write("in.gif", B.Trailer().Data());
    // --bits 1 asks for the same limit as --colors 2, a table of 2^1 colours, and 3 is a limit
    // that bits can't express.
    for (const char* Options : {"--colors 2", "--bits 1 --dither floydsteinberg", "--colors 3"}) {
        SCOPED_TRACE(Options);
        const std::string Out = Folder / "out.gif";
        TResult R = RunCli("convert " + In + " " + Out + " " + Options);
        ASSERT_EQ(R.Status, 0) << R.Err;
        R = RunCli("frames " + Out + " " + (Folder / "f") + " --format png" + CanvasOption);
        ASSERT_EQ(R.Status, 0) << R.Err;
        const TPicture Shown = testpng::Decode(ReadBytes(Folder / "f/frame_000.png"));
        std::filesystem::remove_all(Folder / "f");
        ASSERT_EQ(Shown.Width, 8);
        std::set<TRgba> Colors;
        for (int Y = 0; Y < 4; ++Y)
            for (int X = 0; X < 8; ++X) {
                EXPECT_EQ(Shown.At(X, Y) == Canvas, X == 2 * Y) << "at (" << X << ", " << Y << ")";
                if (X != 2 * Y) Colors.insert(Shown.At(X, Y));
            }
        // The limit is read from the option text: a '3' in it means three colours, otherwise two.
        // A new entry in the list above has to fit that rule. Holes are not counted, so with the
        // lower bound below, the two-colour options must give exactly two visible colours, the
        // transparent entry coming on top.
        EXPECT_LE(Colors.size(), std::string(Options).find('3') != std::string::npos ? 3u : 2u);
        EXPECT_GE(Colors.size(), 2u);
    }
}

// A picture of at most the colours asked for keeps them exactly; one of more gets at most them.
TEST(CliConvert, ColorsOnAPicture) {
    TTempFolder Folder("gifimage-cli-convert-png-colors");
    const TPicture Picture = TestPicture(TKind::Rgb8); // 40 colours
    const std::string In = Folder.Write("in.png", testpng::Encode(Picture, TKind::Rgb8));
    const std::string Out = Folder / "out.gif";
    // 40 is the exact number of colours in the picture, the edge where nothing may be lost yet.
    // With 200 there is room to spare, and asking for dithering must then change no pixel.
    for (const char* Options : {"--colors 40", "--colors 200 --dither stucki"}) {
        SCOPED_TRACE(Options);
        TResult R = RunCli("convert " + In + " " + Out + " " + Options);
        ASSERT_EQ(R.Status, 0) << R.Err;
        R = RunCli("frames " + Out + " " + (Folder / "f") + " --format png" + CanvasOption);
        ASSERT_EQ(R.Status, 0) << R.Err;
        ExpectShown(testpng::Decode(ReadBytes(Folder / "f/frame_000.png")), Picture, Canvas);
        std::filesystem::remove_all(Folder / "f");
    }
    // 7 is not a power of two, which the default reduction has to accept, although an explicit
    // --reduction quantize refuses such a count.
    for (int Colors : {7, 16}) {
        TResult R = RunCli("convert " + In + " " + Out + " --colors " + std::to_string(Colors) +
                           " --dither floydsteinberg");
        ASSERT_EQ(R.Status, 0) << R.Err;
        R = RunCli("frames " + Out + " " + (Folder / "f") + " --format png");
        ASSERT_EQ(R.Status, 0) << R.Err;
        const TPicture Shown = testpng::Decode(ReadBytes(Folder / "f/frame_000.png"));
        std::filesystem::remove_all(Folder / "f");
        // The set drops duplicates, so its size is the number of distinct colours shown. No
        // background is given to this run because the picture has no holes for it to show through.
        EXPECT_LE(std::set<TRgba>(Shown.Pixels.begin(), Shown.Pixels.end()).size(), size_t(Colors));
    }
}

// 300 colours: more than a table holds when the reduction keeps them all.
Bytes ManyColourPng() {
    // Red wraps at 256 and green counts the wraps, which keeps all 300 colours apart: X = 0 gives
    // {0, 0, 0} and X = 256 gives {0, 1, 0}.
    TPicture P{300, 1, {}};
    for (int X = 0; X < 300; ++X)
        P.Pixels.push_back({uint8_t(X), uint8_t(X / 256), 0, 255});
    return testpng::Encode(P, TKind::Rgb8);
}

TEST(CliConvert, ABadInputWritesNothing) {
    TTempFolder Folder("gifimage-cli-convert-bad");
    const std::string Good =
        Folder.Write("good.png", testpng::Encode(TestPicture(TKind::Rgb8), TKind::Rgb8));
    Bytes Truncated = testpng::Encode(TestPicture(TKind::Rgb8), TKind::Rgb8);
    Truncated.resize(Truncated.size() / 2);
    const std::string Cut = Folder.Write("cut.png", Truncated);
    Bytes Damaged = testpng::Encode(TestPicture(TKind::Rgb8), TKind::Rgb8);
    // Offset 16 follows the 8-byte signature and the chunk's 4-byte length and 4-byte type, so it
    // is the high byte of the width. The checksum is left as it was and no longer matches.
    Damaged[16] ^= 0x40; // the width, under the header's checksum
    const std::string Crc = Folder.Write("crc.png", Damaged);
    const std::string Text = Folder.Write("notes.txt", Bytes{'h', 'i', '\n'});
    const std::string BadGif = Folder.Write("bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    const std::string BadBmp = Folder.Write("bad.bmp", Bytes{'B', 'M', 1, 2, 3});
    const std::string Many = Folder.Write("many.png", ManyColourPng());
    const std::string Existing = Folder.Write("existing.gif", TwoFrameGif());
    const std::string Fresh = Folder / "fresh.gif";
    // Counted once all the inputs are in place, so that any extra file after a run must come from
    // the tool.
    const int FilesBefore = Folder.CountFiles();

    struct Row {
        std::string Inputs;
        std::string ErrorPart; // besides the file's name
        std::string BadFile;
    };
    // An empty ErrorPart is found in any text, so those rows check just the file's name and the
    // status. In the row with two inputs the bad one comes second, after a good file, and it is
    // the bad one that must be named.
    const Row Rows[] = {
        {Cut, "PNG", Cut},
        {Crc, "PNG", Crc},
        {Good + " " + Text, "not a GIF, BMP, ICO or PNG file", Text},
        {BadGif, "Premature end of data", BadGif},
        {BadBmp, "", BadBmp},
        {Folder / "missing.png", "", Folder / "missing.png"},
        {Many + " --reduction none", "Color table overflow", Many},
    };
    // Each bad input is tried against an output that exists, which must keep its bytes, and one
    // that doesn't, which must not appear.
    for (const Row& R : Rows)
        for (const std::string& Out : {Existing, Fresh}) {
            SCOPED_TRACE(R.Inputs + " -> " + Out);
            TResult Got = RunCli("convert " + R.Inputs + " " + Out);
            EXPECT_EQ(Got.Status, 1);
            EXPECT_NE(Got.Err.find(R.BadFile), std::string::npos) << Got.Err;
            EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << Got.Err;
            EXPECT_EQ(Got.Out, "");
            EXPECT_EQ(ReadBytes(Existing), TwoFrameGif());
            EXPECT_FALSE(std::filesystem::exists(Fresh));
            EXPECT_EQ(Folder.CountFiles(), FilesBefore) << "no temporary file left behind";
        }
    // The same many colours quantized by default.
    TResult Got = RunCli("convert " + Many + " " + Fresh);
    // Succeeds where the row with --reduction none failed, which shows that the number of colours
    // alone is no error.
    EXPECT_EQ(Got.Status, 0) << Got.Err;
    EXPECT_EQ(Info(Fresh)["frames"][0]["localColors"].get<int>() <= 256, true);
}

TEST(CliFrames, PngFormatShowsWhatBmpShows) {
    TTempFolder Folder("gifimage-cli-frames-png");
    const std::string Gif = Folder.Write("two.gif", TwoFrameGif());
    TResult Bmp = RunCli("frames " + Gif + " " + (Folder / "bmp") + " --background 0a0b0c");
    TResult Png =
        RunCli("frames " + Gif + " " + (Folder / "png") + " --format png --background 0a0b0c");
    ASSERT_EQ(Png.Status, 0) << Png.Err;
    // The listing describes the frames and not the files, so it must not depend on the format
    // chosen.
    EXPECT_EQ(Png.Out, Bmp.Out);
    for (const char* Frame : {"frame_000", "frame_001"}) {
        SCOPED_TRACE(Frame);
        TBitmap Expected;
        Expected.LoadFromFile(Folder / "bmp/" + Frame + ".bmp");
        const TPicture Shown = testpng::Decode(ReadBytes(Folder / "png/" + Frame + ".png"));
        ASSERT_EQ(Shown.Width, Expected.Width());
        ASSERT_EQ(Shown.Height, Expected.Height());
        for (int Y = 0; Y < Shown.Height; ++Y)
            for (int X = 0; X < Shown.Width; ++X) {
                // A TColor holds red in its lowest byte, then green, then blue, so 0x0C0B0A
                // unpacks to {0x0A, 0x0B, 0x0C}, the background asked for above.
                const TColor C = Expected.PixelColor(X, Y);
                EXPECT_EQ(Shown.At(X, Y),
                          (TRgba{uint8_t(C), uint8_t(C >> 8), uint8_t(C >> 16), 255}))
                    << "at (" << X << ", " << Y << ")";
            }
    }
    TResult Bad = RunCli("frames " + Gif + " " + (Folder / "x") + " --format jpg");
    EXPECT_EQ(Bad.Status, 2);
    EXPECT_NE(Bad.Err.find("--format"), std::string::npos) << Bad.Err;
    // The format has to be refused before the output folder is created, so that a mistyped option
    // leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(Folder / "x"));
}

} // namespace
