// The command-line tool's contract, run as users run it.
#include "tests/support/GIFBuilder.h"
#include "tests/tools/CliRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using clirun::ReadBytes;
using clirun::RunCli;
using clirun::TResult;

std::string WriteTemp(const std::string& Name, const Bytes& Data) {
    auto Path = std::filesystem::temp_directory_path() / Name;
    clirun::WriteFile(Path, Data);
    return Path.string();
}

TEST(CliInfo, JsonDescribesScreenFramesAndWarnings) {
    Bytes Loop = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                  'E',  '2',  '.', '0', 3,   1,   3,   0,   0};
    GIFBuilder B;
    B.Header("GIF89a", 5, 4, 0x81, 2).ColorCount(4).Raw(Loop);
    B.GraphicControl(0x09, 25, 3).Descriptor(1, 0, 2, 2, 0x40).Pixels(2, {0, 1, 2, 3});
    B.Descriptor(0, 0, 5, 4, 0x80).Colors({0x112233, 0x445566}).Pixels(2, Bytes(20, 1));
    B.Comment("last").Raw({0x00}); // a stray zero ends the run of extensions
    std::string File = WriteTemp("gifimage-cli-info.gif", B.Data());

    TResult R = RunCli("info " + File + " --json");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(
        R.Out,
        "{\"version\":\"89a\",\"width\":5,\"height\":4,\"globalColors\":4,\"backgroundIndex\":2,"
        "\"loopCount\":3,\"frames\":["
        "{\"left\":1,\"top\":0,\"width\":2,\"height\":2,\"interlaced\":true,\"localColors\":0,"
        "\"delay\":25,\"disposal\":2,\"transparentIndex\":3,\"empty\":false},"
        "{\"left\":0,\"top\":0,\"width\":5,\"height\":4,\"interlaced\":false,\"localColors\":2,"
        "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":false},"
        "{\"left\":0,\"top\":0,\"width\":0,\"height\":0,\"interlaced\":false,\"localColors\":0,"
        "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":true}],"
        "\"warnings\":[\"Invalid extension introducer\"]}\n");

    TResult Plain = RunCli("info " + File);
    EXPECT_EQ(Plain.Status, 0);
    EXPECT_NE(Plain.Out.find("frame 0: 2 x 2 at (1, 0) interlaced"), std::string::npos)
        << Plain.Out;
    std::filesystem::remove(File);
}

TEST(CliInfo, NoLoopExtensionGivesNull) {
    GIFBuilder B;
    B.Header("GIF87a", 1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer();
    std::string File = WriteTemp("gifimage-cli-noloop.gif", B.Data());
    TResult R = RunCli("info " + File + " --json");
    EXPECT_NE(R.Out.find("\"version\":\"87a\""), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("\"loopCount\":null"), std::string::npos) << R.Out;
    std::filesystem::remove(File);
}

TEST(CliInfo, FailuresExitOneWithTheMessage) {
    std::string Bad =
        WriteTemp("gifimage-cli-bad.gif", Bytes{'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
    };
    const Row Rows[] = {
        // Errors from loading name the file, whatever command loads it.
        {"info " + Bad, 1, Bad + ": Invalid GIF signature"},
        {"save " + Bad + " /nonexistent/out.gif", 1, Bad + ": Invalid GIF signature"},
        {"frames " + Bad + " /nonexistent/frames", 1, Bad + ": Invalid GIF signature"},
        {"optimize " + Bad + " /nonexistent/out.gif", 1, Bad + ": Invalid GIF signature"},
        {"info /nonexistent/x.gif --json", 1, "/nonexistent/x.gif"},
        {"info", 2, "usage"},
        {"frobnicate", 2, "unknown command"},
        {"bench decode " + Bad + " --iterations 0", 2, "--iterations"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        EXPECT_TRUE(Got.Out.empty()) << R.Arguments;
    }
    std::filesystem::remove(Bad);
}

TEST(CliBench, DecodePrintsThroughputLine) {
    GIFBuilder B;
    B.Header("GIF89a", 64, 64, 0x87)
        .ColorCount(256)
        .Descriptor(0, 0, 64, 64)
        .Pixels(8, Bytes(4096, 7))
        .Trailer();
    std::string File = WriteTemp("gifimage-cli-bench.gif", B.Data());
    TResult R = RunCli("bench decode " + File + " --iterations 3");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(
        std::regex_match(R.Out, std::regex(R"(decode MBps=[0-9.]+ Mpixps=[0-9.]+ ms=[0-9.]+\n)")))
        << R.Out;
    std::filesystem::remove(File);
}

TEST(CliHelp, ListsTheCommands) {
    TResult R = RunCli("--help");
    EXPECT_EQ(R.Status, 0);
    for (const char* Command :
         {"info FILE [--json]", "bench decode FILE [--iterations N]",
          "frames FILE OUTDIR [--background RRGGBB]", "frame <n> delay=<d> disposal="})
        EXPECT_NE(R.Out.find(Command), std::string::npos) << Command;
}

TEST(CliHelp, VersionIsOneLine) {
    TResult R = RunCli("--version");
    EXPECT_EQ(R.Status, 0);
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(R"(gifimage [0-9]+\.[0-9]+\.[0-9]+\n)")))
        << R.Out;
    EXPECT_NE(RunCli("--help").Out.find("gifimage --version"), std::string::npos);
}

// The pixels of every frame, as the component loads them.
std::vector<Bytes> FramePixels(const Bytes& File) {
    TGIFImage Image;
    TMemoryStream Stream(File);
    Image.LoadFromStream(Stream);
    std::vector<Bytes> Frames;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& F = *Image.FrameAt(i);
        Frames.emplace_back(F.PixelData.get(), F.PixelData.get() + F.PixelDataSize);
    }
    return Frames;
}

// Files in Folder whose names start with Prefix.
int CountFiles(const std::filesystem::path& Folder, const std::string& Prefix) {
    int Count = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        if (Entry.path().filename().string().rfind(Prefix, 0) == 0) ++Count;
    return Count;
}

Bytes TwoFrameGif() {
    Bytes Runs;
    for (int i = 0; i < 600; ++i)
        Runs.push_back(uint8_t(i / 37 % 4));
    GIFBuilder B;
    B.Header("GIF89a", 30, 20, 0x81).ColorCount(4).GraphicControl(0x04, 10, 0);
    B.Descriptor(0, 0, 30, 20).Pixels(2, Runs);
    B.Descriptor(5, 5, 4, 3, 0x40).Pixels(2, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1}).Trailer();
    return B.Data();
}

// A folder of the test's own below the temporary folder.
std::string TempFolder(const std::string& Name) {
    std::string Relative = Name + "-" + std::to_string(getpid());
    std::filesystem::create_directories(std::filesystem::temp_directory_path() / Relative);
    return Relative;
}

TEST(CliSave, RewritesTheImageWithEitherEncoder) {
    std::string Relative = TempFolder("gifimage-cli-save");
    auto Folder = std::filesystem::temp_directory_path() / Relative;
    Bytes Original = TwoFrameGif();
    std::string In = WriteTemp(Relative + "/in.gif", Original);
    std::string Out = (Folder / "out.gif").string();
    std::vector<Bytes> Expected = FramePixels(Original);

    std::vector<Bytes> Written;
    for (const char* Encoding : {"", " --encoding lzw", " --encoding rle"}) {
        SCOPED_TRACE(Encoding);
        TResult R = RunCli("save " + In + " " + Out + Encoding);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(R.Out.empty());
        Written.push_back(ReadBytes(Out));
        EXPECT_EQ(FramePixels(Written.back()), Expected);
    }
    EXPECT_EQ(Written[0], Written[1]); // LZW is the default
    EXPECT_NE(Written[2], Written[1]);
    // Saving a file over itself keeps it intact.
    TResult Self = RunCli("save " + Out + " " + Out);
    EXPECT_EQ(Self.Status, 0) << Self.Err;
    EXPECT_EQ(FramePixels(ReadBytes(Out)), Expected);
    EXPECT_EQ(CountFiles(Folder, "."), 0); // no temporary file left
    std::filesystem::remove_all(Folder);
}

TEST(CliSave, ReplacesTheFileALinkNamesAndKeepsItsPermissions) {
    namespace fs = std::filesystem;
    std::string Relative = TempFolder("gifimage-cli-save-link");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string In = WriteTemp(Relative + "/in.gif", TwoFrameGif());
    std::string Target = WriteTemp(Relative + "/target.gif", Bytes{1, 2, 3});
    fs::permissions(Target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto Link = Folder / "link.gif";
    fs::create_symlink(Target, Link);

    TResult R = RunCli("save " + In + " " + Link.string());
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(FramePixels(ReadBytes(Target)), FramePixels(TwoFrameGif()));
    EXPECT_EQ(fs::status(Target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove_all(Folder);
}

TEST(CliSave, AFailureLeavesTheOutputFileAlone) {
    std::string Relative = TempFolder("gifimage-cli-save-fail");
    auto Folder = std::filesystem::temp_directory_path() / Relative;
    std::string Out = WriteTemp(Relative + "/out.gif", TwoFrameGif());
    std::string Bad = WriteTemp(Relative + "/bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    // Loads (the decoder takes any index) but cannot be written: index 5 in a 2-colour image.
    GIFBuilder B;
    B.Header("GIF89a", 2, 1, 0x80).ColorCount(2).Descriptor(0, 0, 2, 1).Pixels(3, {0, 5}).Trailer();
    std::string Unwritable = WriteTemp(Relative + "/unwritable.gif", B.Data());
    Bytes Before = ReadBytes(Out);

    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
    };
    const Row Rows[] = {
        {"save " + Bad + " " + Out, 1, "Premature end of data"},
        {"save " + Unwritable + " " + Out, 1, "Color not in color table"},
        {"save " + Unwritable + " " + Unwritable + " --encoding rle", 1,
         "Color not in color table"},
        {"save /nonexistent/in.gif " + Out, 1, "/nonexistent/in.gif"},
        {"save " + Out + " /nonexistent/dir/out.gif", 1, "/nonexistent/dir/out.gif"},
        {"save " + Out, 2, "usage"},
        {"save " + Out + " " + Out + " --encoding zip", 2, "--encoding"},
        {"save " + Out + " " + Out + " third.gif", 2, "third.gif"},
        {"bench encode " + Out + " --encoding", 2, "--encoding"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        EXPECT_EQ(ReadBytes(Out), Before) << R.Arguments;
    }
    EXPECT_EQ(ReadBytes(Unwritable), B.Data());
    EXPECT_EQ(CountFiles(Folder, "."), 0); // no temporary file left behind
    std::filesystem::remove_all(Folder);
}

TEST(CliBench, EncodePrintsThroughputLineWithTheOutputSize) {
    std::string File =
        WriteTemp("gifimage-cli-bench-encode-" + std::to_string(getpid()) + ".gif", TwoFrameGif());
    for (const char* Encoding : {"lzw", "rle"}) {
        TResult R = RunCli("bench encode " + File + " --iterations 3 --encoding " + Encoding);
        EXPECT_EQ(R.Status, 0) << R.Err;
        std::smatch Match;
        ASSERT_TRUE(std::regex_match(
            R.Out, Match,
            std::regex(R"(encode MBps=[0-9.]+ Mpixps=[0-9.]+ ms=[0-9.]+ bytes=([0-9]+)\n)")))
            << R.Out;
        // The size of what a save writes.
        TGIFImage Image;
        TMemoryStream In(TwoFrameGif());
        Image.LoadFromStream(In);
        Image.EncodingMethod = std::string(Encoding) == "rle" ? emRunLength : emLZW;
        TMemoryStream Saved;
        Image.SaveToStream(Saved);
        EXPECT_EQ(std::stoll(Match[1]), Saved.Size()) << Encoding;
    }
    std::filesystem::remove(File);
}

TEST(CliHelp, ListsSaveAndBenchEncode) {
    TResult R = RunCli("--help");
    for (const char* Command : {"save IN OUT [--encoding lzw|rle]",
                                "bench encode FILE [--iterations N] [--encoding lzw|rle]"})
        EXPECT_NE(R.Out.find(Command), std::string::npos) << Command;
}

// ---------------------------------------------------------------------------------------------
// frames

// 4 x 2 screen, colours red, green, blue, yellow; the screen's background index is green, which
// the canvas must never show. The loop extension asks for endless play: frames plays one pass.
//   frame 0 at (0,0) 2x2, keep, transparent 3:   R . / . R
//   frame 1 at (2,0) 2x2, restore to background: G G / B B
//   frame 2 at (1,0) 2x2, restore previous, transparent 3: B . / . G
//   frame 3 at (2,0) 2x1, no graphic control extension: R B
Bytes DisposalGif() {
    GIFBuilder B;
    B.Header("GIF89a", 4, 2, 0x81, 1).Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00});
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    B.GraphicControl(1 << 2 | 1, 10, 3).Descriptor(0, 0, 2, 2).Pixels(2, {0, 3, 3, 0});
    B.GraphicControl(2 << 2, 20, 0).Descriptor(2, 0, 2, 2).Pixels(2, {1, 1, 2, 2});
    B.GraphicControl(3 << 2 | 1, 5, 3).Descriptor(1, 0, 2, 2).Pixels(2, {2, 3, 3, 1});
    B.Descriptor(2, 0, 2, 1).Pixels(2, {0, 2}).Trailer();
    return B.Data();
}

// The screen after each frame, row by row: R G B for the colours, '.' for the canvas colour.
const std::vector<std::vector<std::string>> DisposalScreens = {
    {"R...", ".R.."},
    {"R.GG", ".RBB"},
    {"RB..", ".RG."}, // frame 1's area went back to the canvas colour
    {"R.RB", ".R.."}, // frame 2's pixels are gone again
};

const std::string DisposalLines = "frame 0 delay=10 disposal=keep\n"
                                  "frame 1 delay=20 disposal=restore-background\n"
                                  "frame 2 delay=5 disposal=restore-previous\n"
                                  "frame 3 delay=0 disposal=unspecified\n";

// Compares a written BMP with rows of DisposalScreens.
void ExpectScreen(const std::string& File, const std::vector<std::string>& Rows, TColor Canvas) {
    SCOPED_TRACE(File);
    TBitmap Written;
    ASSERT_NO_THROW(Written.LoadFromFile(File));
    EXPECT_EQ(Written.PixelFormat(), pf24bit);
    ASSERT_EQ(Written.Height(), int(Rows.size()));
    ASSERT_EQ(Written.Width(), int(Rows[0].size()));
    for (int Y = 0; Y < Written.Height(); ++Y)
        for (int X = 0; X < Written.Width(); ++X) {
            const char Code = Rows[size_t(Y)][size_t(X)];
            const TColor Want = Code == 'R'   ? RGB(255, 0, 0)
                                : Code == 'G' ? RGB(0, 255, 0)
                                : Code == 'B' ? RGB(0, 0, 255)
                                              : Canvas;
            EXPECT_EQ(Written.PixelColor(X, Y), Want) << "at (" << X << ", " << Y << ")";
        }
}

TEST(CliFrames, PlaysOnePassThroughDisposalsAndTransparency) {
    namespace fs = std::filesystem;
    struct Row {
        std::string Option;
        TColor Canvas;
    };
    const Row Rows[] = {
        {"", RGB(255, 255, 255)},
        {" --background 336699", RGB(0x33, 0x66, 0x99)},
        {" --background 0a0B0c", RGB(0x0A, 0x0B, 0x0C)},
    };
    std::string Relative = TempFolder("gifimage-cli-frames");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string In = WriteTemp(Relative + "/in.gif", DisposalGif());
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Option);
        auto Out = Folder / "out" / "deeper"; // created with its parent
        fs::remove_all(Folder / "out");
        TResult Got = RunCli("frames " + In + " " + Out.string() + R.Option);
        EXPECT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_EQ(Got.Err, "");
        EXPECT_EQ(Got.Out, DisposalLines);
        ASSERT_TRUE(fs::is_directory(Out));
        EXPECT_EQ(CountFiles(Out, ""), int(DisposalScreens.size()));
        for (size_t i = 0; i < DisposalScreens.size(); ++i)
            ExpectScreen((Out / ("frame_00" + std::to_string(i) + ".bmp")).string(),
                         DisposalScreens[i], R.Canvas);
    }
    fs::remove_all(Folder);
}

TEST(CliFrames, FailuresExitWithTheMessage) {
    namespace fs = std::filesystem;
    std::string Relative = TempFolder("gifimage-cli-frames-fail");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string Animated = WriteTemp(Relative + "/in.gif", DisposalGif());
    GIFBuilder Still;
    Still.Header("GIF87a", 1, 1, 0x80).ColorCount(2).Descriptor(0, 0, 1, 1).Pixels(2, {1});
    std::string Single = WriteTemp(Relative + "/still.gif", Still.Trailer().Data());
    std::string Bad = WriteTemp(Relative + "/bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    std::string File = WriteTemp(Relative + "/file", Bytes{1});
    // A folder where a picture is to go makes its writing fail while the painter plays.
    const fs::path Blocked = Folder / "blocked";
    fs::create_directories(Blocked / "frame_001.bmp");
    fs::create_directories(Blocked / "still" / "frame_000.bmp");
    const std::string Out = (Folder / "out").string();

    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
        std::string Printed; // stdout
    };
    const Row Rows[] = {
        {"frames", 2, "usage", ""},
        {"frames " + Animated, 2, "frames needs FILE and OUTDIR", ""},
        {"frames " + Animated + " " + Out + " extra", 2, "unexpected argument: extra", ""},
        {"frames " + Animated + " " + Out + " --background", 2, "--background", ""},
        {"frames " + Animated + " " + Out + " --background 12345", 2, "RRGGBB", ""},
        {"frames " + Animated + " " + Out + " --background 12345g", 2, "RRGGBB", ""},
        {"frames " + Animated + " " + Out + " --background 0x1234", 2, "RRGGBB", ""},
        {"frames " + Bad + " " + Out, 1, "Premature end of data", ""},
        {"frames /nonexistent/in.gif " + Out, 1, "/nonexistent/in.gif", ""},
        {"frames " + Animated + " " + File, 1, File, ""},
        {"frames " + Animated + " " + File + "/below", 1, File + "/below", ""},
        {"frames " + Animated + " " + Blocked.string(), 1, "frame_001.bmp",
         "frame 0 delay=10 disposal=keep\n"},
        {"frames " + Single + " " + (Blocked / "still").string(), 1, "frame_000.bmp", ""},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        EXPECT_EQ(Got.Out, R.Printed) << R.Arguments;
    }
    EXPECT_FALSE(fs::exists(Out)) << "no folder is made for a file that does not load";
    EXPECT_TRUE(fs::is_regular_file(Blocked / "frame_000.bmp")) << "written before the failure";
    fs::remove_all(Folder);
}

} // namespace
