// Reducing a 1920x1080 24-bit photo (photo.png from bench/make-inputs.sh) to 256 quantized
// colours with Floyd-Steinberg dithering:
//  - in this process: ReduceToPalette as a whole (the octree and the refined quantizer), and
//    the octree's two halves (the quantized palette; mapping the pixels onto a given palette
//    through the lookup and the dither engine);
//  - as commands, the same work each (reading the PNG, reducing, writing the GIF, starting the
//    process): `gifimage convert photo.png out.gif --reduction quantize --bits 8 --dither
//    floydsteinberg` against ImageMagick's `convert photo.png -colors 256 -dither FloydSteinberg
//    out.gif`. A command's time is the CPU time it used (all its threads), which other work on a
//    busy machine disturbs far less than the wall-clock time, reported beside it as wall_ms.
// Each command's picture is compared with the source (PSNR over all red, green and blue samples).
// Usage: reduction_bench [PHOTO.png] [--benchmark_... options]
#include "gif/GIFImage.h"
#include "tools/gifimage/Png.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int QuantizeBits = 8;

fs::path GPhoto;
fs::path GOutFolder;

TBitmap& SourcePicture() {
    static std::unique_ptr<TBitmap> Picture = ReadPngFile(GPhoto.string()).Bitmap;
    return *Picture;
}

// What one command run took.
struct TRun {
    bool Ok = false;
    double CpuSeconds = 0;
    double WallSeconds = 0;
};

// Runs Arguments (the program looked up in PATH) with its standard output discarded.
TRun RunCommand(const std::vector<std::string>& Arguments) {
    std::vector<char*> Argv;
    for (const std::string& Argument : Arguments)
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    const auto Start = std::chrono::steady_clock::now();
    pid_t Child = 0;
    const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    TRun Run;
    if (Spawned != 0) return Run;
    int Status = 0;
    rusage Usage{};
    if (wait4(Child, &Status, 0, &Usage) != Child) return Run;
    Run.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    auto Seconds = [](const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; };
    Run.CpuSeconds = Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
    Run.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    return Run;
}

// PSNR of a GIF's first screen against the source, in dB; NaN when it cannot be compared.
double PicturePsnrOf(const fs::path& Gif) {
    TBitmap& Source = SourcePicture();
    TGIFImage Image;
    Image.LoadFromFile(Gif.string());
    TGIFComposer Composer(Image, clBlack);
    if (!Composer.Next()) return NAN;
    TBitmap& Screen = Composer.Picture();
    if (Screen.Width() != Source.Width() || Screen.Height() != Source.Height()) return NAN;
    double SquaredErrors = 0;
    for (int Row = 0; Row < Source.Height(); ++Row) {
        const uint8_t* A = Source.ScanLine(Row);
        const uint8_t* B = Screen.ScanLine(Row);
        for (int i = 0; i < 3 * Source.Width(); ++i) {
            const double D = double(A[i]) - double(B[i]);
            SquaredErrors += D * D;
        }
    }
    const double Mean = SquaredErrors / (3.0 * Source.Width() * Source.Height());
    return Mean == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / Mean);
}

double Median(std::vector<double> Values) {
    if (Values.empty()) return NAN;
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Medians and picture quality of a command, for the summary after the run.
struct TPeer {
    const char* Name;
    double CpuMs = NAN;
    double WallMs = NAN;
    double Psnr = NAN;
};

TPeer GOurs{"gifimage convert"};
TPeer GImageMagick{"ImageMagick convert"};

void SetPixelCounters(benchmark::State& State) {
    const double Pixels = double(SourcePicture().Width()) * SourcePicture().Height();
    State.counters["Mpixps"] =
        benchmark::Counter(Pixels * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------------------------
// In this process. The source is 24-bit already, so the reduction leaves it as it is.

void BM_ReduceToPalette(benchmark::State& State) {
    TBitmap& Source = SourcePicture();
    for (auto _ : State)
        benchmark::DoNotOptimize(
            ReduceToPalette(&Source, rdQuantize, dkFloydSteinberg, QuantizeBits));
    SetPixelCounters(State);
}
BENCHMARK(BM_ReduceToPalette)->Unit(benchmark::kMillisecond);

// The median cut refined by k-means, palette and mapping, with the same dithering.
void BM_ReduceToRefinedPalette(benchmark::State& State) {
    TBitmap& Source = SourcePicture();
    for (auto _ : State)
        benchmark::DoNotOptimize(
            ReduceToPalette(&Source, rdRefinedQuantize, dkFloydSteinberg, QuantizeBits));
    SetPixelCounters(State);
}
BENCHMARK(BM_ReduceToRefinedPalette)->Unit(benchmark::kMillisecond);

// The same without dithering, as gifimage convert reduces a photo by default.
void BM_ReduceToRefinedPaletteNearest(benchmark::State& State) {
    TBitmap& Source = SourcePicture();
    for (auto _ : State)
        benchmark::DoNotOptimize(
            ReduceToPalette(&Source, rdRefinedQuantize, dkNearest, QuantizeBits));
    SetPixelCounters(State);
}
BENCHMARK(BM_ReduceToRefinedPaletteNearest)->Unit(benchmark::kMillisecond);

void BM_QuantizedPalette(benchmark::State& State) {
    TBitmap& Source = SourcePicture();
    for (auto _ : State) {
        HPALETTE Palette = QuantizedPaletteOfBitmap(&Source, 1 << QuantizeBits, 8, false);
        benchmark::DoNotOptimize(Palette);
        DeleteObject(Palette);
    }
    SetPixelCounters(State);
}
BENCHMARK(BM_QuantizedPalette)->Unit(benchmark::kMillisecond);

// The lookup's box lists and remembered answers start empty in every iteration, as in a
// reduction.
void BM_DitherOntoQuantizedPalette(benchmark::State& State) {
    TBitmap& Source = SourcePicture();
    HPALETTE Palette = QuantizedPaletteOfBitmap(&Source, 1 << QuantizeBits, 8, false);
    for (auto _ : State)
        benchmark::DoNotOptimize(
            ReduceToPalette(&Source, rdCustomPalette, dkFloydSteinberg, QuantizeBits, Palette));
    SetPixelCounters(State);
}
BENCHMARK(BM_DitherOntoQuantizedPalette)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The two commands

void RunPeer(benchmark::State& State, TPeer& Peer, const std::vector<std::string>& Command,
             const fs::path& Out) {
    std::vector<double> Cpu, Wall;
    for (auto _ : State) {
        const TRun Run = RunCommand(Command);
        if (!Run.Ok) {
            State.SkipWithError((Command[0] + " failed or is not installed").c_str());
            return;
        }
        State.SetIterationTime(Run.CpuSeconds);
        Cpu.push_back(Run.CpuSeconds * 1e3);
        Wall.push_back(Run.WallSeconds * 1e3);
    }
    Peer.CpuMs = Median(Cpu);
    Peer.WallMs = Median(Wall);
    Peer.Psnr = PicturePsnrOf(Out);
    State.counters["wall_ms"] = Peer.WallMs;
    State.counters["PSNR_dB"] = Peer.Psnr;
    SetPixelCounters(State);
}

void BM_GifimageConvert(benchmark::State& State) {
    const fs::path Out = GOutFolder / "gifimage.gif";
    RunPeer(State, GOurs,
            {GIFIMAGE_TOOL, "convert", GPhoto.string(), Out.string(), "--reduction", "quantize",
             "--bits", std::to_string(QuantizeBits), "--dither", "floydsteinberg"},
            Out);
}
BENCHMARK(BM_GifimageConvert)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_ImageMagickConvert(benchmark::State& State) {
    const fs::path Out = GOutFolder / "imagemagick.gif";
    RunPeer(
        State, GImageMagick,
        {"convert", GPhoto.string(), "-colors", "256", "-dither", "FloydSteinberg", Out.string()},
        Out);
}
BENCHMARK(BM_ImageMagickConvert)->UseManualTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void PrintSummary() {
    std::printf("\n%-22s %10s %10s %9s\n", "command", "CPU ms", "wall ms", "PSNR dB");
    for (const TPeer* Peer : {&GOurs, &GImageMagick})
        std::printf("%-22s %10.1f %10.1f %9.2f\n", Peer->Name, Peer->CpuMs, Peer->WallMs,
                    Peer->Psnr);
    if (std::isfinite(GOurs.CpuMs) && std::isfinite(GImageMagick.CpuMs))
        std::printf("gifimage convert takes %.2f times less CPU time than ImageMagick's\n",
                    GImageMagick.CpuMs / GOurs.CpuMs);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    GPhoto = argc > 1 ? fs::path(argv[1]) : fs::path(GIFIMAGE_BENCH_INPUTS) / "photo.png";
    if (!fs::exists(GPhoto)) {
        std::fprintf(stderr, "%s is missing: run bench/make-inputs.sh first\n",
                     GPhoto.string().c_str());
        return 1;
    }
    GOutFolder = fs::temp_directory_path() / ("reduction_bench." + std::to_string(getpid()));
    fs::create_directories(GOutFolder);
    std::printf("%s: %d x %d\n", GPhoto.string().c_str(), SourcePicture().Width(),
                SourcePicture().Height());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    fs::remove_all(GOutFolder);
    return 0;
}
