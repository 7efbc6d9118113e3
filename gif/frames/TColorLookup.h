// Colour lookups: which entry of a target palette stands for a colour, and what colour that
// entry really has, so that a dither engine can work out the error it made.
#pragma once

#include "platform/Graphics.h"

#include <cstdint>
#include <memory>

class TColorLookup : public TObject {
public:
    explicit TColorLookup(const HPALETTE& Palette);

    // Answers the entry's index; the outputs receive the entry's colour.
    virtual uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                               uint8_t& OutGreen, uint8_t& OutBlue) const = 0;

    int32_t ColorCount = 0; // 0: the lookup cannot answer at all
};

// Any palette, through the platform's nearest-entry search.
class TSlowColorLookup final : public TColorLookup {
public:
    explicit TSlowColorLookup(const HPALETTE& Palette);
    ~TSlowColorLookup() override;

    // Without entries to copy the outputs keep what the caller put in them.
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override;

    std::unique_ptr<TPaletteEntry[]> EntryCopy; // null when the palette has no entries
    HPALETTE MatchPalette;
};

// The 6x6x6 colour cube, computed. Levels are (value + 3) div 51 rather than the nearest level;
// the cube palettes of the component have always matched that way.
class TNetscapeColorLookup final : public TColorLookup {
public:
    explicit TNetscapeColorLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        int R = (Red + 3) / 51, G = (Green + 3) / 51, B = (Blue + 3) / 51;
        OutRed = uint8_t(51 * R);
        OutGreen = uint8_t(51 * G);
        OutBlue = uint8_t(51 * B);
        return uint8_t(36 * R + 6 * G + B);
    }
};

// 256 greys, entry i being (i, i, i).
class TGrayScaleLookup final : public TColorLookup {
public:
    explicit TGrayScaleLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        uint8_t V = uint8_t((77 * Red + 150 * Green + 29 * Blue) >> 8);
        OutRed = OutGreen = OutBlue = V;
        return V;
    }
};

// Black (0) and white (1); the luminance midpoint itself is black.
class TMonochromeLookup final : public TColorLookup {
public:
    explicit TMonochromeLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        bool White = 77 * Red + 150 * Green + 29 * Blue > 0x7F00;
        OutRed = OutGreen = OutBlue = White ? 255 : 0;
        return White ? 1 : 0;
    }
};
