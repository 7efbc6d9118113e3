// The command-line tool's contract, run as users run it.
#include "tests/support/GIFBuilder.h"
#include "tests/tools/CliRun.h"
#include "tests/tools/TestPng.h"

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

// Name may include a folder below the temporary folder, as in TempFolder's result plus "/in.gif";
// that folder must exist by then. The caller removes the file.
std::string WriteTemp(const std::string& Name, const Bytes& Data) {
    auto Path = std::filesystem::temp_directory_path() / Name;
    clirun::WriteFile(Path, Data);
    return Path.string();
}

// The whole JSON text is compared, so the order of the keys and the spacing are part of what is
// tested, not only the values.
TEST(CliInfo, JsonDescribesScreenFramesAndWarnings) {
    // An application extension: 11 bytes of identifier, then a 3-byte sub-block whose last two
    // bytes are the loop count, low byte first, so 3, 0 means 3.
    Bytes Loop = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                  'E',  '2',  '.', '0', 3,   1,   3,   0,   0};
    GIFBuilder B;
    // In 0x81 the high bit announces a global colour table and the low bits, 1, give its size as 2
    // << 1 = 4, which ColorCount(4) has to match.
    B.Header("GIF89a", 5, 4, 0x81, 2).ColorCount(4).Raw(Loop);
    // Flags 0x09 are disposal 2 (2 << 2 = 8) plus the transparency bit, which makes index 3 count.
    // The descriptor's 0x40 marks the frame as interlaced and leaves it without a local table.
    B.GraphicControl(0x09, 25, 3).Descriptor(1, 0, 2, 2, 0x40).Pixels(2, {0, 1, 2, 3});
    // 0x80 announces a local table of two colours, and 20 indices fill the 5 x 4 frame. With no
    // graphic control extension before it, delay and disposal are expected as 0 and the
    // transparent index as null.
    B.Descriptor(0, 0, 5, 4, 0x80).Colors({0x112233, 0x445566}).Pixels(2, Bytes(20, 1));
    // Only two descriptors are written. The extension at the end, with no image behind it, is
    // expected as a third frame of size 0 with "empty" true, and the stray byte as the one
    // warning.
    B.Comment("last").Raw({0x00}); // a stray zero ends the run of extensions
    std::string File = WriteTemp("gifimage-cli-info.gif", B.Data());

    TResult R = RunCli("info " + File + " --json");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(
        R.Out,
        "{\"version\":\"89a\",\"width\":5,\"height\":4,\"globalColors\":4,\"backgroundIndex\":2,"
        "\"loopCount\":3,\"comments\":[\"last\"],\"frames\":["
        "{\"left\":1,\"top\":0,\"width\":2,\"height\":2,\"interlaced\":true,\"localColors\":0,"
        "\"delay\":25,\"disposal\":2,\"transparentIndex\":3,\"empty\":false},"
        "{\"left\":0,\"top\":0,\"width\":5,\"height\":4,\"interlaced\":false,\"localColors\":2,"
        "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":false},"
        "{\"left\":0,\"top\":0,\"width\":0,\"height\":0,\"interlaced\":false,\"localColors\":0,"
        "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":true}],"
        "\"warnings\":[\"Invalid extension introducer\"]}\n");

    // The text form is checked for one line only, which must show the first frame's size, position
    // and interlacing.
    TResult Plain = RunCli("info " + File);
    EXPECT_EQ(Plain.Status, 0);
    EXPECT_NE(Plain.Out.find("frame 0: 2 x 2 at (1, 0) interlaced"), std::string::npos)
        << Plain.Out;
    std::filesystem::remove(File);
}

// Each comment extension is one text, its sub-blocks joined; text output escapes it onto one
// line, JSON gives it as UTF-8 (bytes that are not UTF-8 taken as Latin-1).
TEST(CliInfo, ShowsTheComments) {
    // 301 characters make sub-blocks of 255 and 46 bytes; the "y" at the end shows whether the
    // second one was joined on.
    const std::string Long = std::string(300, 'x') + "y"; // two sub-blocks
    GIFBuilder B;
    // The comments stand in front of the first frame and in front of the second, and both output
    // forms must list them in file order.
    B.Header("GIF89a", 1, 1, 0x80).ColorCount(2).Comment("made by hand\nline two");
    B.Descriptor(0, 0, 1, 1).Pixels(2, {0}).Comment(Long).Comment("caf\xC3\xA9 \xE9\\");
    B.Descriptor(0, 0, 1, 1).Pixels(2, {1}).Trailer();
    std::string File =
        WriteTemp("gifimage-cli-comments-" + std::to_string(getpid()) + ".gif", B.Data());
    TResult Text = RunCli("info " + File);
    EXPECT_EQ(Text.Status, 0) << Text.Err;
    // The text form writes the line break as \n and doubles the backslash, while the bytes above
    // 0x7F come through unchanged.
    EXPECT_NE(Text.Out.find("\ncomment: made by hand\\nline two\ncomment: " + Long +
                            "\ncomment: caf\xC3\xA9 \xE9\\\\\n"),
              std::string::npos)
        << Text.Out;
    TResult Json = RunCli("info --json " + File);
    EXPECT_EQ(Json.Status, 0) << Json.Err;
    EXPECT_NE(Json.Out.find("\"loopCount\":null,\"comments\":[\"made by hand\\u000aline two\",\"" +
                            Long + "\",\"caf\\u00c3\\u00a9 \\u00e9\\\\\"],\"frames\""),
              std::string::npos)
        << Json.Out;
    // Without comments the list is there and empty.
    GIFBuilder Plain;
    Plain.Header("GIF89a", 1, 1, 0x80).ColorCount(2).Descriptor(0, 0, 1, 1).Pixels(2, {0});
    std::string None = WriteTemp("gifimage-cli-nocomments-" + std::to_string(getpid()) + ".gif",
                                 Plain.Trailer().Data());
    EXPECT_NE(RunCli("info --json " + None).Out.find("\"comments\":[],"), std::string::npos);
    // The file's own name contains "comment", so this also requires that the text output does not
    // print the path.
    EXPECT_EQ(RunCli("info " + None).Out.find("comment"), std::string::npos);
    std::filesystem::remove(File);
    std::filesystem::remove(None);
}

// A file that asks for no looping is told apart from one with a loop count of 0: the count is
// null. It also has no colour table at all, and the version follows the signature.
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
    // 13 bytes are as long as a signature and a logical screen descriptor together, so the fault
    // reported is the signature and not a short file.
    std::string Bad =
        WriteTemp("gifimage-cli-bad.gif", Bytes{'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
    };
    // Status 1 is for work that failed, 2 for a faulty command line. The save, frames and optimize
    // rows also name an output that cannot be created, yet the message must be about the input,
    // which is therefore loaded first.
    const Row Rows[] = {
        // Errors from loading name the file, whatever command loads it.
        {"info " + Bad, 1, Bad + ": Invalid GIF signature"},
        {"save " + Bad + " /nonexistent/out.gif", 1, Bad + ": Invalid GIF signature"},
        {"frames " + Bad + " /nonexistent/frames", 1, Bad + ": Invalid GIF signature"},
        {"optimize " + Bad + " /nonexistent/out.gif", 1, Bad + ": Invalid GIF signature"},
        {"info /nonexistent/x.gif --json", 1, "/nonexistent/x.gif"},
        {"info", 2, "info needs a FILE\ntry 'gifimage info --help'\n"},
        {"frobnicate", 2, "unknown command: frobnicate\ntry 'gifimage --help'\n"},
        {"bench decode " + Bad + " --iterations 0", 2, "--iterations"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        // Messages go to standard error only; a script reading standard output gets nothing from a
        // failed run.
        EXPECT_TRUE(Got.Out.empty()) << R.Arguments;
    }
    std::filesystem::remove(Bad);
}

TEST(CliBench, DecodePrintsThroughputLine) {
    GIFBuilder B;
    // The size bits 7 in 0x87 stand for 2 << 7 = 256 colours, and 4096 indices fill the 64 x 64
    // frame.
    B.Header("GIF89a", 64, 64, 0x87)
        .ColorCount(256)
        .Descriptor(0, 0, 64, 64)
        .Pixels(8, Bytes(4096, 7))
        .Trailer();
    std::string File = WriteTemp("gifimage-cli-bench.gif", B.Data());
    TResult R = RunCli("bench decode " + File + " --iterations 3");
    EXPECT_EQ(R.Status, 0) << R.Err;
    // regex_match has to cover the whole output, so a second line or a changed label fails. The
    // figures themselves depend on the machine and are left open.
    EXPECT_TRUE(
        std::regex_match(R.Out, std::regex(R"(decode MBps=[0-9.]+ Mpixps=[0-9.]+ ms=[0-9.]+\n)")))
        << R.Out;
    std::filesystem::remove(File);
}

TEST(CliHelp, ListsTheCommands) {
    // The three spellings must behave alike: status 0, the list on standard output and nothing on
    // standard error.
    for (const char* Arguments : {"--help", "help", "-h"}) {
        TResult R = RunCli(Arguments);
        EXPECT_EQ(R.Status, 0) << Arguments;
        EXPECT_EQ(R.Err, "");
        for (const char* Command : {"info", "frames", "save", "convert", "optimize", "bench",
                                    "--version", "COMMAND --help"})
            EXPECT_NE(R.Out.find(Command), std::string::npos) << Arguments << ": " << Command;
    }
}

// Each command's help comes from its option table: every option, with what it does.
TEST(CliHelp, EachCommandListsItsOptions) {
    struct Row {
        std::string Command;
        std::vector<std::string> Pieces;
    };
    // The pieces are fragments of the help text, so wording around them may change freely, but a
    // renamed option or a changed list of its values has to be changed here too.
    const Row Rows[] = {
        {"info", {"--json", "loopCount", "comments", "--threads N"}},
        {"frames",
         {"--background RRGGBB|none", "none: a transparent canvas", "--format bmp|png",
          "frame <n> delay=<d> disposal=", "--threads N"}},
        {"save", {"--encoding lzw|rle", "run-length", "- writes standard output", "--threads N"}},
        {"convert",
         {"--delay CS", "--loop N", "--reduction NAME", "refinedquantize", "--dither NAME",
          "floydsteinberg", "--bits N", "--optimize", "--threads N"}},
        {"optimize",
         {"--batch", "--steps LIST", "--strip", "merge", "global", "--threads N",
          "optimize --batch FILE..."}},
        {"bench decode", {"--iterations N", "decode MBps=", "--threads N"}},
        {"bench encode", {"--iterations N", "--encoding lzw|rle", "bytes=<output size>"}},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Command + " --help");
        EXPECT_EQ(Got.Status, 0) << R.Command;
        // Commands of two words, such as "bench decode", must show both in the usage line.
        EXPECT_NE(Got.Out.find("Usage: gifimage " + R.Command), std::string::npos) << Got.Out;
        for (const std::string& Piece : R.Pieces)
            EXPECT_NE(Got.Out.find(Piece), std::string::npos) << R.Command << ": " << Piece;
        // A command's help is its own, not the list of commands.
        EXPECT_EQ(Got.Out.find("Subcommands:"), std::string::npos) << R.Command;
    }
}

// A usage error: one line naming the fault, one pointing at the command's help, status 2.
TEST(CliHelp, UsageErrorsAreOneLineAndAPointerToTheHelp) {
    struct Row {
        std::string Arguments;
        std::string Message;
        std::string Command; // whose help the second line names
    };
    // The first row runs the tool with no argument at all. None of the named files needs to exist,
    // since a usage error has to show before anything is read.
    const Row Rows[] = {
        {"", "no command given", "gifimage"},
        {"frobnicate", "unknown command: frobnicate", "gifimage"},
        {"--frobnicate", "unknown command: --frobnicate", "gifimage"},
        {"info", "info needs a FILE", "gifimage info"},
        {"info a.gif b.gif", "unexpected argument: b.gif", "gifimage info"},
        {"info a.gif --jsn", "unexpected argument: --jsn", "gifimage info"},
        {"--threads 2 info a.gif", "--threads (a command's options go after its name)",
         "gifimage info"},
        {"info a.gif --threads", "--threads", "gifimage info"},
        {"info a.gif --threads -2", "--threads", "gifimage info"},
        {"info a.gif --threads 2000", "--threads", "gifimage info"},
        {"save a.gif b.gif --encoding zip", "--encoding: must be lzw|rle, not zip",
         "gifimage save"},
        {"frames a.gif out --background red", "--background", "gifimage frames"},
        {"frames a.gif out --background none --format bmp", "--background none writes PNG",
         "gifimage frames"},
        {"convert a.png out.png", "OUT must end in .gif", "gifimage convert"},
        {"convert - - out.gif", "standard input (-) can be read only once", "gifimage convert"},
        {"optimize a.gif", "optimize needs IN and OUT", "gifimage optimize"},
        {"optimize a.gif b.gif c.gif", "unexpected argument: c.gif", "gifimage optimize"},
        {"optimize --batch", "optimize --batch needs at least one FILE", "gifimage optimize"},
        {"bench", "bench needs decode or encode", "gifimage bench"},
        {"bench decode a.gif --iterations 0", "--iterations", "gifimage bench decode"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, 2) << R.Arguments;
        EXPECT_EQ(Got.Out, "") << R.Arguments;
        // The message is cut at its first line break. ASSERT is needed here, because without a
        // break the two parts compared below would not exist.
        const size_t Break = Got.Err.find('\n');
        ASSERT_NE(Break, std::string::npos) << R.Arguments;
        const std::string First = Got.Err.substr(0, Break);
        EXPECT_TRUE(First.starts_with("gifimage: ")) << R.Arguments << ": " << Got.Err;
        EXPECT_NE(First.find(R.Message), std::string::npos) << R.Arguments << ": " << Got.Err;
        // Equality rather than a search: nothing may follow the pointer to the help.
        EXPECT_EQ(Got.Err.substr(Break + 1), "try '" + R.Command + " --help'\n") << R.Arguments;
    }
}

TEST(CliHelp, VersionIsOneLine) {
    TResult R = RunCli("--version");
    EXPECT_EQ(R.Status, 0);
    // Only the form of three numbers is checked, so a new version needs no change here.
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(R"(gifimage [0-9]+\.[0-9]+\.[0-9]+\n)")))
        << R.Out;
    EXPECT_NE(RunCli("--help").Out.find("--version"), std::string::npos);
}

// The pixels of every frame, as the component loads them.
std::vector<Bytes> FramePixels(const Bytes& File) {
    // Loading happens in the test's own process, so the tool's files are judged by the library and
    // not by the tool's output.
    TGIFImage Image;
    TMemoryStream Stream(File);
    Image.LoadFromStream(Stream);
    std::vector<Bytes> Frames;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& F = *Image.FrameAt(i);
        // The indices are copied, because the frames and their buffers go when Image is destroyed
        // at the end of this function.
        Frames.emplace_back(F.PixelData.get(), F.PixelData.get() + F.PixelDataSize);
    }
    return Frames;
}

// Files in Folder whose names start with Prefix.
int CountFiles(const std::filesystem::path& Folder, const std::string& Prefix) {
    int Count = 0;
    // rfind with position 0 can match only at the start of the name. An empty Prefix therefore
    // counts every entry, and "." counts hidden ones. Subfolders count as entries but are not
    // searched.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        if (Entry.path().filename().string().rfind(Prefix, 0) == 0) ++Count;
    return Count;
}

Bytes TwoFrameGif() {
    Bytes Runs;
    // 600 indices for 30 x 20 pixels, in runs of 37: i = 36 gives 0, 37 gives 1, and 148 starts
    // again at 0. The runs cross the ends of the rows, as 37 is more than 30.
    for (int i = 0; i < 600; ++i)
        Runs.push_back(uint8_t(i / 37 % 4));
    GIFBuilder B;
    B.Header("GIF89a", 30, 20, 0x81).ColorCount(4).GraphicControl(0x04, 10, 0);
    B.Descriptor(0, 0, 30, 20).Pixels(2, Runs);
    // The second frame is interlaced and smaller than the screen, with 12 indices for 4 x 3
    // pixels, so rewriting must keep the row order right as well.
    B.Descriptor(5, 5, 4, 3, 0x40).Pixels(2, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 1, 1}).Trailer();
    return B.Data();
}

// A folder of the test's own below the temporary folder.
std::string TempFolder(const std::string& Name) {
    // The name without the temporary folder is returned, because WriteTemp puts that folder in
    // front itself. A caller that needs the full path joins the two. The process number keeps
    // tests running in parallel apart, and the test removes the folder at its end.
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

    // Holds the three outputs in the order of the loop: no option, lzw, rle. The comparisons after
    // the loop rely on that order.
    std::vector<Bytes> Written;
    for (const char* Encoding : {"", " --encoding lzw", " --encoding rle"}) {
        SCOPED_TRACE(Encoding);
        TResult R = RunCli("save " + In + " " + Out + Encoding);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(R.Out.empty());
        Written.push_back(ReadBytes(Out));
        // Pixels are compared and not bytes, since an encoder may pack the same image differently.
        EXPECT_EQ(FramePixels(Written.back()), Expected);
    }
    EXPECT_EQ(Written[0], Written[1]); // LZW is the default
    // The pixels are equal but the bytes must differ; otherwise the rle option would have had no
    // effect.
    EXPECT_NE(Written[2], Written[1]);
    // Saving a file over itself keeps it intact.
    TResult Self = RunCli("save " + Out + " " + Out);
    EXPECT_EQ(Self.Status, 0) << Self.Err;
    // Out still holds the rle version from the last round, so this reads and writes one and the
    // same file.
    EXPECT_EQ(FramePixels(ReadBytes(Out)), Expected);
    // Counts names that start with a dot; the directory iterator itself leaves out "." and "..".
    EXPECT_EQ(CountFiles(Folder, "."), 0); // no temporary file left
    std::filesystem::remove_all(Folder);
}

TEST(CliSave, ReplacesTheFileALinkNamesAndKeepsItsPermissions) {
    namespace fs = std::filesystem;
    std::string Relative = TempFolder("gifimage-cli-save-link");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string In = WriteTemp(Relative + "/in.gif", TwoFrameGif());
    std::string Target = WriteTemp(Relative + "/target.gif", Bytes{1, 2, 3});
    // Mode 0640 is not what a new file gets under the common umask 022, which is 0644, so a
    // replacement that lost the old permissions would show.
    fs::permissions(Target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto Link = Folder / "link.gif";
    fs::create_symlink(Target, Link);

    TResult R = RunCli("save " + In + " " + Link.string());
    EXPECT_EQ(R.Status, 0) << R.Err;
    // The link must still be a link: a file renamed over it would take its place and leave the
    // target with its old three bytes.
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(FramePixels(ReadBytes(Target)), FramePixels(TwoFrameGif()));
    EXPECT_EQ(fs::status(Target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::remove_all(Folder);
}

TEST(CliSave, AFailureLeavesTheOutputFileAlone) {
    std::string Relative = TempFolder("gifimage-cli-save-fail");
    auto Folder = std::filesystem::temp_directory_path() / Relative;
    // Out starts as a valid GIF, so it can serve as the input in some rows and as the output that
    // must not change in others.
    std::string Out = WriteTemp(Relative + "/out.gif", TwoFrameGif());
    // The data stops one byte into the screen descriptor, so loading fails before there is
    // anything to write.
    std::string Bad = WriteTemp(Relative + "/bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    // Loads (the decoder takes any index) but cannot be written: index 5 in a 2-colour image.
    GIFBuilder B;
    // The minimum code size of 3 lets 5 be a plain index; with 2, the value 5 would be the end
    // code.
    B.Header("GIF89a", 2, 1, 0x80).ColorCount(2).Descriptor(0, 0, 2, 1).Pixels(3, {0, 5}).Trailer();
    std::string Unwritable = WriteTemp(Relative + "/unwritable.gif", B.Data());
    Bytes Before = ReadBytes(Out);

    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
    };
    // The rows fail at different stages: while reading the input, while encoding, while creating
    // the output and while parsing the arguments. One row saves a file over itself, where a
    // failure must not cost the only copy.
    const Row Rows[] = {
        {"save " + Bad + " " + Out, 1, "Premature end of data"},
        {"save " + Unwritable + " " + Out, 1, "Color not in color table"},
        {"save " + Unwritable + " " + Unwritable + " --encoding rle", 1,
         "Color not in color table"},
        {"save /nonexistent/in.gif " + Out, 1, "/nonexistent/in.gif"},
        {"save " + Out + " /nonexistent/dir/out.gif", 1, "/nonexistent/dir/out.gif"},
        {"save " + Out, 2, "save needs IN and OUT\ntry 'gifimage save --help'\n"},
        {"save " + Out + " " + Out + " --encoding zip", 2, "--encoding"},
        {"save " + Out + " " + Out + " third.gif", 2, "third.gif"},
        {"bench encode " + Out + " --encoding", 2, "--encoding"},
    };
    for (const Row& R : Rows) {
        TResult Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        // Compared after each row, so the row that touched the file is the one named.
        EXPECT_EQ(ReadBytes(Out), Before) << R.Arguments;
    }
    // Covers the row that saves this file over itself, which the comparison of Out in the loop
    // does not see.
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
        // ASSERT, because Match[1] is read below and is filled only by a successful match.
        ASSERT_TRUE(std::regex_match(
            R.Out, Match,
            std::regex(R"(encode MBps=[0-9.]+ Mpixps=[0-9.]+ ms=[0-9.]+ bytes=([0-9]+)\n)")))
            << R.Out;
        // The size of what a save writes.
        TGIFImage Image;
        TMemoryStream In(TwoFrameGif());
        Image.LoadFromStream(In);
        // The same encoding is set on the library, so the byte count printed by the tool can be
        // compared exactly, for lzw and rle separately.
        Image.EncodingMethod = std::string(Encoding) == "rle" ? emRunLength : emLZW;
        TMemoryStream Saved;
        Image.SaveToStream(Saved);
        EXPECT_EQ(std::stoll(Match[1]), Saved.Size()) << Encoding;
    }
    std::filesystem::remove(File);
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
    // The two bytes before the last hold a loop count of 0, which means endless.
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    // The disposal method sits above the two lowest bits and bit 0 switches transparency on: 1 <<
    // 2 | 1 is 5. Index 3, yellow, is the transparent one here, so no yellow may appear on a
    // screen.
    B.GraphicControl(1 << 2 | 1, 10, 3).Descriptor(0, 0, 2, 2).Pixels(2, {0, 3, 3, 0});
    // Bit 0 is clear, so the transparent index 0 given here has no effect.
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

// Delays appear as stored, in hundredths of a second. Frame 3 has no graphic control extension and
// must show as delay 0 and unspecified, not with frame 2's values.
const std::string DisposalLines = "frame 0 delay=10 disposal=keep\n"
                                  "frame 1 delay=20 disposal=restore-background\n"
                                  "frame 2 delay=5 disposal=restore-previous\n"
                                  "frame 3 delay=0 disposal=unspecified\n";

// Compares a written BMP with rows of DisposalScreens.
void ExpectScreen(const std::string& File, const std::vector<std::string>& Rows, TColor Canvas) {
    SCOPED_TRACE(File);
    TBitmap Written;
    // A failed ASSERT leaves only this function; the caller goes on with the next frame. Reading
    // pixels from a bitmap that did not load would make no sense.
    ASSERT_NO_THROW(Written.LoadFromFile(File));
    EXPECT_EQ(Written.PixelFormat(), pf24bit);
    // The size must match before the loops start, because they index Rows with the bitmap's
    // coordinates.
    ASSERT_EQ(Written.Height(), int(Rows.size()));
    ASSERT_EQ(Written.Width(), int(Rows[0].size()));
    for (int Y = 0; Y < Written.Height(); ++Y)
        for (int X = 0; X < Written.Width(); ++X) {
            const char Code = Rows[size_t(Y)][size_t(X)];
            // A character other than R, G or B, here the dot, stands for the canvas colour of this
            // run.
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
    // Without the option the canvas is white. The last row mixes upper and lower case digits, and
    // both must be accepted.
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
        // Pictures from the previous canvas colour must not be left to satisfy the count or the
        // comparison.
        fs::remove_all(Folder / "out");
        TResult Got = RunCli("frames " + In + " " + Out.string() + R.Option);
        EXPECT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_EQ(Got.Err, "");
        EXPECT_EQ(Got.Out, DisposalLines);
        ASSERT_TRUE(fs::is_directory(Out));
        // Exactly four files: the loop extension asks for endless play, and a second pass would
        // add files or lines.
        EXPECT_EQ(CountFiles(Out, ""), int(DisposalScreens.size()));
        // Screen 2 shows the disposals at work: frame 1's area is cleared, then frame 2 puts B at
        // (1, 0) and G at (2, 1), while its transparent pixel at (1, 1) lets frame 0's R show.
        // Screen 3 drops those two pixels again and adds R and B from frame 3. The file names have
        // three digits, so the fixed "frame_00" works for indices below 10.
        for (size_t i = 0; i < DisposalScreens.size(); ++i)
            ExpectScreen((Out / ("frame_00" + std::to_string(i) + ".bmp")).string(),
                         DisposalScreens[i], R.Canvas);
    }
    fs::remove_all(Folder);
}

// --background none: what no frame has drawn and what was restored to the background is
// transparent; the rest has the colours the frames drew, whatever the canvas would have been.
TEST(CliFrames, BackgroundNoneLeavesTheCanvasTransparent) {
    namespace fs = std::filesystem;
    std::string Relative = TempFolder("gifimage-cli-frames-none");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string In = WriteTemp(Relative + "/in.gif", DisposalGif());
    // A transparent canvas needs PNG, so leaving the format out must give the same .png files as
    // asking for them.
    for (const char* Format : {"", " --format png"}) {
        SCOPED_TRACE(Format);
        fs::remove_all(Folder / "out");
        TResult Got = RunCli("frames " + In + " " + (Folder / "out").string() +
                             " --background none" + Format);
        EXPECT_EQ(Got.Status, 0) << Got.Err;
        // The lines printed do not depend on the background or on the format.
        EXPECT_EQ(Got.Out, DisposalLines);
        EXPECT_EQ(CountFiles(Folder / "out", ""), int(DisposalScreens.size()));
        for (size_t i = 0; i < DisposalScreens.size(); ++i) {
            const auto File = Folder / "out" / ("frame_00" + std::to_string(i) + ".png");
            const testpng::TPicture Picture = testpng::Decode(ReadBytes(File));
            // At is called only for a picture of the expected size, so a wrong one ends the test
            // here.
            ASSERT_EQ(Picture.Width, 4) << File;
            ASSERT_EQ(Picture.Height, 2) << File;
            for (int Y = 0; Y < 2; ++Y)
                for (int X = 0; X < 4; ++X) {
                    const char Code = DisposalScreens[i][size_t(Y)][size_t(X)];
                    // The transparent pixels must be zero in all four components, so no canvas
                    // colour may remain hidden behind alpha 0.
                    const testpng::TRgba Want = Code == 'R'   ? testpng::TRgba{255, 0, 0, 255}
                                                : Code == 'G' ? testpng::TRgba{0, 255, 0, 255}
                                                : Code == 'B' ? testpng::TRgba{0, 0, 255, 255}
                                                              : testpng::TRgba{0, 0, 0, 0};
                    EXPECT_EQ(Picture.At(X, Y), Want) << File << " at (" << X << ", " << Y << ")";
                }
        }
    }
    // A frame that draws the very colours the canvas would have had stays opaque.
    GIFBuilder B;
    B.Header("GIF89a", 3, 1, 0x80).Colors({0xFFFFFF, 0x000000});
    // The frame covers two of the screen's three pixels: white, the default canvas colour, then
    // black. The third is never drawn and is the only one that may come out transparent.
    B.Descriptor(0, 0, 2, 1).Pixels(2, {0, 1}).Trailer();
    std::string Edge = WriteTemp(Relative + "/edge.gif", B.Data());
    fs::remove_all(Folder / "edge");
    ASSERT_EQ(
        RunCli("frames " + Edge + " " + (Folder / "edge").string() + " --background none").Status,
        0);
    const testpng::TPicture Picture = testpng::Decode(ReadBytes(Folder / "edge" / "frame_000.png"));
    // Checked first, as the three reads below need three pixels.
    ASSERT_EQ(Picture.Pixels.size(), 3u);
    EXPECT_EQ(Picture.At(0, 0), (testpng::TRgba{255, 255, 255, 255}));
    EXPECT_EQ(Picture.At(1, 0), (testpng::TRgba{0, 0, 0, 255}));
    EXPECT_EQ(Picture.At(2, 0), (testpng::TRgba{0, 0, 0, 0}));
    fs::remove_all(Folder);
}

TEST(CliFrames, FailuresExitWithTheMessage) {
    namespace fs = std::filesystem;
    std::string Relative = TempFolder("gifimage-cli-frames-fail");
    auto Folder = fs::temp_directory_path() / Relative;
    std::string Animated = WriteTemp(Relative + "/in.gif", DisposalGif());
    // One frame only, for the case where the very first picture cannot be written.
    GIFBuilder Still;
    Still.Header("GIF87a", 1, 1, 0x80).ColorCount(2).Descriptor(0, 0, 1, 1).Pixels(2, {1});
    std::string Single = WriteTemp(Relative + "/still.gif", Still.Trailer().Data());
    std::string Bad = WriteTemp(Relative + "/bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    // An ordinary file in the place of the output folder; it is used as the folder itself and as
    // the parent of one.
    std::string File = WriteTemp(Relative + "/file", Bytes{1});
    // A folder where a picture is to go makes its writing fail while the painter plays.
    const fs::path Blocked = Folder / "blocked";
    // Frame 0 can be written here and frame 1 cannot, so the run stops halfway. create_directories
    // makes the folder Blocked along with it.
    fs::create_directories(Blocked / "frame_001.bmp");
    fs::create_directories(Blocked / "still" / "frame_000.bmp");
    // Never created by the test, so its existence at the end would mean that a failed run made it.
    const std::string Out = (Folder / "out").string();

    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
        std::string Printed; // stdout
    };
    // Colours must have exactly six hexadecimal digits: five digits, a "g" and a "0x" prefix are
    // each refused with status 2, before any picture is written.
    const Row Rows[] = {
        {"frames", 2, "frames needs FILE and OUTDIR\ntry 'gifimage frames --help'\n", ""},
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
        // What was printed must match what was written: with frame 1 blocked, the line for frame 0
        // stays and none follows. Where the first picture fails, nothing is printed.
        EXPECT_EQ(Got.Out, R.Printed) << R.Arguments;
    }
    EXPECT_FALSE(fs::exists(Out)) << "no folder is made for a file that does not load";
    // The pictures finished before a failure stay in the folder; they are not rolled back.
    EXPECT_TRUE(fs::is_regular_file(Blocked / "frame_000.bmp")) << "written before the failure";
    fs::remove_all(Folder);
}

} // namespace
