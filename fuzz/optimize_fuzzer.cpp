// Loads arbitrary bytes as a GIF and, for small animations, optimizes them: the optimized file,
// saved and loaded again, must show the same pictures for the same time as the original.
#include "fuzz/FuzzLoad.h"
#include "tests/reduction/ComposedTimeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Small enough that composing every frame twice per step set stays fast.
constexpr int MaxScreenPixels = 64 * 64;
constexpr int MaxFrames = 12;

const TOptimizeSteps StepSets[] = {AllOptimizeSteps, StoreOptimizeSteps, {osCropUnchanged}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    MaxImagePixels = MaxScreenPixels;
    TGIFImage Image;
    if (!LoadQuietly(Image, Data, Size)) return 0;
    if (Image.GetEmpty() || Image.FrameCount() > MaxFrames ||
        int64_t(Image.GetWidth()) * Image.GetHeight() > MaxScreenPixels)
        return 0;
    // What cannot be written or played in the first place is not the optimizer's.
    try {
        ComposedTimeline(*ReloadedCopy(Image), clWhite);
    } catch (const Exception&) {
        return 0;
    }
    for (TOptimizeSteps Steps : StepSets) {
        std::string Difference;
        try {
            Difference = OptimizedDifference(Image, Steps);
        } catch (const Exception& E) {
            Difference = std::string("raised: ") + E.what();
        }
        if (!Difference.empty()) {
            std::fprintf(stderr, "optimized image differs: %s\n", Difference.c_str());
            std::abort();
        }
    }
    return 0;
}
