// The command-line tool's contract, run as users run it.
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

struct Result {
    int Status;
    std::string Out;
    std::string Err;
};

std::string ReadText(const std::filesystem::path& Path) {
    std::ifstream In(Path);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

Result RunCli(const std::string& Arguments) {
    // One file per process: ctest runs the tests of this program in parallel.
    auto Err = std::filesystem::temp_directory_path() /
               ("gifimage-cli-test-" + std::to_string(getpid()) + ".err");
    std::string Command = std::string(GIFIMAGE_CLI) + " " + Arguments + " 2>" + Err.string();
    Result R{};
    FILE* Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) R.Out.append(Buffer, N);
    int Raw = pclose(Pipe);
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    R.Err = ReadText(Err);
    std::filesystem::remove(Err);
    return R;
}

std::string WriteTemp(const std::string& Name, const Bytes& Data) {
    auto Path = std::filesystem::temp_directory_path() / Name;
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), long(Data.size()));
    return Path.string();
}

TEST(CliInfo, JsonDescribesScreenFramesAndWarnings) {
    Bytes Loop = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 3, 0, 0};
    GIFBuilder B;
    B.Header("GIF89a", 5, 4, 0x81, 2).ColorCount(4).Raw(Loop);
    B.GraphicControl(0x09, 25, 3).Descriptor(1, 0, 2, 2, 0x40).Pixels(2, {0, 1, 2, 3});
    B.Descriptor(0, 0, 5, 4, 0x80).Colors({0x112233, 0x445566}).Pixels(2, Bytes(20, 1));
    B.Comment("last").Raw({0x00}); // a stray zero ends the run of extensions
    std::string File = WriteTemp("gifimage-cli-info.gif", B.Data());

    Result R = RunCli("info " + File + " --json");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out,
              "{\"version\":\"89a\",\"width\":5,\"height\":4,\"globalColors\":4,\"backgroundIndex\":2,"
              "\"loopCount\":3,\"frames\":["
              "{\"left\":1,\"top\":0,\"width\":2,\"height\":2,\"interlaced\":true,\"localColors\":0,"
              "\"delay\":25,\"disposal\":2,\"transparentIndex\":3,\"empty\":false},"
              "{\"left\":0,\"top\":0,\"width\":5,\"height\":4,\"interlaced\":false,\"localColors\":2,"
              "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":false},"
              "{\"left\":0,\"top\":0,\"width\":0,\"height\":0,\"interlaced\":false,\"localColors\":0,"
              "\"delay\":0,\"disposal\":0,\"transparentIndex\":null,\"empty\":true}],"
              "\"warnings\":[\"Invalid extension introducer\"]}\n");

    Result Plain = RunCli("info " + File);
    EXPECT_EQ(Plain.Status, 0);
    EXPECT_NE(Plain.Out.find("frame 0: 2 x 2 at (1, 0) interlaced"), std::string::npos) << Plain.Out;
    std::filesystem::remove(File);
}

TEST(CliInfo, NoLoopExtensionGivesNull) {
    GIFBuilder B;
    B.Header("GIF87a", 1, 1).Descriptor(0, 0, 1, 1).Pixels(2, {0}).Trailer();
    std::string File = WriteTemp("gifimage-cli-noloop.gif", B.Data());
    Result R = RunCli("info " + File + " --json");
    EXPECT_NE(R.Out.find("\"version\":\"87a\""), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("\"loopCount\":null"), std::string::npos) << R.Out;
    std::filesystem::remove(File);
}

TEST(CliInfo, FailuresExitOneWithTheMessage) {
    std::string Bad = WriteTemp("gifimage-cli-bad.gif", Bytes{'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0});
    struct Row {
        std::string Arguments;
        int Status;
        std::string ErrorPart;
    };
    const Row Rows[] = {
        {"info " + Bad, 1, "Invalid GIF signature"},
        {"info /nonexistent/x.gif --json", 1, "/nonexistent/x.gif"},
        {"info", 2, "usage"},
        {"frobnicate", 2, "unknown command"},
        {"bench decode " + Bad + " --iterations 0", 2, "--iterations"},
    };
    for (const Row& R : Rows) {
        Result Got = RunCli(R.Arguments);
        EXPECT_EQ(Got.Status, R.Status) << R.Arguments;
        EXPECT_NE(Got.Err.find(R.ErrorPart), std::string::npos) << R.Arguments << ": " << Got.Err;
        EXPECT_TRUE(Got.Out.empty()) << R.Arguments;
    }
    std::filesystem::remove(Bad);
}

TEST(CliBench, DecodePrintsThroughputLine) {
    GIFBuilder B;
    B.Header("GIF89a", 64, 64, 0x87).ColorCount(256).Descriptor(0, 0, 64, 64).Pixels(8, Bytes(4096, 7)).Trailer();
    std::string File = WriteTemp("gifimage-cli-bench.gif", B.Data());
    Result R = RunCli("bench decode " + File + " --iterations 3");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(R"(decode MBps=[0-9.]+ Mpixps=[0-9.]+ ms=[0-9.]+\n)")))
        << R.Out;
    std::filesystem::remove(File);
}

TEST(CliHelp, ListsTheCommands) {
    Result R = RunCli("--help");
    EXPECT_EQ(R.Status, 0);
    for (const char* Command : {"info FILE [--json]", "bench decode FILE [--iterations N]"})
        EXPECT_NE(R.Out.find(Command), std::string::npos) << Command;
}

} // namespace
