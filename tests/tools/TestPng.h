// PNGs made and read by the tests themselves through libspng, in every colour type the tool
// must read.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testpng {

using TRgba = std::array<uint8_t, 4>;

struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<TRgba> Pixels; // rows from the top
    const TRgba& At(int X, int Y) const { return Pixels[size_t(Y * Width + X)]; }
};

enum class TKind { Rgb8, Rgba8, Gray8, Gray16, GrayKey8, Rgb16, Palette, PaletteAlpha };

std::string KindName(TKind Kind);
// Grey kinds take the red channel; kinds without alpha drop it (GrayKey8 marks grey 0 with
// tRNS as transparent; Palette and PaletteAlpha list the distinct colours).
Bytes Encode(const TPicture& Picture, TKind Kind);
TPicture Decode(const Bytes& Png); // RGBA, 8 bits, tRNS applied

} // namespace testpng
