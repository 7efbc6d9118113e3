#include "gif/frames/TColorLookup.h"

TColorLookup::TColorLookup(const HPALETTE&) {}

TSlowColorLookup::TSlowColorLookup(const HPALETTE& Palette)
    : TColorLookup(Palette), MatchPalette(Palette) {
    ColorCount = PaletteEntryCount(Palette);
    if (ColorCount > 256) ColorCount = 256;
    if (ColorCount <= 0) return;
    EntryCopy = std::make_unique<TPaletteEntry[]>(size_t(ColorCount));
    ColorCount = GetPaletteEntries(Palette, 0, ColorCount, EntryCopy.get());
}

TSlowColorLookup::~TSlowColorLookup() = default;

uint8_t TSlowColorLookup::MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                     uint8_t& OutGreen, uint8_t& OutBlue) const {
    uint32_t Index = GetNearestPaletteIndex(MatchPalette, RGB(Red, Green, Blue));
    // The copy is read only within what was read into it.
    if (EntryCopy && int64_t(Index % 256) < ColorCount) {
        const TPaletteEntry& Entry = EntryCopy[Index % 256];
        OutRed = Entry.peRed;
        OutGreen = Entry.peGreen;
        OutBlue = Entry.peBlue;
    }
    return uint8_t(Index);
}

TNetscapeColorLookup::TNetscapeColorLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 216;
}

TGrayScaleLookup::TGrayScaleLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 256;
}

TMonochromeLookup::TMonochromeLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 2;
}
