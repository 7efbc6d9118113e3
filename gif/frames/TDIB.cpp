#include "gif/frames/TDIB.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace {

constexpr int32_t BitmapInfoHeaderSize = 40;
constexpr int32_t ColorTableEntries = 256;
constexpr int32_t BitmapFileHeaderSize = 14;

void Put16(uint8_t* P, uint32_t V) {
    StoreLE16(P, uint16_t(V));
}
void Put32(uint8_t* P, uint32_t V) {
    StoreLE16(P, uint16_t(V));
    StoreLE16(P + 2, uint16_t(V >> 16));
}

// The BMP file a writer commits, read straight from its header and blocks: a copy of the
// pixels into one memory stream would cost as much as the rendering itself.
class TPiecesStream : public TStream {
public:
    struct TPiece {
        const uint8_t* Data;
        int64_t Size;
    };

    explicit TPiecesStream(std::initializer_list<TPiece> APieces) : FPieces(APieces) {
        for (const TPiece& P : FPieces)
            FSize += P.Size;
    }

    int64_t Read(void* Buffer, int64_t Count) override {
        auto* Out = static_cast<uint8_t*>(Buffer);
        int64_t Done = 0, Start = 0;
        for (const TPiece& P : FPieces) {
            int64_t Offset = FPosition + Done - Start;
            if (Offset < P.Size && Done < Count) {
                int64_t N = std::min(P.Size - Offset, Count - Done);
                std::memcpy(Out + Done, P.Data + Offset, size_t(N));
                Done += N;
            }
            Start += P.Size;
        }
        FPosition += Done;
        return Done;
    }

    int64_t Write(const void*, int64_t) override { return 0; }

    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? FPosition
                                                          : FSize;
        FPosition = std::max<int64_t>(0, Base + Offset);
        return FPosition;
    }

private:
    std::vector<TPiece> FPieces;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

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
        int64_t Size = int64_t(RowStride()) * RowCount;
        if (Size > INT32_MAX - BitmapFileHeaderSize - InfoBlockSize)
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
    Put32(H, BitmapInfoHeaderSize);
    Put32(H + 4, uint32_t(RowWidth));
    Put32(H + 8, uint32_t(RowCount));
    Put16(H + 12, 1);
    Put16(H + 14, Format == pf8bit ? 8 : 24);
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
    Put32(H + 32, ColorTableEntries);
    Put32(H + 36, uint32_t(Count));
}

void TDIBWriter::ReleaseBlocks() {
    InfoBlock.reset();
    PixelBlock.reset();
}

void TDIBWriter::CommitToBitmap() {
    if (!PixelBlock) return;
    int64_t Total = int64_t(BitmapFileHeaderSize) + InfoBlockSize + PixelBlockSize;
    uint8_t FileHeader[BitmapFileHeaderSize] = {'B', 'M'};
    Put32(FileHeader + 2, uint32_t(Total));
    Put32(FileHeader + 10, uint32_t(BitmapFileHeaderSize + InfoBlockSize));
    TPiecesStream Stream({{FileHeader, BitmapFileHeaderSize},
                          {InfoBlock.get(), InfoBlockSize},
                          {PixelBlock.get(), PixelBlockSize}});
    TargetBitmap->LoadFromStream(Stream);
}
