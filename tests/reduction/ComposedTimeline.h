// What one pass of an animation shows, composed with TGIFComposer: the pictures in order, each
// with the time it stays. The differential test of the optimizer and its fuzz target compare
// an image with its optimized copy through it.
#pragma once

#include "gif/GIFImage.h"

#include <string>
#include <vector>

struct TShownPicture {
    std::vector<uint8_t> Pixels; // the logical screen's 24-bit rows, without padding
    int Delay;                   // hundredths, as the painter counts them
    int Frame;                   // the frame that first showed it
};

using TComposedTimeline = std::vector<TShownPicture>;

// The longest time one picture may count: the optimizer adds the delays of the frames it
// removes to the frame before, saturating at the largest delay a file can hold.
inline constexpr int LongestShownDelay = 65535;

// One pass of Image onto a screen first filled with Backdrop; consecutive equal pictures are
// merged into one, their delays added (up to LongestShownDelay). An image of one frame is not
// animated: its one picture is the frame as Draw paints it; without frames, the backdrop.
TComposedTimeline ComposedTimeline(TGIFImage& Image, TColor Backdrop);

// Empty when the two timelines are equal, else a description of the first difference.
std::string TimelineDifference(const TComposedTimeline& Expected, const TComposedTimeline& Actual,
                               int ScreenWidth);

// A new image holding what Image holds, through a save and a load in memory.
std::unique_ptr<TGIFImage> ReloadedCopy(TGIFImage& Image);

// Saves Image, loads the bytes twice, optimizes one copy with Steps, saves and reloads it, and
// compares the two timelines on two backdrops. Empty when they agree, else the difference (also
// when optimizing or writing the optimized copy raised).
// The screens must also have the same size.
std::string OptimizedDifference(TGIFImage& Image, TOptimizeSteps Steps);
