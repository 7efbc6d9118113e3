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

const TOptimizeSteps StepSets[] = {AllOptimizeSteps,      StoreOptimizeSteps, {osCropUnchanged},
                                   {osLocalTransparency}, {osMergeFrames},    {osOnePalette}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    MaxImagePixels = MaxScreenPixels;
    TGIFImage Image;
    if (!LoadQuietly(Image, Data, Size)) return 0;
    if (Image.GetEmpty() || Image.FrameCount() > MaxFrames ||
        int64_t(Image.GetWidth()) * Image.GetHeight() > MaxScreenPixels)
        return 0;
    // A frame keeps the introducer byte it was read with, and saving writes it back: after a
    // damaged extension that may be another byte, and the written file then ends before that
    // frame. That is the loader's and the writer's matter, not the optimizer's.
    for (int i = 0; i < Image.FrameCount(); ++i)
        Image.FrameAt(i)->Descriptor.Introducer = bsImageIntroducer;
    // What cannot be written, loaded, written again or played in the first place is not the
    // optimizer's (frames that are all empty, for one, are written as a file without frames).
    try {
        ComposedTimeline(*ReloadedCopy(*ReloadedCopy(Image)), clWhite);
    } catch (const Exception&) {
        return 0;
    }
    for (TOptimizeSteps Steps : StepSets) {
        const std::string Difference = OptimizedDifference(Image, Steps);
        if (!Difference.empty()) {
            std::fprintf(stderr, "optimized image differs: %s\n", Difference.c_str());
            std::abort();
        }
    }
    return 0;
}
