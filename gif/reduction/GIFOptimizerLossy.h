// The optimizer's lossy steps: pixels near enough to the picture beneath become transparent,
// and pixels move onto colours near enough that continue strings the LZW encoder holds.
#pragma once

#include "gif/document/TGIFImage.h"

#include <cstdint>
#include <functional>

// Colour error in quarters of an 8-bit step, as the weighted distance
// sqrt((2 dR^2 + 4 dG^2 + 3 dB^2) / 9): green counts most, red least, as people see them; an
// error of e in every channel measures e. It is a norm, so the errors of two steps add up to
// at most their sum.
// Whether two colours, red, green and blue bytes, lie within Bound of each other.
inline bool WithinLossyBound(const uint8_t* RGB1, const uint8_t* RGB2, int Bound) {
    const int R = RGB1[0] - RGB2[0], G = RGB1[1] - RGB2[1], B = RGB1[2] - RGB2[2];
    return 16 * int64_t(2 * R * R + 4 * G * G + 3 * B * B) <= 9 * int64_t(Bound) * Bound;
}
// The largest error level Level allows every pixel of every picture shown, in quarter steps;
// 0 at level 0.
int LossyBound(int Level);

// The share of LossyBound(Level) each step takes when both run; the rest is the other's.
int LossyUnchangedBound(int Level, bool StringsToo);

// Pixels whose colour lies within Bound of what the frame is drawn onto, on two backdrops,
// become transparent where the lossless steps after may crop them away (outside the box of
// the pixels the frame must draw); inside it, only pixels that repeat it exactly.
void HideNearlyUnchanged(TGIFImage& Image, int Bound, const std::function<void()>& FrameDone);
// Pixels move, by at most Bound from what the image showed before, onto colours (or the
// transparent index) that let the LZW encoder's strings grow longer.
void LengthenStrings(TGIFImage& Image, int Bound, const std::function<void()>& FrameDone);
