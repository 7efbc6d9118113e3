// Row access to the pixels of a bitmap, row 0 at the top whatever the storage order.
#pragma once

#include "gif/document/GIFCommon.h"

#include <memory>

class TDIB : public TObject {
public:
    TDIB(TBitmap* ABitmap, TPixelFormat AFormat) : TargetBitmap(ABitmap), Format(AFormat) {}

    virtual uint8_t* RowStart(int Row) = 0;

    TBitmap* TargetBitmap; // not owned
    TPixelFormat Format;
};

// Converts the bitmap to the format (it stays converted) and hands out its rows.
class TDIBReader : public TDIB {
public:
    TDIBReader(TBitmap* ABitmap, TPixelFormat AFormat);

    uint8_t* RowStart(int Row) override;
};

// Builds an 8-bit or 24-bit picture in memory of its own and hands that memory to the bitmap
// in one step. Loading can fail and a destructor cannot say so, so the owner commits explicitly;
// a writer destroyed without committing (after a failure, or before any row was asked for)
// leaves the bitmap untouched. Rows not written hold undefined bytes.
class TDIBWriter : public TDIB {
public:
    TDIBWriter(TBitmap* ABitmap, TPixelFormat AFormat, int Width, int Height, HPALETTE Palette);

    uint8_t* RowStart(int Row) override;
    // Hands the rows over to the bitmap and frees the header; nothing happens before a row was
    // asked for.
    void Commit();

    std::unique_ptr<uint8_t[]> InfoBlock;  // header, then 256 colour entries at 8 bits
    std::unique_ptr<uint8_t[]> PixelBlock; // rows bottom-up
    int32_t InfoBlockSize = 0;
    int32_t PixelBlockSize = 0;
    HPALETTE PaletteSource;
    int32_t RowCount;
    int32_t RowWidth;

private:
    int32_t RowStride() const;
    void EnsureBlocks();
    void AllocateBlocks();
    void WriteInfoHeader();
    void WriteColorTable();
    void ReleaseBlocks();
    HPALETTE TablePalette() const;
    void CommitToBitmap();
};
