// Optimized size and time: gifimage optimize (all its steps) next to gifsicle -O1, gifsicle -O3
// and ImageMagick's convert IN -layers optimize OUT, each run as a program from file to file as
// a user runs it, and the component's load, OptimizeImage and save in memory on their own.
//
// Inputs: GIF files or folders of them, as arguments or in GIFIMAGE_BENCH_INPUTS (separated by
// ':'); by default the folder bench/make-inputs.sh fills with its 100-frame animation. Times
// are wall-clock (the work happens in child processes). Counters: bytes = output size,
// percent = output size in percent of the input's. A table of both follows the run, with
// whether each output shows the same pictures for the same time as the input, composed by
// TGIFComposer (checked once, after the timing).
//
// Animations made in code measure how the optimizer's cost grows, in memory only: N identical
// 100x100 frames (made_identical/N) and N frames of one pixel on a 4096x4096 screen, all kept
// (made_dots_keep/N) or each restored to the previous picture (made_dots_previous/N).
// Counter peak_MB is the process's peak resident memory during the runs; run one case alone
// (--benchmark_filter) for its own figure.
#include "bench/BenchInputs.h"
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TInput {
    fs::path Path;
    std::vector<uint8_t> Data;
    int Frames = 0;
    int Width = 0, Height = 0;
};

// A way to optimize a file: a command line with IN and OUT in it, or the library in memory.
struct TContender {
    std::string Name;                   // the benchmark's, for --benchmark_filter
    std::string Shown;                  // the table's
    std::vector<std::string> Arguments; // empty: the component in this process
};

// The figures of one contender on one input, for the table after the run.
struct TResult {
    int64_t Bytes = -1;
    double Milliseconds = 0;
    std::string Failure;
    bool SamePictures = false; // the output plays as the input does, by our composer
};
std::map<std::pair<std::string, std::string>, TResult> Results;

bool OnPath(const std::string& Program) {
    if (Program.find('/') != std::string::npos) return access(Program.c_str(), X_OK) == 0;
    const char* Path = std::getenv("PATH");
    std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
    for (size_t Start = 0; Start <= Folders.size();) {
        size_t End = Folders.find(':', Start);
        if (End == std::string::npos) End = Folders.size();
        const fs::path Candidate = fs::path(Folders.substr(Start, End - Start)) / Program;
        if (access(Candidate.c_str(), X_OK) == 0) return true;
        Start = End + 1;
    }
    return false;
}

// Runs Arguments with IN and OUT put in; its output goes to /dev/null. Answers the exit status.
int RunProgram(std::vector<std::string> Arguments, const std::string& In, const std::string& Out) {
    for (std::string& A : Arguments)
        A = A == "IN" ? In : A == "OUT" ? Out : A;
    std::vector<char*> Argv;
    for (std::string& A : Arguments)
        Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Child;
    const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) return -1;
    int Status = 0;
    if (waitpid(Child, &Status, 0) < 0) return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::vector<uint8_t> OptimizeInMemory(const TInput& Input) {
    TGIFImage Image;
    TMemoryStream In(Input.Data);
    Image.LoadFromStream(In);
    Image.OptimizeImage(AllOptimizeSteps, rdNone, dkNearest, 8); // as gifimage optimize
    TMemoryStream Out;
    Image.SaveToStream(Out);
    return Out.Bytes();
}

// One pass composed screen by screen; a screen that repeats the one before adds its time to it,
// so files that merge or drop frames that change nothing still compare equal.
struct TShown {
    std::vector<uint8_t> Rows;
    int Delay;
};

std::vector<TShown> Timeline(const std::vector<uint8_t>& Data) {
    TGIFImage Image;
    TMemoryStream Stream(Data);
    Image.LoadFromStream(Stream);
    TGIFComposer Composer(Image);
    std::vector<TShown> Shown;
    while (Composer.Next()) {
        TBitmap& Picture = Composer.Picture();
        std::vector<uint8_t> Rows;
        for (int Y = 0; Y < Picture.Height(); ++Y)
            Rows.insert(Rows.end(), Picture.ScanLine(Y), Picture.ScanLine(Y) + 3 * Picture.Width());
        if (!Shown.empty() && Shown.back().Rows == Rows)
            Shown.back().Delay += Composer.Delay();
        else
            Shown.push_back({std::move(Rows), Composer.Delay()});
    }
    return Shown;
}

bool SamePictures(const std::vector<uint8_t>& Original, const std::vector<uint8_t>& Optimized) {
    try {
        const std::vector<TShown> A = Timeline(Original), B = Timeline(Optimized);
        return A.size() == B.size() &&
               std::equal(A.begin(), A.end(), B.begin(), [](const TShown& X, const TShown& Y) {
                   return X.Delay == Y.Delay && X.Rows == Y.Rows;
               });
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<uint8_t> ReadFile(const std::string& Name) {
    TMemoryStream Stream;
    Stream.LoadFromFile(Name);
    return Stream.Bytes();
}

void Optimize(benchmark::State& State, const TInput& Input, const TContender& Contender) {
    TResult& Result = Results[{Input.Path.filename().string(), Contender.Name}];
    const std::string Out =
        (fs::temp_directory_path() /
         ("optimize-bench-" + std::to_string(getpid()) + "-" + Contender.Name + ".gif"))
            .string();
    double Total = 0;
    std::vector<uint8_t> Output;
    for (auto _ : State) {
        const auto Start = std::chrono::steady_clock::now();
        if (Contender.Arguments.empty()) {
            Output = OptimizeInMemory(Input);
            Result.Bytes = int64_t(Output.size());
        } else {
            const int Status = RunProgram(Contender.Arguments, Input.Path.string(), Out);
            if (Status != 0) {
                Result.Failure = "exit status " + std::to_string(Status);
                State.SkipWithError(("failed: " + Result.Failure).c_str());
                break;
            }
            Result.Bytes = int64_t(fs::file_size(Out));
        }
        Total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                     .count();
    }
    if (Result.Failure.empty() && State.iterations() > 0) {
        if (!Contender.Arguments.empty()) Output = ReadFile(Out);
        Result.SamePictures = SamePictures(Input.Data, Output); // not timed
    }
    fs::remove(Out);
    if (!Result.Failure.empty() || State.iterations() == 0) return;
    Result.Milliseconds = Total / double(State.iterations());
    State.counters["bytes"] = double(Result.Bytes);
    State.counters["percent"] = 100.0 * double(Result.Bytes) / double(Input.Data.size());
}

// ---------------------------------------------------------------------------------------------
// Animations made in code

void AddDot(TGIFImage& Image, int Left, int Top, int Width, int Height, uint8_t Index,
            TFrameDisposal Disposal) {
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(Left, Top, Width, Height);
    std::fill_n(Frame->PixelData.get(), size_t(Width) * size_t(Height), Index);
    auto* Control = new TGIFGraphicControlExtension(Frame);
    Frame->ExtensionList->Append(Control);
    Control->SetDelayHundredths(5);
    Control->SetDisposalMethod(Disposal);
}

std::vector<uint8_t> Saved(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

std::vector<uint8_t> IdenticalFrames(int Count) {
    TGIFImage Image;
    for (uint32_t C : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu})
        Image.GlobalTable()->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
    for (int i = 0; i < Count; ++i)
        AddDot(Image, 0, 0, 100, 100, 1, fdKeep);
    return Saved(Image);
}

// One-pixel frames scattered over a 4096x4096 screen, in turn of four colours.
std::vector<uint8_t> DotsOnLargeScreen(int Count, TFrameDisposal Disposal) {
    TGIFImage Image;
    for (uint32_t C : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu})
        Image.GlobalTable()->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
    Image.SetWidth(4096);
    Image.SetHeight(4096);
    for (int i = 0; i < Count; ++i)
        AddDot(Image, (i * 997) % 4096, (i * 2477) % 4096, 1, 1, uint8_t(i % 4), Disposal);
    return Saved(Image);
}

// The process's peak resident memory in MB since the last reset, which Linux allows through
// clear_refs; without it, since the process began.
void ResetPeakMemory() {
    if (FILE* Refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", Refs);
        std::fclose(Refs);
    }
}

double PeakMemoryMB() {
    if (FILE* Status = std::fopen("/proc/self/status", "r")) {
        char Line[256];
        long Kilobytes = -1;
        while (std::fgets(Line, sizeof Line, Status) != nullptr)
            if (std::sscanf(Line, "VmHWM: %ld kB", &Kilobytes) == 1) break;
        std::fclose(Status);
        if (Kilobytes >= 0) return double(Kilobytes) / 1024.0;
    }
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return double(Usage.ru_maxrss) / 1024.0;
}

void OptimizeMade(benchmark::State& State, const std::vector<uint8_t>& Data) {
    const TInput Input{{}, Data};
    ResetPeakMemory();
    for (auto _ : State)
        benchmark::DoNotOptimize(OptimizeInMemory(Input));
    State.counters["peak_MB"] = PeakMemoryMB();
    State.counters["bytes_in"] = double(Data.size());
}

// Named inputs; a list, as the registered benchmarks keep references to them until the end of
// main.
using TMadeInputs = std::list<std::pair<std::string, std::vector<uint8_t>>>;

void RegisterMadeAnimations(TMadeInputs& Made) {
    for (int Count : {250, 500, 1000})
        Made.emplace_back("made_identical/" + std::to_string(Count), IdenticalFrames(Count));
    for (int Count : {50, 100, 200}) {
        Made.emplace_back("made_dots_keep/" + std::to_string(Count),
                          DotsOnLargeScreen(Count, fdKeep));
        Made.emplace_back("made_dots_previous/" + std::to_string(Count),
                          DotsOnLargeScreen(Count, fdRestorePrevious));
    }
    for (const auto& [Name, Data] : Made)
        benchmark::RegisterBenchmark(Name.c_str(), OptimizeMade, std::cref(Data))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(1);
}

void PrintTable(const std::vector<std::unique_ptr<TInput>>& Inputs,
                const std::vector<TContender>& Contenders) {
    for (const auto& Input : Inputs) {
        const std::string Name = Input->Path.filename().string();
        std::printf("\n%s: %zu bytes, %d frames of %d x %d\n", Name.c_str(), Input->Data.size(),
                    Input->Frames, Input->Width, Input->Height);
        std::printf("%-36s %12s %9s %12s  %s\n", "optimizer", "bytes", "% of in", "ms per run",
                    "pictures");
        for (const TContender& C : Contenders) {
            auto Found = Results.find({Name, C.Name});
            if (Found == Results.end()) continue;
            const TResult& R = Found->second;
            if (R.Bytes < 0) {
                std::printf("%-36s %s\n", C.Shown.c_str(),
                            R.Failure.empty() ? "not run" : R.Failure.c_str());
                continue;
            }
            std::printf("%-36s %12lld %8.1f%% %12.0f  %s\n", C.Shown.c_str(), (long long)R.Bytes,
                        100.0 * double(R.Bytes) / double(Input->Data.size()), R.Milliseconds,
                        R.SamePictures ? "same" : "DIFFER");
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    std::vector<std::unique_ptr<TInput>> Inputs;
    for (const fs::path& Path : BenchInputFiles(argc, argv, GIFIMAGE_BENCH_INPUTS)) {
        try {
            auto Input = std::make_unique<TInput>();
            Input->Path = Path;
            TMemoryStream Stream;
            Stream.LoadFromFile(Path.string());
            Input->Data = Stream.Bytes();
            TGIFImage Image;
            Image.LoadFromStream(Stream);
            Input->Frames = Image.FrameCount();
            Input->Width = Image.GetWidth();
            Input->Height = Image.GetHeight();
            Inputs.push_back(std::move(Input));
        } catch (const std::exception& E) {
            std::fprintf(stderr, "skipped %s: %s\n", Path.c_str(), E.what());
        }
    }
    if (Inputs.empty())
        std::fprintf(stderr, "no input files (bench/make-inputs.sh makes them, or name GIF files "
                             "or folders): only the animations made in code run\n");

    const std::vector<TContender> Contenders = {
        {"gifimage_optimize", "gifimage optimize IN OUT", {GIFIMAGE_CLI, "optimize", "IN", "OUT"}},
        {"gifimage_in_memory", "(load, OptimizeImage, save in memory)", {}},
        {"gifsicle_O1", "gifsicle -O1 IN -o OUT", {"gifsicle", "-O1", "IN", "-o", "OUT"}},
        {"gifsicle_O3", "gifsicle -O3 IN -o OUT", {"gifsicle", "-O3", "IN", "-o", "OUT"}},
        {"imagemagick_layers_optimize",
         "convert IN -layers optimize OUT",
         {"convert", "IN", "-layers", "optimize", "OUT"}},
    };
    for (const TContender& C : Contenders)
        if (!C.Arguments.empty() && !OnPath(C.Arguments[0]))
            std::fprintf(stderr, "%s is not installed (scripts/install-deps.sh installs it)\n",
                         C.Arguments[0].c_str());
    // Registered benchmarks keep references: inputs and contenders live until the end of main.
    for (const auto& Input : Inputs)
        for (const TContender& C : Contenders) {
            if (!C.Arguments.empty() && !OnPath(C.Arguments[0])) continue;
            benchmark::RegisterBenchmark((Input->Path.filename().string() + "/" + C.Name).c_str(),
                                         Optimize, std::cref(*Input), std::cref(C))
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        }
    TMadeInputs Made;
    RegisterMadeAnimations(Made);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable(Inputs, Contenders);
    return 0;
}
