// The nearest-colour search of the palette API, the pixel transfer and the component's colour
// lookups, so that all of them answer the same entry for a colour.
#pragma once

#include <climits>
#include <cstdint>

// The position of the nearest of Count colours to (Red, Green, Blue) by squared RGB distance,
// the first of them on ties; 0 when Count is 0. ColorAt(i) answers colour i as 0xRRGGBB, its
// top byte ignored, so that callers can keep their own layout of entries.
template <class TColorAt>
inline int NearestColorIndex(int Count, int Red, int Green, int Blue, TColorAt ColorAt) {
    int Best = 0;
    int BestDistance = INT_MAX;
    for (int i = 0; i < Count; ++i) {
        const uint32_t Color = ColorAt(i);
        const int dR = int(Color >> 16 & 255) - Red, dG = int(Color >> 8 & 255) - Green,
                  dB = int(Color & 255) - Blue;
        const int Distance = dR * dR + dG * dG + dB * dB;
        if (Distance < BestDistance) {
            BestDistance = Distance;
            Best = i;
            if (Distance == 0) break; // a later exact match would lose the tie
        }
    }
    return Best;
}
