// gifimage convert's inputs: pictures the readers must take in soundly, and the messages about
// inputs that name the file they are about.
#include "tests/support/ShortTableBMPs.h"
#include "tests/tools/CliRun.h"
#include "tests/tools/TestPng.h"

#include <gtest/gtest.h>

namespace {

using namespace clirun;
using testpng::TKind;
using testpng::TPicture;
using testpng::TRgba;

TRgba Opaque(uint32_t Rgb) {
    return {uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb), 255};
}

// The first frame of Gif as the tool plays it, on a white canvas.
TPicture Shown(const TTempFolder& Folder, const std::string& Gif) {
    const std::string Frames = Folder / "frames";
    std::filesystem::remove_all(Frames);
    TResult R = RunCli("frames " + Gif + " " + Frames + " --format png");
    EXPECT_EQ(R.Status, 0) << R.Err;
    return testpng::Decode(ReadBytes(Frames + "/frame_000.png"));
}

TEST(CliInput, BmpIndicesBeyondTheColourTableBecomeBlackPixelsOfASavedFrame) {
    TTempFolder Folder("gifimage-cli-input-bmp");
    for (const TShortTableBMP& F : ShortTableBMPs()) {
        SCOPED_TRACE(F.Name);
        const std::string In = Folder.Write("short.bmp", F.File);
        const std::string Out = Folder / "short.gif";
        TResult R = RunCli("convert " + In + " " + Out);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        const TPicture Picture = Shown(Folder, Out);
        ASSERT_EQ(Picture.Width, int(F.Shown.size()));
        for (int X = 0; X < Picture.Width; ++X)
            EXPECT_EQ(Picture.At(X, 0), Opaque(F.Shown[size_t(X)])) << X;
    }
}

} // namespace
