// gifimage in pipes and batches: "-" for standard input and output, optimize --batch, and the
// --threads option every command takes.
#include "tests/tools/CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using namespace clirun;

const std::string Cli = GIFIMAGE_CLI;

// Full frames of a block moving over a still striped ground: optimize makes it smaller.
Bytes MovingBlock(int Frames, uint8_t Shade = 0) {
    constexpr int W = 24, H = 16;
    GIFBuilder B;
    B.Header("GIF89a", W, H, 0x81).Colors({0x000000, 0xFFFFFF, 0xFF0000, uint32_t(Shade) << 8});
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    for (int F = 0; F < Frames; ++F) {
        Bytes Pixels;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                const bool Block = X >= F * 3 && X < F * 3 + 5 && Y >= 4 && Y < 9;
                Pixels.push_back(Block ? 2 : uint8_t((X / 2 + Y) % 2 == 0 ? 3 : 1));
            }
        B.GraphicControl(1 << 2, 5, 0).Descriptor(0, 0, W, H).Pixels(2, Pixels);
    }
    return B.Trailer().Data();
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Out.push_back(Line);
    return Out;
}

// The folder's files, name and bytes, in name order.
std::vector<std::pair<std::string, Bytes>> FolderFiles(const std::filesystem::path& Folder) {
    std::vector<std::pair<std::string, Bytes>> Files;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Files.emplace_back(Entry.path().filename().string(), ReadBytes(Entry.path()));
    std::sort(Files.begin(), Files.end());
    return Files;
}

// Each command that reads a GIF does the same with the file as with it on standard input.
TEST(CliPipes, StandardInputReadsAsTheFile) {
    TTempFolder Folder("gifimage-cli-pipes-in");
    const std::string In = Folder.Write("in.gif", MovingBlock(4));
    struct Row {
        std::string Before, After; // around IN
    };
    const Row Rows[] = {{"info ", ""}, {"info ", " --json"}, {"bench decode ", " --iterations 1"}};
    for (const Row& R : Rows) {
        TResult FromFile = RunCli(R.Before + In + R.After);
        TResult FromPipe = RunCli(R.Before + "-" + R.After + " < " + In);
        EXPECT_EQ(FromPipe.Status, 0) << R.Before << FromPipe.Err;
        if (R.Before != "bench decode ") { // its times differ from run to run
            EXPECT_EQ(FromPipe.Out, FromFile.Out) << R.Before;
        }
        EXPECT_FALSE(FromPipe.Out.empty());
    }
    // The commands that write files: the same files from either.
    struct Written {
        std::string Command; // IN and OUT are appended
        std::string Out;
    };
    const Written Writes[] = {{"save", "out.gif"},
                              {"save --encoding rle", "out.gif"},
                              {"convert", "out.gif"},
                              {"optimize", "out.gif"},
                              {"frames", "frames"},
                              {"frames --format png", "frames"},
                              {"frames --background none", "frames"}};
    for (const Written& W : Writes) {
        SCOPED_TRACE(W.Command);
        const std::filesystem::path FromFile = Folder.Path() / "file",
                                    FromPipe = Folder.Path() / "pipe";
        for (const auto& Place : {FromFile, FromPipe}) {
            std::filesystem::remove_all(Place);
            std::filesystem::create_directories(Place);
        }
        TResult A = RunCli(W.Command + " " + In + " " + (FromFile / W.Out).string());
        TResult B = RunCli(W.Command + " - " + (FromPipe / W.Out).string() + " < " + In);
        EXPECT_EQ(A.Status, 0) << A.Err;
        EXPECT_EQ(B.Status, 0) << B.Err;
        EXPECT_EQ(B.Err, "");
        const auto Files = FolderFiles(W.Out == "frames" ? FromFile / "frames" : FromFile);
        EXPECT_FALSE(Files.empty());
        EXPECT_EQ(FolderFiles(W.Out == "frames" ? FromPipe / "frames" : FromPipe), Files);
    }
    // A FIFO (a shell's <(...)) is read to its end like standard input.
    const std::string Fifo = Folder / "fifo";
    TResult FromFifo =
        RunCli("info " + Fifo, "mkfifo " + Fifo + " && (cat " + In + " > " + Fifo + " &) && ");
    EXPECT_EQ(FromFifo.Status, 0) << FromFifo.Err;
    EXPECT_EQ(FromFifo.Out, RunCli("info " + In).Out);
    // Messages name standard input, not "-".
    TResult Bad =
        RunCli("info - < " + Folder.Write("bad.gif", Bytes{'G', 'I', 'F', '8', '9', 'a'}));
    EXPECT_EQ(Bad.Status, 1);
    EXPECT_TRUE(Bad.Err.starts_with("standard input: ")) << Bad.Err;
    TResult Empty = RunCli("save - " + (Folder / "never.gif") + " < /dev/null");
    EXPECT_EQ(Empty.Status, 1);
    EXPECT_TRUE(Empty.Err.starts_with("standard input: ")) << Empty.Err;
    EXPECT_FALSE(std::filesystem::exists(Folder / "never.gif"));
}

// "-" as OUT: the file's bytes on standard output and nothing else there.
TEST(CliPipes, StandardOutputGetsTheFileAlone) {
    TTempFolder Folder("gifimage-cli-pipes-out");
    const std::string In = Folder.Write("in.gif", MovingBlock(4));
    for (const std::string Command : {"save", "convert", "optimize", "optimize --steps crop"}) {
        SCOPED_TRACE(Command);
        const std::string Out = Folder / "out.gif";
        TResult ToFile = RunCli(Command + " " + In + " " + Out);
        TResult ToPipe = RunCli(Command + " " + In + " -");
        EXPECT_EQ(ToPipe.Status, 0) << ToPipe.Err;
        const Bytes Written = ReadBytes(Out);
        EXPECT_EQ(ToPipe.Out, std::string(Written.begin(), Written.end()));
        // optimize's sizes go to standard error then, OUT named as standard output.
        if (Command.starts_with("optimize")) {
            const std::vector<std::string> Report = Lines(ToPipe.Err), Want = Lines(ToFile.Out);
            ASSERT_EQ(Report.size(), Want.size()) << ToPipe.Err;
            EXPECT_EQ(Report[0], Want[0]);
            EXPECT_EQ(Report[1], "standard output" + Want[1].substr(Out.size()));
        }
    }
    // A whole pipeline: save, optimize from standard input to standard output, info.
    TResult Chain =
        RunCli("save " + In + " - | " + Cli + " optimize - - 2>/dev/null | " + Cli + " info -");
    EXPECT_EQ(Chain.Status, 0) << Chain.Err;
    ASSERT_EQ(RunCli("save " + In + " " + (Folder / "saved.gif")).Status, 0);
    ASSERT_EQ(
        RunCli("optimize " + (Folder / "saved.gif") + " " + (Folder / "optimized.gif")).Status, 0);
    EXPECT_EQ(Chain.Out, RunCli("info " + (Folder / "optimized.gif")).Out);
    EXPECT_TRUE(Chain.Out.starts_with("GIF89a, 24 x 16")) << Chain.Out;
}

// optimize --batch: each file rewritten as optimize IN OUT would write it, one line each in the
// order given, whatever the number of threads; a bad file is reported and changes nothing.
TEST(CliBatch, RewritesEachFileAndReportsTheBadOnes) {
    TTempFolder Folder("gifimage-cli-batch");
    const Bytes Cut = [] {
        Bytes Data = MovingBlock(3);
        Data.resize(Data.size() / 2);
        return Data;
    }();
    struct TInput {
        std::string Name;
        Bytes Data;
        bool Fails;
    };
    const std::vector<TInput> Inputs = {
        {"a.gif", MovingBlock(5), false},
        {"cut.gif", Cut, true},
        {"b.gif", MovingBlock(3, 0x80), false},
        {"folder.gif", {}, true},
        {"missing.gif", {}, true},
        {"c.gif", MovingBlock(6, 0x40), false},
        {"junk.gif", Bytes{'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, true}};
    // What optimize IN OUT makes of each good file.
    std::vector<Bytes> Expected;
    {
        TTempFolder Single("gifimage-cli-batch-single");
        for (const TInput& I : Inputs) {
            if (I.Fails) {
                Expected.push_back(I.Data);
                continue;
            }
            const std::string In = Single.Write(I.Name, I.Data);
            EXPECT_EQ(RunCli("optimize " + In + " " + (Single / "out.gif")).Status, 0);
            Expected.push_back(ReadBytes(Single / "out.gif"));
            EXPECT_LT(Expected.back().size(), I.Data.size()) << I.Name;
        }
    }
    for (const char* Threads : {"", " --threads 1", " --threads 3"}) {
        SCOPED_TRACE(Threads);
        std::string Arguments = "optimize --batch";
        for (const TInput& I : Inputs) {
            std::filesystem::remove_all(Folder / I.Name);
            if (I.Name == "folder.gif")
                std::filesystem::create_directory(Folder / I.Name);
            else if (I.Name != "missing.gif")
                Folder.Write(I.Name, I.Data);
            Arguments += " " + (Folder / I.Name);
        }
        TResult Got = RunCli(Arguments + Threads);
        EXPECT_EQ(Got.Status, 1);
        const std::vector<std::string> Out = Lines(Got.Out), Err = Lines(Got.Err);
        std::vector<std::string> GoodLines, BadLines;
        for (size_t i = 0; i < Inputs.size(); ++i) {
            const std::string Path = Folder / Inputs[i].Name;
            (Inputs[i].Fails ? BadLines : GoodLines).push_back(Path);
            if (Inputs[i].Name != "folder.gif" && Inputs[i].Name != "missing.gif") {
                EXPECT_EQ(ReadBytes(Path), Expected[i]) << Inputs[i].Name;
            }
        }
        // One line per file, each naming its file, in the order given.
        ASSERT_EQ(Out.size(), GoodLines.size()) << Got.Out;
        ASSERT_EQ(Err.size(), BadLines.size()) << Got.Err;
        for (size_t i = 0; i < Out.size(); ++i) {
            EXPECT_TRUE(Out[i].starts_with(GoodLines[i] + ": ")) << Out[i];
            EXPECT_NE(Out[i].find(" bytes ("), std::string::npos) << Out[i];
        }
        for (size_t i = 0; i < Err.size(); ++i)
            EXPECT_NE(Err[i].find(BadLines[i]), std::string::npos) << Err[i];
        EXPECT_NE(Err[0].find("Premature end of data"), std::string::npos) << Err[0];
        EXPECT_NE(Err[1].find("is a folder"), std::string::npos) << Err[1];
        EXPECT_NE(Err[3].find("Invalid GIF signature"), std::string::npos) << Err[3];
        EXPECT_EQ(Folder.CountFiles(), 6) << "no temporary file left behind";
    }
    // All good: exit 0; a file already as small as it gets is left as it was and says so.
    TResult Again = RunCli("optimize --batch " + (Folder / "a.gif") + " " + (Folder / "b.gif"));
    EXPECT_EQ(Again.Status, 0) << Again.Err;
    const std::vector<std::string> Out = Lines(Again.Out);
    ASSERT_EQ(Out.size(), 2u) << Again.Out;
    EXPECT_NE(Out[0].find("left as it was"), std::string::npos) << Out[0];
    EXPECT_EQ(ReadBytes(Folder / "a.gif"), Expected[0]);
    // Standard input has no place to be rewritten.
    TResult Stdin = RunCli("optimize --batch - < " + (Folder / "a.gif"));
    EXPECT_EQ(Stdin.Status, 1);
    EXPECT_NE(Stdin.Err.find("standard input"), std::string::npos) << Stdin.Err;
}

// edit --batch rewrites each file as edit IN OUT would, and goes on past a bad one.
TEST(CliBatch, EditsEachFileInPlace) {
    TTempFolder Folder("gifimage-cli-edit-batch");
    TTempFolder Single("gifimage-cli-edit-single");
    const std::vector<std::pair<std::string, Bytes>> Inputs = {{"a.gif", MovingBlock(5)},
                                                               {"cut.gif",
                                                                [] {
                                                                    Bytes Cut = MovingBlock(3);
                                                                    Cut.resize(40);
                                                                    return Cut;
                                                                }()},
                                                               {"b.gif", MovingBlock(4, 0x80)}};
    for (const char* Options : {" --delay 7 --comment hi", " --reverse --select 0-2"}) {
        SCOPED_TRACE(Options);
        std::string Arguments = "edit --batch";
        std::vector<Bytes> Expected;
        for (const auto& [Name, Data] : Inputs) {
            Arguments += " " + Folder.Write(Name, Data);
            RunCli("edit " + Single.Write(Name, Data) + " " + (Single / "out.gif") + Options);
            Expected.push_back(Name == "cut.gif" ? Data : ReadBytes(Single / "out.gif"));
        }
        TResult Got = RunCli(Arguments + Options + " --threads 2");
        EXPECT_EQ(Got.Status, 1);
        const std::vector<std::string> Out = Lines(Got.Out), Err = Lines(Got.Err);
        ASSERT_EQ(Out.size(), 2u) << Got.Out;
        EXPECT_TRUE(Out[0].starts_with((Folder / "a.gif") + ": ")) << Out[0];
        EXPECT_TRUE(Out[1].starts_with((Folder / "b.gif") + ": ")) << Out[1];
        ASSERT_FALSE(Err.empty());
        EXPECT_NE(Err[0].find(Folder / "cut.gif"), std::string::npos) << Err[0];
        for (size_t i = 0; i < Inputs.size(); ++i)
            EXPECT_EQ(ReadBytes(Folder / Inputs[i].first), Expected[i]) << Inputs[i].first;
    }
}

// --threads N is every command's; 1 is one file after the other, 0 all cores.
TEST(CliBatch, EveryCommandTakesThreads) {
    TTempFolder Folder("gifimage-cli-threads");
    const std::string File = Folder.Write("in.gif", MovingBlock(3));
    const std::string Out = Folder / "out.gif";
    for (const std::string& Command :
         {"info " + File, "frames " + File + " " + (Folder / "frames"), "save " + File + " " + Out,
          "convert " + File + " " + Out, "optimize " + File + " " + Out, "optimize --batch " + Out,
          "edit " + File + " " + Out + " --delay 5", "edit --batch " + Out + " --loop 2",
          "bench decode " + File + " --iterations 1", "bench encode " + File + " --iterations 1"})
        for (const char* Threads : {" --threads 1", " --threads 4", " --threads 0"}) {
            TResult Got = RunCli(Command + Threads);
            EXPECT_EQ(Got.Status, 0) << Command << Threads << ": " << Got.Err;
        }
}

} // namespace
