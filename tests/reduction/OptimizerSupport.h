// Frames made in code for the optimizer tests, and what an image shows when played once.
#pragma once

#include "tests/support/FrameFixture.h"

#include <gtest/gtest.h>

#include <vector>

// A frame to add: Colors empty means the frame uses the global table.
struct FrameLayout {
    int Left, Top, Width, Height;
    Bytes Pixels;
    std::vector<uint32_t> Colors; // 0xRRGGBB
    int Transparent = -1;
    int Delay = -1; // -1: no control extension unless transparency or disposal need one
    TFrameDisposal Disposal = fdUnspecified;
};

TGIFSubImage* AddFrame(TGIFImage& Image, const FrameLayout& Layout);
void SetGlobalColors(TGIFImage& Image, const std::vector<uint32_t>& Colors);
// A grey ramp of Count entries (index i is i, i, i), so that every entry differs.
std::vector<uint32_t> GreyRamp(int Count);

// A new image holding what Image holds, through a save and a load.
std::unique_ptr<TGIFImage> CopyOf(TGIFImage& Image);

// One picture of a pass and the painter's clock when it appeared, in milliseconds.
struct Shot {
    std::vector<uint32_t> Pixels;
    uint32_t Time;
    friend bool operator==(const Shot&, const Shot&) = default;
};
std::ostream& operator<<(std::ostream& S, const Shot& Shot);

// Plays one pass of Image with the default paint options onto a screen filled with Backdrop,
// on a manual clock; consecutive equal pictures count as one.
std::vector<Shot> Timeline(TGIFImage& Image, uint32_t Backdrop = 0x102030);

// Expects that optimizing a copy of Image with Steps keeps the pictures and their times, and
// answers the optimized copy.
std::unique_ptr<TGIFImage> ExpectSamePictures(TGIFImage& Image, TOptimizeSteps Steps);
