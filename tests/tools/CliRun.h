// Running the gifimage tool from a test, and small files for it.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace clirun {

struct TResult {
    int Status;
    std::string Out;
    std::string Err;
};

inline Bytes ReadBytes(const std::filesystem::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Setup: shell commands run first, their settings (umask, ulimit, trap) inherited by the tool.
inline TResult RunCli(const std::string& Arguments, const std::string& Setup = "") {
    // One file per process: ctest runs the tests of this program in parallel.
    auto Err = std::filesystem::temp_directory_path() /
               ("gifimage-cli-run-" + std::to_string(getpid()) + ".err");
    // A tool that hangs is killed, so the test fails instead of waiting for ever.
    std::string Command =
        Setup + "timeout 60 " + std::string(GIFIMAGE_CLI) + " " + Arguments + " 2>" + Err.string();
    TResult R{};
    FILE* Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        R.Out.append(Buffer, N);
    int Raw = pclose(Pipe);
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    Bytes ErrBytes = ReadBytes(Err);
    R.Err.assign(ErrBytes.begin(), ErrBytes.end());
    std::filesystem::remove(Err);
    return R;
}

inline void WriteFile(const std::filesystem::path& Path, const Bytes& Data) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Data.data()), long(Data.size()));
}

// A folder of the test's own below the temporary folder, empty, removed when it goes.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& Name)
        : FPath(std::filesystem::temp_directory_path() / (Name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TTempFolder() { std::filesystem::remove_all(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
    const std::filesystem::path& Path() const { return FPath; }
    std::string Write(const std::string& Name, const Bytes& Data) const {
        WriteFile(FPath / Name, Data);
        return *this / Name;
    }
    int CountFiles() const {
        int Count = 0;
        for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(FPath))
            ++Count;
        return Count;
    }

private:
    std::filesystem::path FPath;
};

} // namespace clirun
