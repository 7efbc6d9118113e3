#include "gif/frames/TDIB.h"

#include <climits>
#include <new>

namespace {

constexpr int32_t BitmapInfoHeaderSize = 40;
constexpr int32_t ColorTableEntries = 256;
constexpr int32_t BitmapFileHeaderSize = 14;

} // namespace

// ---------------------------------------------------------------------------------------------
// TDIBReader

TDIBReader::TDIBReader(TBitmap* ABitmap, TPixelFormat AFormat) : TDIB(ABitmap, AFormat) {
    SetPixelFormat(TargetBitmap, Format);
}

uint8_t* TDIBReader::RowStart(int Row) {
    return TargetBitmap->ScanLine(Row);
}

// ---------------------------------------------------------------------------------------------
// TDIBWriter

TDIBWriter::TDIBWriter(TBitmap* ABitmap, TPixelFormat AFormat, int Width, int Height,
                       HPALETTE Palette)
    : TDIB(ABitmap, AFormat), PaletteSource(std::move(Palette)), RowCount(Height), RowWidth(Width) {
    if (Format != pf8bit && Format != pf24bit) RaiseGIFError(gifmsg::UnsupportedPixelFormat);
    // Negative sizes are refused too: no row of such a picture could be handed out.
    if (Width <= 0 || Height <= 0) RaiseGIFError(gifmsg::InvalidImageDimensions);
}

void TDIBWriter::Commit() {
    CommitToBitmap();
    ReleaseBlocks();
}

int32_t TDIBWriter::RowStride() const {
    return AlignedRowBytes(RowWidth, Format == pf8bit ? 8 : 24, 32);
}

uint8_t* TDIBWriter::RowStart(int Row) {
    EnsureBlocks();
    if (!PixelBlock) RaiseGIFError(gifmsg::ImageHasNoDIB);
    if (Row < 0 || Row >= RowCount) throw EInvalidGraphicOperation(gifmsg::ScanlineRange);
    // The header's height is positive: the rows are stored bottom-up.
    return PixelBlock.get() + int64_t(RowStride()) * (RowCount - 1 - Row);
}

void TDIBWriter::EnsureBlocks() {
    if (!PixelBlock) AllocateBlocks();
}

void TDIBWriter::AllocateBlocks() {
    ReleaseBlocks();
    try {
        InfoBlockSize = BitmapInfoHeaderSize + (Format == pf8bit ? ColorTableEntries * 4 : 0);
        InfoBlock.reset(new (std::nothrow) uint8_t[size_t(InfoBlockSize)]());
        if (!InfoBlock) throw EOutOfMemory(gifmsg::DIBAllocationFailed);
        WriteInfoHeader();
        if (Format == pf8bit) WriteColorTable();
        // The size field is 32 bits: a picture beyond it cannot be described, let alone held.
        // Nor is one larger than the bitmap that takes the rows over may be; refusing it here
        // spares filling rows that could never be committed.
        int64_t Size = int64_t(RowStride()) * RowCount;
        if (Size > INT32_MAX - BitmapFileHeaderSize - InfoBlockSize || Size > MaxBitmapBytes)
            throw EOutOfMemory(gifmsg::DIBAllocationFailed);
        PixelBlock.reset(new (std::nothrow) uint8_t[size_t(Size)]);
        if (!PixelBlock) throw EOutOfMemory(gifmsg::DIBAllocationFailed);
        PixelBlockSize = int32_t(Size);
    } catch (...) {
        ReleaseBlocks();
        throw;
    }
}

void TDIBWriter::WriteInfoHeader() {
    uint8_t* H = InfoBlock.get();
    StoreLE32(H, BitmapInfoHeaderSize);
    StoreLE32(H + 4, uint32_t(RowWidth));
    StoreLE32(H + 8, uint32_t(RowCount));
    StoreLE16(H + 12, 1);
    StoreLE16(H + 14, Format == pf8bit ? 8 : 24);
    // Compression, image size and resolutions stay 0; the colour counts follow the table.
}

void TDIBWriter::WriteColorTable() {
    uint8_t* H = InfoBlock.get();
    uint8_t* Table = H + BitmapInfoHeaderSize;
    TPaletteEntry Entries[ColorTableEntries];
    int Count = PaletteSource ? GetPaletteEntries(PaletteSource, 0, ColorTableEntries, Entries) : 0;
    for (int i = 0; i < Count; ++i) {
        Table[4 * i] = Entries[i].peBlue;
        Table[4 * i + 1] = Entries[i].peGreen;
        Table[4 * i + 2] = Entries[i].peRed;
        Table[4 * i + 3] = 0;
    }
    // The rest of the table was zero-filled with the block.
    StoreLE32(H + 32, ColorTableEntries);
    StoreLE32(H + 36, uint32_t(Count));
}

void TDIBWriter::ReleaseBlocks() {
    InfoBlock.reset();
    PixelBlock.reset();
}

// The colour table as the bitmap's palette, all 256 entries as a loaded DIB would give them.
HPALETTE TDIBWriter::TablePalette() const {
    if (Format != pf8bit) return nullptr;
    const uint8_t* Table = InfoBlock.get() + BitmapInfoHeaderSize;
    TLogPalette Log;
    Log.palPalEntry.reserve(ColorTableEntries);
    for (int i = 0; i < ColorTableEntries; ++i)
        Log.palPalEntry.push_back({Table[4 * i + 2], Table[4 * i + 1], Table[4 * i], 0});
    return CreatePalette(Log);
}

// The block becomes the bitmap's pixels: loading it as a BMP file would allocate a second
// picture-sized block, and a third copy of the frame is what large frames cannot afford.
void TDIBWriter::CommitToBitmap() {
    if (!PixelBlock) return;
    TargetBitmap->TakeBottomUpRows(RowWidth, RowCount, Format, TablePalette(),
                                   std::move(PixelBlock));
    PixelBlockSize = 0;
}
