// Dithered rendering of a full-HD frame to the colour cube (bitmap, with and without a
// transparency mask), and each dither engine alone on full-HD rows of 24-bit pixels. Frames are
// made in code: a smooth 256-colour ramp with noise, so that errors are seldom zero.
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int FrameWidth = 1920;
constexpr int FrameHeight = 1080;
constexpr uint8_t TransparentIndex = 0;

struct Scene {
    TGIFImage Image;
    TGIFSubImage* Frame;

    explicit Scene(bool Transparent) {
        Image.PaintOptions.Include(poDitherEnabled);
        Image.PaintOptions.Exclude(poDitherOnPaletteDisplay);
        Frame = new TGIFSubImage(&Image);
        Image.AddFrame(Frame);
        Frame->UpdateBounds(0, 0, FrameWidth, FrameHeight);
        for (int i = 0; i < 256; ++i)
            Frame->ColorTable->AppendColor(
                RGB(uint8_t(i), uint8_t((i * 3) / 4 + 20), uint8_t(255 - i)));
        std::mt19937 Random(42);
        uint8_t* P = Frame->PixelData.get();
        for (int Y = 0; Y < FrameHeight; ++Y)
            for (int X = 0; X < FrameWidth; ++X) {
                int V = (X * 255 / FrameWidth + int(Random() % 9)) & 0xFF;
                // About one pixel in eight, in runs, is transparent.
                bool Hole = Transparent && ((X / 32 + Y / 8) % 8 == 0);
                P[size_t(Y) * FrameWidth + X] = Hole ? TransparentIndex : uint8_t(V | 1);
            }
        if (!Transparent) return;
        auto* Control = new TGIFGraphicControlExtension(Frame);
        Frame->ExtensionList->Append(Control);
        Control->ControlBlock.TransparentIndex = TransparentIndex;
        Control->SetHasTransparency(true);
    }
};

void SetPixelCounters(benchmark::State& State, int64_t PixelsPerIteration) {
    State.counters["Mpixps"] = benchmark::Counter(
        double(PixelsPerIteration) * State.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Arg: whether the frame is transparent (the mask is then built in the same pass).
void BM_RenderDithered(benchmark::State& State) {
    Scene S(State.range(0) != 0);
    if (!S.Image.DitherWanted()) State.SkipWithError("the image does not want dithering");
    for (auto _ : State) {
        S.Frame->DiscardRenderedBitmap();
        S.Frame->DiscardMask();
        benchmark::DoNotOptimize(S.Frame->RenderBitmap());
    }
    if (State.range(0) != 0 && !S.Frame->MaskAvailable()) State.SkipWithError("no mask was made");
    SetPixelCounters(State, int64_t(FrameWidth) * FrameHeight);
}
BENCHMARK(BM_RenderDithered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::unique_ptr<TDitherEngine> MakeEngine(int Kind, const TColorLookup* Lookup) {
    switch (Kind) {
    case 0:
        return std::make_unique<TDitherEngine>(FrameWidth, Lookup);
    case 1:
        return std::make_unique<TFloydSteinbergDitherer>(FrameWidth, Lookup);
    case 2:
        return std::make_unique<TStuckiDitherer>(FrameWidth, Lookup);
    case 3:
        return std::make_unique<TSierraDitherer>(FrameWidth, Lookup);
    case 4:
        return std::make_unique<TJaJuNiDitherer>(FrameWidth, Lookup);
    case 5:
        return std::make_unique<TSteveArcheDitherer>(FrameWidth, Lookup);
    default:
        return std::make_unique<TBurkesDitherer>(FrameWidth, Lookup);
    }
}

// Arg: the engine, in the order of the dither kinds (nearest, Floyd-Steinberg, Stucki, Sierra,
// Jarvis-Judice-Ninke, Stevenson-Arce, Burkes); one full-HD picture per iteration on the cube.
void BM_DitherEngine(benchmark::State& State) {
    std::mt19937 Random(7);
    std::vector<uint8_t> Rows(size_t(FrameWidth) * 3 * 64);
    for (uint8_t& B : Rows)
        B = uint8_t(Random());
    std::vector<uint8_t> Indices(FrameWidth);
    TNetscapeColorLookup Lookup(nullptr);
    for (auto _ : State) {
        auto Engine = MakeEngine(int(State.range(0)), &Lookup);
        for (int Y = 0; Y < FrameHeight; ++Y) {
            Engine->DitherRow(Rows.data() + size_t(Y % 64) * FrameWidth * 3, nullptr,
                              Indices.data());
            Engine->AdvanceRow();
        }
        benchmark::DoNotOptimize(Indices.data());
    }
    SetPixelCounters(State, int64_t(FrameWidth) * FrameHeight);
}
BENCHMARK(BM_DitherEngine)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
