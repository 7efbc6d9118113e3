// Loading, freeing and saving images made of many tiny items: empty comment extensions before
// one empty frame, and 1 x 1 frames on the global table. The files are built in code. Freeing
// and saving are timed on their own and at several counts, so that a cost growing faster than
// the item count shows.
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

enum TItemKind { ikComments, ikFrames };

// A 1 x 1 screen with a two-colour global table, Count items, the trailer.
Bytes ManyItems(TItemKind Kind, int Count) {
    Bytes D = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    // One pixel of index 0 at minimum code size 2: clear (4), 0, end (5) in 3-bit codes.
    const Bytes Frame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    const Bytes Comment = {0x21, 0xFE, 0};
    const Bytes& Item = Kind == ikFrames ? Frame : Comment;
    for (int i = 0; i < Count; ++i)
        D.insert(D.end(), Item.begin(), Item.end());
    D.push_back(0x3B);
    return D;
}

std::unique_ptr<TGIFImage> Load(const Bytes& Data) {
    auto Image = std::make_unique<TGIFImage>();
    TMemoryStream Stream(Data);
    Image->LoadFromStream(Stream);
    return Image;
}

int ItemsOf(TGIFImage& Image) {
    int Items = Image.FrameCount();
    for (int i = 0; i < Image.FrameCount(); ++i)
        Items += Image.FrameAt(i)->ExtensionList->ItemCount();
    return Items;
}

// Args: item kind, item count.
void BM_FreeImage(benchmark::State& State) {
    const Bytes Data = ManyItems(TItemKind(State.range(0)), int(State.range(1)));
    for (auto _ : State) {
        State.PauseTiming();
        std::unique_ptr<TGIFImage> Image = Load(Data);
        if (ItemsOf(*Image) < State.range(1)) State.SkipWithError("items missing after loading");
        State.ResumeTiming();
        Image.reset();
    }
    State.counters["items"] = double(State.range(1));
}
BENCHMARK(BM_FreeImage)
    ->ArgNames({"frames", "items"})
    ->ArgsProduct({{ikComments, ikFrames}, {25000, 100000}})
    ->Unit(benchmark::kMillisecond);

void BM_LoadAndFreeImage(benchmark::State& State) {
    const Bytes Data = ManyItems(TItemKind(State.range(0)), int(State.range(1)));
    for (auto _ : State)
        Load(Data).reset();
    State.counters["items"] = double(State.range(1));
}
BENCHMARK(BM_LoadAndFreeImage)
    ->ArgNames({"frames", "items"})
    ->ArgsProduct({{ikComments, ikFrames}, {100000}})
    ->Unit(benchmark::kMillisecond);

// Args: frame count. Frames without a table of their own are written at the image's depth,
// which weighs every frame's table.
void BM_SaveImage(benchmark::State& State) {
    const std::unique_ptr<TGIFImage> Image = Load(ManyItems(ikFrames, int(State.range(0))));
    if (Image->FrameCount() < State.range(0)) State.SkipWithError("frames missing after loading");
    TMemoryStream Stream;
    for (auto _ : State) {
        Stream.Clear();
        Image->SaveToStream(Stream);
        benchmark::DoNotOptimize(Stream.Memory());
    }
    State.counters["frames"] = double(State.range(0));
    State.counters["frames/s"] =
        benchmark::Counter(double(State.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveImage)
    ->ArgName("frames")
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
