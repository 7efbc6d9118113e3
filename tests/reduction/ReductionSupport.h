// Pictures made in code for the reduction tests.
#pragma once

#include "gif/GIFImage.h"
#include "tests/support/TestBitmaps.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<TBitmap> UniformBitmap(int Width, int Height, uint32_t Color) {
    // Width is widened before the multiplication, so the pixel count is not computed in int.
    return TrueColorBitmap(Width, Height, std::vector<uint32_t>(size_t(Width) * Height, Color));
}

// The indices of an 8-bit bitmap, row by row.
inline std::vector<int> IndicesOf(TBitmap& Bitmap) {
    std::vector<int> Result;
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        // Reads one byte per pixel for Width pixels, so the bitmap must be 8 bits deep; padding at
        // the row end is left out.
        const uint8_t* Row = Bitmap.ScanLine(Y);
        Result.insert(Result.end(), Row, Row + Bitmap.Width());
    }
    return Result;
}

// Palette entries as 0xRRGGBB.
inline std::vector<uint32_t> ColorsOf(const HPALETTE& Palette) {
    std::vector<TPaletteEntry> Raw(256);
    // The return value limits the loop, so a short palette yields just its own entries.
    int Count = GetPaletteEntries(Palette, 0, 256, Raw.data());
    std::vector<uint32_t> Result;
    for (int i = 0; i < Count; ++i)
        Result.push_back(uint32_t(Raw[i].peRed) << 16 | uint32_t(Raw[i].peGreen) << 8 |
                         Raw[i].peBlue);
    return Result;
}

// An empty list gives a palette without entries, which the empty-palette test relies on.
inline HPALETTE PaletteOf(const std::vector<uint32_t>& Colors) {
    TLogPalette Log;
    for (uint32_t C : Colors)
        Log.palPalEntry.push_back({uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C), 0});
    return CreatePalette(Log);
}
