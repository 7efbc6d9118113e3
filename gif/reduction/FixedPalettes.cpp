#include "gif/reduction/FixedPalettes.h"

HPALETTE WebCubePalette() {
    TLogPalette Palette;
    Palette.palPalEntry.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                Palette.palPalEntry.push_back(
                    {uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b), 0});
    return CreatePalette(Palette);
}
