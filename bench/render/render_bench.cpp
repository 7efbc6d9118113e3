// Rendering a full-HD frame (bitmap and transparency mask) and drawing it on a canvas, 1:1 and
// stretched, opaque and through the mask. Frames are made in code: a noisy 256-colour picture
// in which about one pixel in eight, in runs, has the transparent index.
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int FrameWidth = 1920;
constexpr int FrameHeight = 1080;
constexpr uint8_t TransparentIndex = 0;

// Appends a noisy full-HD frame with a transparent index to Image.
TGIFSubImage* AddNoisyFrame(TGIFImage& Image) {
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(0, 0, FrameWidth, FrameHeight);
    for (int i = 0; i < 256; ++i)
        Frame->ColorTable->AppendColor(RGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
    std::mt19937 Random(42);
    uint8_t* P = Frame->PixelData.get();
    for (int i = 0; i < Frame->PixelDataSize;) {
        int Run = int(Random() % 64) + 1;
        bool Transparent = Random() % 8 == 0;
        for (; Run > 0 && i < Frame->PixelDataSize; --Run, ++i)
            P[i] = Transparent ? TransparentIndex : uint8_t(Random() % 255 + 1);
    }
    auto* Control = new TGIFGraphicControlExtension(Frame);
    Frame->ExtensionList->Append(Control);
    Control->ControlBlock.TransparentIndex = TransparentIndex;
    Control->SetHasTransparency(true);
    return Frame;
}

struct Scene {
    TGIFImage Image;
    TGIFSubImage* Frame = AddNoisyFrame(Image);
};

void SetPixelCounters(benchmark::State& State, int64_t PixelsPerIteration) {
    State.counters["Mpixps"] = benchmark::Counter(
        double(PixelsPerIteration) * State.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_RenderFrameWithMask(benchmark::State& State) {
    Scene S;
    for (auto _ : State) {
        S.Frame->DiscardRenderedBitmap();
        S.Frame->DiscardMask();
        benchmark::DoNotOptimize(S.Frame->RenderBitmap());
    }
    if (!S.Frame->MaskAvailable()) State.SkipWithError("no mask was made");
    SetPixelCounters(State, int64_t(FrameWidth) * FrameHeight);
}
BENCHMARK(BM_RenderFrameWithMask)->Unit(benchmark::kMillisecond);

// Args: destination pixel format, masked, destination width and height.
void BM_DrawFrame(benchmark::State& State) {
    Scene S;
    S.Frame->MaskAvailable(); // rendered once, outside the timing
    TBitmap Target;
    Target.SetPixelFormat(TPixelFormat(State.range(0)));
    Target.SetSize(int(State.range(2)), int(State.range(3)));
    bool Masked = State.range(1) != 0;
    TRect Area{0, 0, Target.Width(), Target.Height()};
    for (auto _ : State)
        S.Frame->PaintFrame(Target.Canvas(), Area, Masked, false);
    SetPixelCounters(State, int64_t(Target.Width()) * Target.Height());
}
BENCHMARK(BM_DrawFrame)
    ->ArgNames({"format", "masked", "w", "h"})
    ->Args({pfDevice, 1, FrameWidth, FrameHeight})
    ->Args({pfDevice, 0, FrameWidth, FrameHeight})
    ->Args({pf24bit, 1, FrameWidth, FrameHeight})
    ->Args({pf8bit, 1, FrameWidth, FrameHeight})
    ->Args({pfDevice, 1, 1280, 720})
    ->Args({pfDevice, 1, 2560, 1440})
    ->Unit(benchmark::kMillisecond);

// Playing an animation: the main thread's share per frame (composition through the painter's
// buffers and the copy to the target). Eight full-HD transparent frames whose disposals cycle
// through keep, restore-to-background and restore-to-previous; a synchronous painter plays them
// once per iteration with a manual clock, so no delay is waited for. Frames are rendered before
// the timing. Arg: 1 = paint options with composition buffers, 0 = without (frames drawn
// straight onto the target).
void BM_PlayAnimation(benchmark::State& State) {
    constexpr int Frames = 8;
    Scene S;
    for (int i = 1; i < Frames; ++i)
        AddNoisyFrame(S.Image);
    const bool Buffered = State.range(0) != 0;
    const TFrameDisposal Cycle[] = {fdKeep, fdRestoreBackground, fdRestorePrevious};
    for (int i = 0; i < Frames; ++i) {
        TGIFSubImage* Frame = S.Image.FrameAt(i);
        Frame->ControlExtension->SetDisposalMethod(Buffered ? Cycle[i % 3] : fdKeep);
        Frame->MaskAvailable();
    }
    TBitmap Target;
    Target.SetSize(FrameWidth, FrameHeight);
    TManualClock Manual;
    TClock* Previous = SetClock(&Manual);
    TPaintOptions Options{poAnimateFrames, poUseTransparency};
    if (Buffered) Options.Include(poClearOnRepeat);
    for (auto _ : State)
        S.Image.LaunchPainter(nullptr, Target.Canvas(), {0, 0, FrameWidth, FrameHeight}, Options);
    SetClock(Previous);
    State.counters["frames_per_s"] =
        benchmark::Counter(Frames, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlayAnimation)->ArgName("buffered")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
