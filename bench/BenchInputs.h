// Which GIF files a benchmark program runs on: the files and folders named as arguments, else
// those in GIFIMAGE_BENCH_INPUTS (separated by ':'), else the folder bench/make-inputs.sh fills.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::filesystem::path> BenchInputFiles(int argc, char** argv,
                                                          const std::string& DefaultFolder) {
    std::vector<std::string> Arguments(argv + 1, argv + argc);
    if (Arguments.empty())
        if (const char* List = std::getenv("GIFIMAGE_BENCH_INPUTS")) {
            std::stringstream Parts(List);
            for (std::string Part; std::getline(Parts, Part, ':');)
                if (!Part.empty()) Arguments.push_back(Part);
        }
    if (Arguments.empty()) Arguments.push_back(DefaultFolder);

    // A folder stands for its GIF files, in name order.
    std::vector<std::filesystem::path> Files;
    for (const std::string& Argument : Arguments) {
        if (!std::filesystem::is_directory(Argument)) {
            Files.emplace_back(Argument);
            continue;
        }
        std::vector<std::filesystem::path> Found;
        for (const auto& Entry : std::filesystem::directory_iterator(Argument))
            if (Entry.path().extension() == ".gif") Found.push_back(Entry.path());
        std::sort(Found.begin(), Found.end());
        Files.insert(Files.end(), Found.begin(), Found.end());
    }
    return Files;
}
