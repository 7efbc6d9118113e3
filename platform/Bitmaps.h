// Bitmaps of the platform layer: pixel rows in memory with a pixel format and, for the indexed
// formats, a palette; and the monochrome bitmaps that masks are made of.
#pragma once

#include "platform/Graphics.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TCanvas;
struct TPixelSurface;

enum TPixelFormat : uint8_t {
    pfDevice, // the screen's format: 32 bits per pixel, blue, green, red, unused
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit, // 5 bits each of red, green, blue in a 16-bit word
    pf16bit, // 5 bits red, 6 green, 5 blue
    pf24bit, // blue, green, red
    pf32bit, // blue, green, red, unused
    pfCustom // a layout the platform cannot hold; never the format of a bitmap
};

// The platform's own text for a row index out of range.
inline constexpr const char* SScanLine = "Bereichsüberschreitung bei Zeilenindex";
inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
inline constexpr const char* SInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* SInvalidBitmapSize = "Invalid bitmap size";
inline constexpr const char* SUnsupportedBitmapFormat = "Unsupported bitmap format";

// A bitmap larger than this many bytes of pixels is refused, as the system refuses to create it.
inline constexpr int64_t MaxBitmapBytes = int64_t(1) << 30;

int BitsPerPixel(TPixelFormat Format);
// Bytes of one row at the given depth, padded to a multiple of 4 as in a device-independent
// bitmap; 64 bits so that absurd sizes cannot wrap.
int64_t BytesPerScanline(int64_t Width, int BitsPerPixel);

// ---------------------------------------------------------------------------------------------
// A monochrome bitmap: 1 bit per pixel, rows top to bottom, each padded to whole 16-bit words,
// the leftmost pixel in the most significant bit. Masks use 1 for transparent.

class TMonoBitmap {
public:
    TMonoBitmap(int AWidth, int AHeight); // all bits 0
    // Takes rows already in the layout; Bits must hold Height x RowBytesFor(Width) bytes.
    TMonoBitmap(int AWidth, int AHeight, std::vector<uint8_t> ABits);

    static int64_t RowBytesFor(int64_t Width) { return (Width + 15) / 16 * 2; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int RowBytes() const { return int(RowBytesFor(FWidth)); }
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    // Pixels outside the bitmap read as 0.
    bool Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, bool Value);
    const std::vector<uint8_t>& Bits() const { return FBits; }

private:
    int FWidth;
    int FHeight;
    std::vector<uint8_t> FBits;
};

// ---------------------------------------------------------------------------------------------
// TBitmap: rows top to bottom, each padded to a multiple of 4 bytes.

class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // TPersistent: copies another bitmap; nil empties this one; other sources are asked to
    // assign themselves.
    void Assign(TPersistent* Source) override;

    // TGraphic
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return FWidth == 0 || FHeight == 0; }
    int GetHeight() override { return FHeight; }
    HPALETTE GetPalette() override { return FPalette; }
    int GetWidth() override { return FWidth; }
    void SetHeight(int Value) override { SetSize(FWidth, Value); }
    // Indexed formats take their colours from the palette; the indices stay.
    void SetPalette(HPALETTE Value) override;
    void SetWidth(int Value) override { SetSize(Value, FHeight); }
    // The BMP file format: uncompressed 1, 4, 8, 16, 24 and 32 bits, bottom-up or top-down;
    // indices beyond a short colour table get black entries (CoverIndicesWithPalette).
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    // CF_BITMAP: a global memory block holding the bitmap in the BMP file format, which
    // carries its own colour table; the palette beside it is the bitmap's own.
    void LoadFromClipboardFormat(uint16_t AFormat, HGLOBAL AData, HPALETTE APalette) override;
    void SaveToClipboardFormat(uint16_t& AFormat, HGLOBAL& AData, HPALETTE& APalette) override;

    // Keeps the overlapping top-left part of the pixels; new pixels are 0.
    void SetSize(int AWidth, int AHeight);
    // Replaces the content with rows laid out as a device-independent bitmap stores them:
    // bottom-up, each padded to a multiple of 4 bytes. The rows are taken over, not copied;
    // they are turned top-down in place and their padding is cleared.
    void TakeBottomUpRows(int AWidth, int AHeight, TPixelFormat Format, HPALETTE Palette,
                          std::unique_ptr<uint8_t[]> Rows);
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels; an indexed format keeps a palette that fits it, else gets a standard
    // one (black and white, the 16 VGA colours, or the 256-colour halftone palette).
    void SetPixelFormat(TPixelFormat Value);
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    int64_t RowStride() const { return FStride; }
    TCanvas* Canvas();

    // Transparency: the transparent colour is that of the bottom-left pixel unless one is set
    // (clDefault goes back to that).
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);
    // A mask of the pixels whose colour is the transparent colour (1 = transparent), built
    // from the current pixels at each call; owned by the bitmap.
    const TMonoBitmap& MaskHandle();

    // Pixels of an indexed format may hold indices beyond a short palette, as files in the wild
    // do. Adds black entries up to the highest index used, the colour such pixels show anyway,
    // so that a copy needing an entry for every index (a GIF frame) keeps what is shown.
    void CoverIndicesWithPalette();

    // The colours of the 256 indices as 0x00RRGGBB; those beyond the palette are black.
    const std::array<uint32_t, 256>& ColorTable() const { return FColorTable; }
    // The colour of one pixel; -1 outside the bitmap.
    TColor PixelColor(int X, int Y) const;

private:
    friend class TCanvas;
    friend class TBitmapFile;

    // The pixels as the platform's drawing code sees them.
    TPixelSurface Surface() const;
    // Size zero-filled bytes; null for none.
    static std::unique_ptr<uint8_t[]> AllocatePixels(int64_t Size);
    void Reallocate(int AWidth, int AHeight, bool KeepPixels);
    void ConvertPixels(TPixelFormat Format);
    void TakePalette(HPALETTE Value);
    void CopyFrom(const TBitmap& Source);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pfDevice;
    int64_t FStride = 0;
    std::unique_ptr<uint8_t[]> FPixels; // FStride x FHeight bytes; null when empty
    HPALETTE FPalette;
    std::array<uint32_t, 256> FColorTable{};
    TColor FTransparentColor = clDefault;
    std::unique_ptr<TMonoBitmap> FMask;
    std::unique_ptr<TCanvas> FCanvas;
};

// A 1-bit bitmap holding a copy of a monochrome one: 0 bits black, 1 bits white.
std::unique_ptr<TBitmap> CopyImage(const TMonoBitmap& Source);

// Standard palettes of the platform.
HPALETTE MonochromePalette(); // black, white
HPALETTE VGAPalette();        // the 16 colours of the VGA
HPALETTE HalftonePalette();   // 6 x 6 x 6 cube followed by 40 greys
