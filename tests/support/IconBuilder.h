// Builds icon files (.ico) in code for the icon loader and import tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

using IconBytes = std::vector<uint8_t>;

// One image of an icon file: a bitmap information header, the colour table (Palette as
// 0xRRGGBB, indexed depths only), the colour rows and the AND mask rows, all bottom-up.
// Pixel answers an index for indexed depths and 0xAARRGGBB otherwise (alpha only counts at
// 32 bits); Transparent answers the AND mask bit. WithMask false leaves the AND rows out.
struct IconImageLayout {
    int Width = 0;
    int Height = 0;
    int Bits = 8;
    std::vector<uint32_t> Palette;
    std::function<uint32_t(int X, int Y)> Pixel;
    std::function<bool(int X, int Y)> Transparent = [](int, int) { return false; };
    bool WithMask = true;
};

IconBytes IconImage(const IconImageLayout& Layout);

// The directory (reserved 0, type 1, count) and one entry per image, then the images.
IconBytes IconFile(const std::vector<IconBytes>& Images);

// Offsets of fields, for tests that spoil one.
inline constexpr size_t IconDirectorySize = 6;
inline constexpr size_t IconEntrySize = 16;
