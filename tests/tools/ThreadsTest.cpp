// --threads: convert, save and the loads under them give with several worker threads what they
// give with one, byte for byte, warnings and failures included.
#include "tests/tools/CliRun.h"
#include "tests/tools/TestPng.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace clirun;
using testpng::TKind;
using testpng::TPicture;

// Width x Height in Colors levels, the top left corner transparent where the kind can say so.
TPicture Picture(int Width, int Height, int Seed, int Colors, TKind Kind) {
    TPicture P{Width, Height, {}};
    uint32_t State = uint32_t(Seed) * 2654435761u + 7;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            State = State * 1103515245u + 12345u;
            const int Level = int(State >> 20) % Colors;
            const uint8_t Alpha = Kind == TKind::Rgba8 && X < 4 && Y < 4 ? 0 : 255;
            const uint8_t Red = uint8_t(Level * 255 / (Colors - 1));
            // Few levels give as few colours; many give thousands.
            const uint8_t Green = Colors <= 16 ? uint8_t(255 - Red) : uint8_t((X * 3 + Y) % 256);
            const uint8_t Blue = uint8_t(Colors <= 16 ? Seed * 40 : Seed * 40 + Y * 2);
            P.Pixels.push_back({Red, Green, Blue, Alpha});
        }
    return P;
}

// A GIF of two frames whose second frame's data is cut short: it loads with a warning.
Bytes WarningGif() {
    GIFBuilder B;
    B.Header("GIF89a", 6, 4, 0x80 | 0x01).Colors({0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00});
    B.Descriptor(0, 0, 6, 4).Pixels(2, Bytes(24, 1));
    B.Descriptor(1, 1, 4, 2).Raw({2, 9, 0x8C});
    return B.Data();
}

struct TRun {
    TResult Result;
    Bytes Output;
};

TRun Run(const TTempFolder& Folder, const std::string& Line, int Threads) {
    const std::string Out = Folder / ("out-" + std::to_string(Threads) + ".gif");
    TRun R{RunCli(Line + " " + Out + " --threads " + std::to_string(Threads)), {}};
    if (std::filesystem::exists(Out)) R.Output = ReadBytes(Out);
    // Warnings and errors name the output only through the file given.
    const std::string Named = "out-" + std::to_string(Threads) + ".gif";
    for (size_t At; (At = R.Result.Err.find(Named)) != std::string::npos;)
        R.Result.Err.replace(At, Named.size(), "OUT");
    return R;
}

// Answers what one thread gave.
TRun ExpectSameRun(const TTempFolder& Folder, const std::string& Line, int WantStatus) {
    SCOPED_TRACE(Line);
    const TRun Serial = Run(Folder, Line, 1);
    EXPECT_EQ(Serial.Result.Status, WantStatus) << Serial.Result.Err;
    for (int Threads : {2, 4}) {
        const TRun Parallel = Run(Folder, Line, Threads);
        EXPECT_EQ(Parallel.Result.Status, Serial.Result.Status) << Threads;
        EXPECT_EQ(Parallel.Result.Err, Serial.Result.Err) << Threads;
        EXPECT_EQ(Parallel.Result.Out, Serial.Result.Out) << Threads;
        EXPECT_TRUE(Parallel.Output == Serial.Output) << Threads << " threads: other bytes";
    }
    return Serial;
}

TEST(CliThreads, ConvertGivesTheSameFileWarningsAndFailures) {
    TTempFolder Folder("gifimage-cli-threads-convert");
    std::string Inputs;
    const TKind Kinds[] = {TKind::Rgb8, TKind::Rgba8, TKind::Palette, TKind::Gray8};
    for (int i = 0; i < 8; ++i) {
        // Some pictures fit a table as they are, the others are quantized; one is larger.
        const TKind Kind = Kinds[i % 4];
        const int Colors = Kind == TKind::Palette ? 6 : i % 2 == 0 ? 200 : 3;
        const int Scale = i == 0 ? 2 : i == 5 ? 3 : 1; // the first and a later one larger
        const TPicture P = Picture(16 + 8 * Scale, 12 + 6 * Scale, i, Colors, Kind);
        Inputs += " " + Folder.Write("p" + std::to_string(i) + ".png", testpng::Encode(P, Kind));
    }
    const std::string Gif = Folder.Write("warn.gif", WarningGif());
    Bytes Cut = testpng::Encode(Picture(24, 18, 9, 200, TKind::Rgb8), TKind::Rgb8);
    Cut.resize(Cut.size() / 2);
    const std::string Bad = Folder.Write("cut.png", Cut);

    ExpectSameRun(Folder, "convert" + Inputs, 0);
    const TRun Warned = ExpectSameRun(Folder, "convert" + Inputs + " " + Gif + Inputs, 0);
    EXPECT_NE(Warned.Result.Err.find("warn.gif: warning"), std::string::npos) << Warned.Result.Err;
    ExpectSameRun(Folder, "convert --reduction quantize --dither floydsteinberg" + Inputs, 0);
    ExpectSameRun(Folder, "convert --optimize" + Inputs + " " + Gif, 0);
    // A bad picture among good ones, after a warning: the same message, nothing written.
    const TRun Failed =
        ExpectSameRun(Folder, "convert" + Inputs + " " + Gif + " " + Bad + Inputs, 1);
    EXPECT_NE(Failed.Result.Err.find("cut.png"), std::string::npos) << Failed.Result.Err;
    ExpectSameRun(Folder, "convert " + Folder.Path().string() + Inputs, 1);
}

TEST(CliThreads, SaveGivesTheSameFile) {
    TTempFolder Folder("gifimage-cli-threads-save");
    // Enough pixels that loading and saving take workers (their minimum is 64 KiB).
    std::string Inputs;
    for (int i = 0; i < 10; ++i)
        Inputs +=
            " " + Folder.Write("p" + std::to_string(i) + ".png",
                               testpng::Encode(Picture(120, 90, i, 40, TKind::Rgb8), TKind::Rgb8));
    TResult Made = RunCli("convert" + Inputs + " " + (Folder / "anim.gif") + " --threads 1");
    ASSERT_EQ(Made.Status, 0) << Made.Err;
    ASSERT_GT(ReadBytes(Folder / "anim.gif").size(), 65536u);
    for (const char* Encoding : {"lzw", "rle"})
        ExpectSameRun(Folder,
                      "save --encoding " + std::string(Encoding) + " " + (Folder / "anim.gif"), 0);
    // The same file cut short loads with the same warnings.
    Bytes Cut = ReadBytes(Folder / "anim.gif");
    Cut.resize(Cut.size() * 2 / 3);
    const TRun Warned = ExpectSameRun(Folder, "save " + Folder.Write("cut.gif", Cut), 0);
    EXPECT_NE(Warned.Result.Err.find("cut.gif: warning"), std::string::npos) << Warned.Result.Err;
}

TEST(CliThreads, TheOptionTakesANumber) {
    TTempFolder Folder("gifimage-cli-threads-usage");
    const std::string Gif = Folder.Write("warn.gif", WarningGif());
    for (const char* Bad : {"-1", "x", "100000"}) {
        TResult R = RunCli("info " + Gif + " --threads " + Bad);
        EXPECT_EQ(R.Status, 2) << Bad;
        EXPECT_NE(R.Err.find("--threads"), std::string::npos) << R.Err;
    }
    for (const char* Good : {"0", "1", "3"})
        EXPECT_EQ(RunCli("info " + Gif + " --threads " + Good).Status, 0) << Good;
}

} // namespace
