/*
 * Builds palettes by filling a TLogPalette in index order and handing it to CreatePalette. The
 * grey builders set PC_NOCOLLAPSE, which asks for an entry of its own instead of a match with an
 * existing system colour; the others pass flags 0. Only the default palette is kept between calls.
 */
#include "gif/reduction/FixedPalettes.h"

namespace {

HPALETTE GreyPalette(std::initializer_list<uint8_t> Levels) {
    TLogPalette Palette;
    for (uint8_t Level : Levels)
        Palette.palPalEntry.push_back({Level, Level, Level, PC_NOCOLLAPSE});
    return CreatePalette(Palette);
}

// The static colours that a palette display reserves: ten at the start, ten at the end.
constexpr TPaletteEntry StaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

} // namespace

HPALETTE WebCubePalette() {
    TLogPalette Palette;
    Palette.palPalEntry.reserve(216);
    // Blue must stay the innermost loop, since the push order fixes the index: r=1, g=2, b=3 lands
    // at 51 as (51, 102, 153). The largest level, 51 * 5 = 255, still fits a byte.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                Palette.palPalEntry.push_back(
                    {uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b), 0});
    return CreatePalette(Palette);
}

HPALETTE Gray256Palette() {
    TLogPalette Palette;
    Palette.palPalEntry.reserve(256);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int i = 0; i < 256; ++i)
        Palette.palPalEntry.push_back({uint8_t(i), uint8_t(i), uint8_t(i), PC_NOCOLLAPSE});
    return CreatePalette(Palette);
}

HPALETTE BlackWhitePalette() {
    return GreyPalette({0, 255});
}

HPALETTE Gray4Palette() {
    return GreyPalette({0, 128, 192, 255});
}

HPALETTE DefaultPalette() {
    // The lambda runs once, on the first call, and concurrent first callers wait for it.
    static const HPALETTE Stock = [] {
        TLogPalette Palette;
        Palette.palPalEntry.assign(std::begin(StaticColors), std::end(StaticColors));
        return CreatePalette(Palette);
    }();
    return Stock;
}
