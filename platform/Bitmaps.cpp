/*
 * Holds pictures in memory as top-down rows: one-bit masks, and bitmaps of 1 to 32 bits per pixel
 * with an optional palette. Resizing, converting and copying fill a new pixel block before the old
 * one is let go, so a failed allocation leaves the bitmap as it was. Pixel reads, masks and
 * conversions work on a surface, a view with pointers into the bitmap that must be taken anew once
 * the pixels are replaced. The palette is kept both as a handle and as a table of 0xRRGGBB values
 * for that view, and the two are set together.
 */
#include "platform/Bitmaps.h"

#include "platform/Canvas.h"
#include "platform/PixelTransfer.h"

#include <algorithm>
#include <cstring>

int BitsPerPixel(TPixelFormat Format) {
    switch (Format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    default:
        return 32;
    }
}

// Rounds a row up to whole 32-bit units and gives its bytes. Ten pixels of 24 bits are 240 bits:
// (240 + 31) / 32 is 8 units, or 32 bytes, of which 30 hold pixels. A width of 0 gives 0.
int64_t BytesPerScanline(int64_t Width, int BitsPerPixel) {
    return (Width * BitsPerPixel + 31) / 32 * 4;
}

// ---------------------------------------------------------------------------------------------
// TMonoBitmap

namespace {

// The limit is divided by Height instead of multiplying the row size, so the test itself cannot
// overflow; a height of 0 skips the division.
void CheckMonoSize(int Width, int Height) {
    if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(SInvalidBitmapSize);
    if (Height > 0 && TMonoBitmap::RowBytesFor(Width) > MaxBitmapBytes / Height)
        throw EOutOfResources(SOutOfResources);
}

} // namespace

TMonoBitmap::TMonoBitmap(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {
    // Must precede the allocation, where a negative product cast to size_t would become a huge
    // count.
    CheckMonoSize(AWidth, AHeight);
    GuardAllocation([&] { FBits.assign(size_t(RowBytesFor(AWidth) * AHeight), 0); });
}

TMonoBitmap::TMonoBitmap(int AWidth, int AHeight, std::vector<uint8_t> ABits)
    : FWidth(AWidth), FHeight(AHeight), FBits(std::move(ABits)) {
    CheckMonoSize(AWidth, AHeight);
    // The bits must match the size exactly, because ScanLine checks the row number but not the
    // length of the buffer.
    if (int64_t(FBits.size()) != RowBytesFor(AWidth) * AHeight)
        throw EInvalidGraphicOperation(SInvalidBitmapSize);
}

uint8_t* TMonoBitmap::ScanLine(int Row) {
    if (Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation(SScanLine);
    return FBits.data() + int64_t(Row) * RowBytes();
}

const uint8_t* TMonoBitmap::ScanLine(int Row) const {
    return const_cast<TMonoBitmap*>(this)->ScanLine(Row);
}

// Positions outside read as false, where ScanLine would throw. The leftmost pixel is the highest
// bit of its byte: X = 10 is in byte 1 under the mask 0x80 >> 2, which is 0x20.
bool TMonoBitmap::Pixel(int X, int Y) const {
    if (X < 0 || X >= FWidth || Y < 0 || Y >= FHeight) return false;
    return (ScanLine(Y)[X >> 3] & (0x80 >> (X & 7))) != 0;
}

// Positions outside are ignored, so callers may draw past the edges.
void TMonoBitmap::SetPixel(int X, int Y, bool Value) {
    if (X < 0 || X >= FWidth || Y < 0 || Y >= FHeight) return;
    uint8_t& Byte = ScanLine(Y)[X >> 3];
    uint8_t Bit = uint8_t(0x80 >> (X & 7));
    Byte = uint8_t(Value ? Byte | Bit : Byte & ~Bit);
}

// ---------------------------------------------------------------------------------------------
// Standard palettes: one shared handle each, as the system's stock objects are.

namespace {

HPALETTE MakePalette(const std::vector<uint32_t>& Rgb) {
    TLogPalette Log;
    for (uint32_t C : Rgb)
        Log.palPalEntry.push_back({uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C), 0});
    return CreatePalette(Log);
}

} // namespace

HPALETTE MonochromePalette() {
    // Built once, on the first call; later calls give the same handle, which SetPalette recognises
    // as no change.
    static const HPALETTE Palette = MakePalette({0x000000, 0xFFFFFF});
    return Palette;
}

HPALETTE VGAPalette() {
    static const HPALETTE Palette = MakePalette(
        {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
         0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF});
    return Palette;
}

HPALETTE HalftonePalette() {
    static const HPALETTE Palette = [] {
        std::vector<uint32_t> Rgb;
        // The cube takes the first 216 entries, with a colour at index 36 * R + 6 * G + B: pure
        // red, R = 5, is at 180.
        for (uint32_t R = 0; R < 6; ++R)
            for (uint32_t G = 0; G < 6; ++G)
                for (uint32_t B = 0; B < 6; ++B)
                    Rgb.push_back(R * 51 << 16 | G * 51 << 8 | B * 51);
        // Forty greys fill the table up to 256. They lie strictly between black and white, which
        // the cube already has: i = 1 gives 6 and i = 40 gives 248.
        for (uint32_t i = 1; i <= 40; ++i) {
            uint32_t Grey = i * 255 / 41;
            Rgb.push_back(Grey << 16 | Grey << 8 | Grey);
        }
        return MakePalette(Rgb);
    }();
    return Palette;
}

// ---------------------------------------------------------------------------------------------
// TBitmap

std::unique_ptr<uint8_t[]> TBitmap::AllocatePixels(int64_t Size) {
    // An empty bitmap has a null pixel pointer. For other sizes make_unique zeroes the block,
    // which gives Reallocate its cleared new area and padding.
    if (Size <= 0) return nullptr;
    return GuardAllocation([&] { return std::make_unique<uint8_t[]>(size_t(Size)); });
}

TBitmap::TBitmap() = default;

// The canvas goes first: it refers to the pixels.
TBitmap::~TBitmap() {
    FCanvas.reset();
}

TPixelSurface TBitmap::Surface() const {
    TPixelSurface S;
    S.Store = StoreOf(FPixelFormat);
    S.Width = FWidth;
    S.Height = FHeight;
    S.Stride = FStride;
    S.Bits = FPixels.get();
    S.Colors = &FColorTable;
    // The shift is capped at 8 because the colour table is filled for at most 256 entries. A 4-bit
    // bitmap whose palette has 200 colours reports 16.
    S.ColorCount =
        std::min(PaletteEntryCount(FPalette), 1 << std::min(8, BitsPerPixel(FPixelFormat)));
    S.PaletteIdentity = FPalette.get();
    return S;
}

// Old and new rows are both measured with FPixelFormat, so KeepPixels makes sense only while the
// format stays the same. Callers notify of the change themselves.
void TBitmap::Reallocate(int AWidth, int AHeight, bool KeepPixels) {
    if (AWidth < 0 || AHeight < 0) throw EInvalidGraphicOperation(SInvalidBitmapSize);
    int Bits = BitsPerPixel(FPixelFormat);
    int64_t Stride = BytesPerScanline(AWidth, Bits);
    if (AHeight > 0 && Stride > MaxBitmapBytes / AHeight) throw EOutOfResources(SOutOfResources);
    std::unique_ptr<uint8_t[]> Pixels = AllocatePixels(Stride * AHeight);
    // The bytes that the narrower of the two widths occupies, without padding: 5 pixels of 4 bits
    // keep 3 bytes. It is 0 when either width is 0, which also avoids copying from a null block.
    int64_t KeptBytes = (int64_t(std::min(FWidth, AWidth)) * Bits + 7) / 8;
    if (KeepPixels && KeptBytes > 0) {
        int Rows = std::min(FHeight, AHeight);
        // Rows are copied singly because the old and new strides may differ.
        for (int Y = 0; Y < Rows; ++Y)
            std::memcpy(Pixels.get() + Y * Stride, FPixels.get() + Y * FStride, size_t(KeptBytes));
    }
    FPixels = std::move(Pixels);
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = Stride;
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    Reallocate(AWidth, AHeight, true);
    Changed(this);
}

// Takes over Rows, which must hold AHeight rows of the stride computed here, the bottom one first;
// their length cannot be checked. The checks come before any member changes, but Rows is gone for
// the caller even when one throws.
void TBitmap::TakeBottomUpRows(int AWidth, int AHeight, TPixelFormat Format, HPALETTE Palette,
                               std::unique_ptr<uint8_t[]> Rows) {
    if (Format >= pfCustom) throw EInvalidGraphic(SInvalidPixelFormat);
    if (AWidth <= 0 || AHeight <= 0 || !Rows) throw EInvalidGraphicOperation(SInvalidBitmapSize);
    const int Bits = BitsPerPixel(Format);
    const int64_t Stride = BytesPerScanline(AWidth, Bits);
    if (Stride > MaxBitmapBytes / AHeight) throw EOutOfResources(SOutOfResources);
    // One pass turns the rows top-down and clears the padding no writer fills.
    const int64_t Used = (int64_t(AWidth) * Bits + 7) / 8;
    // With three rows, the first pass swaps rows 0 and 2, and the second meets row 1 from both
    // ends, where only the padding is cleared.
    for (int64_t Top = 0, Bottom = AHeight - 1; Top <= Bottom; ++Top, --Bottom) {
        uint8_t* Upper = Rows.get() + Top * Stride;
        uint8_t* Lower = Rows.get() + Bottom * Stride;
        if (Upper != Lower) std::swap_ranges(Upper, Upper + Used, Lower);
        std::memset(Upper + Used, 0, size_t(Stride - Used));
        std::memset(Lower + Used, 0, size_t(Stride - Used));
    }
    FPixels = std::move(Rows);
    FWidth = AWidth;
    FHeight = AHeight;
    FStride = Stride;
    FPixelFormat = Format;
    TakePalette(std::move(Palette));
    Changed(this);
}

namespace {

// An indexed format keeps a palette that fits it.
HPALETTE PaletteFor(TPixelFormat Format, const HPALETTE& Current) {
    // A pf4bit bitmap keeps a palette of 1 to 16 entries, while one of 256 gives way to the VGA
    // colours. For pf8bit anything but an empty palette stays, and deeper formats keep theirs
    // although their pixels hold no indices.
    int Count = PaletteEntryCount(Current);
    switch (Format) {
    case pf1bit:
        return Count > 0 && Count <= 2 ? Current : MonochromePalette();
    case pf4bit:
        return Count > 0 && Count <= 16 ? Current : VGAPalette();
    case pf8bit:
        return Count > 0 ? Current : HalftonePalette();
    default:
        return Current;
    }
}

} // namespace

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value >= pfCustom) throw EInvalidGraphic(SInvalidPixelFormat);
    if (Value == FPixelFormat) return;
    if (StoreOf(Value) == StoreOf(FPixelFormat))
        FPixelFormat = Value; // pfDevice and pf32bit hold the same rows
    else
        ConvertPixels(Value);
    Changed(this);
}

// Old points into this bitmap's pixels and colour table, so neither may be replaced before the
// transfer is done.
void TBitmap::ConvertPixels(TPixelFormat Format) {
    TPixelSurface Old = Surface();
    TBitmap Converted;
    Converted.FPixelFormat = Format;
    // The target needs its colours before the transfer, since its surface reports them.
    Converted.TakePalette(PaletteFor(Format, FPalette));
    Converted.Reallocate(FWidth, FHeight, false);
    TRect All{0, 0, FWidth, FHeight};
    TTransfer Whole;
    Whole.Dest = Whole.Source = Whole.Clip = All;
    TransferPixels(Old, Converted.Surface(), Whole);
    FPixelFormat = Format;
    FStride = Converted.FStride;
    FPixels = std::move(Converted.FPixels);
    TakePalette(Converted.FPalette);
}

// Keeps the table in step with the handle. Unused places are black, and entries past 256 stay in
// the handle only. It does not notify, so that callers can finish their other changes first.
void TBitmap::TakePalette(HPALETTE Value) {
    FPalette = std::move(Value);
    FColorTable.fill(0);
    int Count = std::min(PaletteEntryCount(FPalette), 256);
    for (int i = 0; i < Count; ++i) {
        const TPaletteEntry& E = FPalette->palPalEntry[size_t(i)];
        FColorTable[size_t(i)] = uint32_t(E.peRed) << 16 | uint32_t(E.peGreen) << 8 | E.peBlue;
    }
}

// Extends a short palette with black so that each index in the pixels has an entry: with 10
// colours and a highest index of 12, entries 10 to 12 are added.
void TBitmap::CoverIndicesWithPalette() {
    const int Bits = BitsPerPixel(FPixelFormat);
    const int Count = PaletteEntryCount(FPalette);
    // A palette that covers every possible index spares the scan of the pixels.
    if (Bits > 8 || Count >= 1 << Bits) return;
    const uint32_t Highest = HighestIndex(Surface());
    if (int64_t(Highest) < Count) return;
    TLogPalette Log;
    // The entries are copied into a new palette because the handle may be shared with other
    // bitmaps, as after CopyFrom.
    if (FPalette) Log.palPalEntry = FPalette->palPalEntry;
    Log.palPalEntry.resize(Highest + 1, TPaletteEntry{0, 0, 0, 0});
    TakePalette(CreatePalette(Log));
    Changed(this);
}

// The pixels are not remapped: they keep their indices and show the new colours.
void TBitmap::SetPalette(HPALETTE Value) {
    if (Value == FPalette) return;
    TakePalette(std::move(Value));
    Changed(this);
}

// The pointer holds until the pixels are replaced, for example by a change of size. Writing
// through it does not call Changed.
uint8_t* TBitmap::ScanLine(int Row) {
    if (Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation(SScanLine);
    return FPixels.get() + Row * FStride;
}

const uint8_t* TBitmap::ScanLine(int Row) const {
    return const_cast<TBitmap*>(this)->ScanLine(Row);
}

// Made on first use and owned by the bitmap, so callers must not delete it.
TCanvas* TBitmap::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this, dcMemory);
    return FCanvas.get();
}

// The pixels are duplicated but the palette handle is shared. The transparent flag is left to
// Assign.
void TBitmap::CopyFrom(const TBitmap& Source) {
    const int64_t Size = Source.FStride * Source.FHeight;
    std::unique_ptr<uint8_t[]> Pixels = AllocatePixels(Size);
    if (Size > 0) std::memcpy(Pixels.get(), Source.FPixels.get(), size_t(Size));
    FPixels = std::move(Pixels);
    FWidth = Source.FWidth;
    FHeight = Source.FHeight;
    FStride = Source.FStride;
    FPixelFormat = Source.FPixelFormat;
    TakePalette(Source.FPalette);
    FTransparentColor = Source.FTransparentColor;
}

void TBitmap::Assign(TPersistent* Source) {
    if (Source == this) return;
    // Assigning null empties the bitmap and drops its palette, but the pixel format and the
    // transparent colour stay.
    if (Source == nullptr) {
        Reallocate(0, 0, false);
        TakePalette(nullptr);
        Changed(this);
        return;
    }
    if (auto* Other = dynamic_cast<TBitmap*>(Source)) {
        CopyFrom(*Other);
        SetTransparent(Other->Transparent());
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (ACanvas == nullptr || GetEmpty()) return;
    TRect All{0, 0, FWidth, FHeight};
    if (Transparent())
        ACanvas->MaskedCopy(Rect, *this, All, MaskHandle(), {0, 0});
    else
        ACanvas->StretchCopy(Rect, *this, All, ACanvas->CopyMode());
}

TColor TBitmap::PixelColor(int X, int Y) const {
    if (X < 0 || X >= FWidth || Y < 0 || Y >= FHeight) return -1;
    return RgbToColor(ReadPixel(Surface(), X, Y));
}

// With clDefault the colour follows the picture: it is that of the bottom left pixel, and clNone
// when there are no pixels.
TColor TBitmap::TransparentColor() const {
    if (FTransparentColor != clDefault) return FTransparentColor;
    return FHeight > 0 && FWidth > 0 ? PixelColor(0, FHeight - 1) : clNone;
}

void TBitmap::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    Changed(this);
}

// Set bits mark the transparent pixels. The mask is built anew on each call and replaces the last
// one, so a returned reference ends with the next call.
const TMonoBitmap& TBitmap::MaskHandle() {
    auto Mask = std::make_unique<TMonoBitmap>(FWidth, FHeight);
    uint32_t Key = ColorToRgb(TransparentColor());
    TPixelSurface S = Surface();
    std::vector<uint32_t> Row(static_cast<size_t>(FWidth));
    for (int Y = 0; Y < FHeight; ++Y) {
        ReadRowColors(S, Y, Row.data());
        uint8_t* Bits = Mask->ScanLine(Y);
        // Colours are compared, not indices, so two palette entries of the same colour are both
        // masked.
        for (int X = 0; X < FWidth; ++X)
            if (Row[size_t(X)] == Key) Bits[X >> 3] |= uint8_t(0x80 >> (X & 7));
    }
    FMask = std::move(Mask);
    return *FMask;
}

// The format is set while the result is still empty, so there are no pixels to convert. Set bits
// of the mask become index 1, white.
std::unique_ptr<TBitmap> CopyImage(const TMonoBitmap& Source) {
    auto Result = std::make_unique<TBitmap>();
    Result->SetPixelFormat(pf1bit);
    Result->SetPalette(MonochromePalette());
    Result->SetSize(Source.Width(), Source.Height());
    const size_t RowBytes = size_t(Source.RowBytes());
    // Whole rows are copied as they are, which relies on a mask row being no longer than the
    // stride of a pf1bit bitmap of the same width.
    for (int Y = 0; Y < Source.Height(); ++Y)
        std::memcpy(Result->ScanLine(Y), Source.ScanLine(Y), RowBytes);
    return Result;
}
