// The pixel engine under bitmaps and canvases: copying, stretching, masking, combining and
// filling rows of any storage format. Internal to the platform layer.
#pragma once

#include "platform/Bitmaps.h"
#include "platform/Types.h"

#include <array>
#include <cstdint>

// How the pixels of a row are stored.
enum class TPixelStore : uint8_t { Bits1, Bits4, Bits8, Rgb15, Rgb16, Rgb24, Rgb32 };

TPixelStore StoreOf(TPixelFormat Format);

// A view of pixel rows. Colours are 0x00RRGGBB throughout the engine.
struct TPixelSurface {
    TPixelStore Store = TPixelStore::Rgb32;
    int Width = 0;
    int Height = 0;
    int64_t Stride = 0;
    uint8_t* Bits = nullptr;                           // row 0 is the top row
    const std::array<uint32_t, 256>* Colors = nullptr; // indexed stores only
    int ColorCount = 0;                    // palette entries an indexed store may map colours to
    const void* PaletteIdentity = nullptr; // equal identities mean equal colour tables

    uint8_t* Row(int Y) const { return Bits + Y * Stride; }
    bool Indexed() const { return Store <= TPixelStore::Bits8; }
};

// How a source pixel is combined with the destination pixel.
enum class TRasterOp : uint8_t { SrcCopy, SrcInvert, SrcAnd, SrcPaint, NotSrcCopy };

struct TTransfer {
    TRect Dest;   // destination rectangle; the source rectangle is stretched onto it
    TRect Source; // source rectangle
    TRect Clip;   // only destination pixels inside it change
    TRasterOp Op = TRasterOp::SrcCopy;
    // Where the mask has a 1 bit the destination stays; the mask is read at the source
    // coordinates shifted so that MaskOrigin lies at the source rectangle's top-left corner.
    const TMonoBitmap* Mask = nullptr;
    TPoint MaskOrigin;
};

// Nearest-neighbour: each destination pixel takes the source pixel under its centre.
void TransferPixels(const TPixelSurface& Src, const TPixelSurface& Dst, const TTransfer& T);
void FillPixels(const TPixelSurface& Dst, const TRect& R, uint32_t Rgb);
uint32_t ReadPixel(const TPixelSurface& Surface, int X, int Y);
void WritePixel(const TPixelSurface& Surface, int X, int Y, uint32_t Rgb);
// The colours of one whole row.
void ReadRowColors(const TPixelSurface& Surface, int Y, uint32_t* Out);
// The highest index any pixel of an indexed surface holds (bits beyond the width are no
// pixels); 0 for the other stores.
uint32_t HighestIndex(const TPixelSurface& Surface);

// Colour conversions between the platform's TColor (0x00BBGGRR) and the engine's RGB.
inline uint32_t ColorToRgb(TColor Color) {
    Color = ColorToRGB(Color);
    return uint32_t(GetRValue(Color)) << 16 | uint32_t(GetGValue(Color)) << 8 | GetBValue(Color);
}
inline TColor RgbToColor(uint32_t Rgb) {
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}
