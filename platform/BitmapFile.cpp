// The BMP file format of TBitmap: a 14-byte file header, an information header, bit masks or a
// colour table, then the rows.
#include "platform/Bitmaps.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;
constexpr int CoreHeaderSize = 12;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

[[noreturn]] void RaiseInvalid() {
    throw EInvalidGraphic(SInvalidBitmap);
}

// A short read throws, so the code after a call can rely on the whole of Buffer being filled. A
// Count of zero touches neither the stream nor the buffer.
void ReadFully(TStream& Stream, void* Buffer, int64_t Count) {
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) RaiseInvalid();
}

struct TBitFields {
    uint32_t Red, Green, Blue;
};
constexpr TBitFields Fields555{0x7C00, 0x03E0, 0x001F};
constexpr TBitFields Fields565{0xF800, 0x07E0, 0x001F};
constexpr TBitFields Fields888{0xFF0000, 0x00FF00, 0x0000FF};

bool operator==(const TBitFields& A, const TBitFields& B) {
    return A.Red == B.Red && A.Green == B.Green && A.Blue == B.Blue;
}

// What the headers say.
struct TBMPLayout {
    int64_t Width = 0;
    int64_t Height = 0; // rows, always positive
    bool TopDown = false;
    int Bits = 0;
    uint32_t Compression = BI_RGB;
    uint32_t ColorsUsed = 0;
    TBitFields Fields{};
    int PaletteEntrySize = 4;
};

// The caller has already consumed the four size bytes, so the rest lands at H + 4 and the offsets
// below count from the start of the header. H fits 124 bytes, the largest size that Read lets
// through.
void ReadInfoHeader(TStream& Stream, uint32_t HeaderSize, TBMPLayout& L) {
    uint8_t H[124];
    ReadFully(Stream, H + 4, HeaderSize - 4);
    // The 12-byte header has unsigned 16-bit sizes, hence no top-down rows, and no compression or
    // colour count, so the defaults of TBMPLayout stand.
    if (HeaderSize == CoreHeaderSize) {
        L.Width = LoadLE16(H + 4);
        L.Height = LoadLE16(H + 6);
        if (LoadLE16(H + 8) != 1) RaiseInvalid();
        L.Bits = LoadLE16(H + 10);
        L.PaletteEntrySize = 3;
        return;
    }
    int32_t Width = int32_t(LoadLE32(H + 4)), Height = int32_t(LoadLE32(H + 8));
    // INT_MIN has no positive counterpart in an int, and Read later passes the height on as one.
    // Zero sizes are accepted.
    if (Width < 0 || Height == INT_MIN || LoadLE16(H + 12) != 1) RaiseInvalid();
    L.Width = Width;
    L.TopDown = Height < 0;
    L.Height = Height < 0 ? -int64_t(Height) : Height;
    L.Bits = LoadLE16(H + 14);
    L.Compression = LoadLE32(H + 16);
    L.ColorsUsed = LoadLE32(H + 32);
    if (L.Compression != BI_BITFIELDS) return;
    // Version 2 headers and later carry the masks; a plain information header is followed by them.
    uint8_t M[12];
    // The longer headers already have the masks in H at offset 40. Reading them from the stream
    // instead moves it 12 bytes on, so a pixel offset that points into the masks fails in
    // SeekToPixels.
    if (HeaderSize >= 52)
        std::memcpy(M, H + 40, 12);
    else
        ReadFully(Stream, M, 12);
    L.Fields = {LoadLE32(M), LoadLE32(M + 4), LoadLE32(M + 8)};
}

// Two refusals differ here: an unknown bit count makes the file invalid, while a known one with a
// compression or masks that have no pixel format breaks out of the switch to the unsupported
// error.
TPixelFormat FormatOf(const TBMPLayout& L) {
    bool Plain = L.Compression == BI_RGB, Masked = L.Compression == BI_BITFIELDS;
    switch (L.Bits) {
    case 1:
        if (Plain) return pf1bit;
        break;
    case 4:
        if (Plain) return pf4bit;
        break;
    case 8:
        if (Plain) return pf8bit;
        break;
    case 16:
        if (Plain || (Masked && L.Fields == Fields555)) return pf15bit;
        if (Masked && L.Fields == Fields565) return pf16bit;
        break;
    case 24:
        if (Plain) return pf24bit;
        break;
    case 32:
        if (Plain || (Masked && L.Fields == Fields888)) return pf32bit;
        break;
    default:
        RaiseInvalid();
    }
    throw EInvalidGraphic(SUnsupportedBitmapFormat); // compressed or unusual bit fields
}

HPALETTE ReadColorTable(TStream& Stream, const TBMPLayout& L) {
    if (L.Bits > 8) return nullptr;
    // A count of 0 stands for the full table: 4 bits give 16 entries, which take 64 bytes, or 48
    // with 3-byte entries.
    uint32_t Count = L.ColorsUsed != 0 ? L.ColorsUsed : 1u << L.Bits;
    // This bound also keeps the read below within Table, at most 256 entries of 4 bytes.
    if (Count > (1u << L.Bits)) RaiseInvalid();
    uint8_t Table[256 * 4];
    ReadFully(Stream, Table, int64_t(Count) * L.PaletteEntrySize);
    TLogPalette Log;
    for (uint32_t i = 0; i < Count; ++i) {
        const uint8_t* E = Table + i * uint32_t(L.PaletteEntrySize);
        Log.palPalEntry.push_back({E[2], E[1], E[0], 0});
    }
    return CreatePalette(Log);
}

// Header and table end where the file header says the pixels start (0: right there).
void SeekToPixels(TStream& Stream, int64_t Start, uint32_t PixelOffset) {
    if (PixelOffset == 0) return;
    // The offset counts from the file header, which need not be at the start of the stream. A
    // target behind the current position would take header or table bytes for pixels; a gap ahead
    // is skipped.
    int64_t Target = Start + PixelOffset;
    if (Target < Stream.Position() || Target > Stream.Size()) RaiseInvalid();
    Stream.SetPosition(Target);
}

} // namespace

// Reads and writes the file format for TBitmap, which befriends it.
class TBitmapFile {
public:
    static void Read(TBitmap& Bitmap, TStream& Stream);
    static void Write(TBitmap& Bitmap, TStream& Stream);
};

// The picture is built in a local bitmap and handed over at the end, so a failure while reading
// leaves Bitmap as it was, though the stream stays where the reading stopped.
void TBitmapFile::Read(TBitmap& Bitmap, TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t FileHeader[FileHeaderSize];
    ReadFully(Stream, FileHeader, FileHeaderSize);
    if (FileHeader[0] != 'B' || FileHeader[1] != 'M') RaiseInvalid();
    uint8_t SizeField[4];
    ReadFully(Stream, SizeField, 4);
    uint32_t HeaderSize = LoadLE32(SizeField);
    // The size must be checked before ReadInfoHeader, whose buffer is fixed and whose HeaderSize -
    // 4 would wrap around for sizes below 4.
    if (HeaderSize != CoreHeaderSize && HeaderSize != InfoHeaderSize && HeaderSize != 52 &&
        HeaderSize != 56 && HeaderSize != 108 && HeaderSize != 124)
        RaiseInvalid();

    TBMPLayout L;
    ReadInfoHeader(Stream, HeaderSize, L);
    TPixelFormat Format = FormatOf(L);
    HPALETTE Palette = ReadColorTable(Stream, L);
    SeekToPixels(Stream, Start, LoadLE32(FileHeader + 10));

    // The rows must all be there before anything is allocated for them.
    int64_t Stride = BytesPerScanline(L.Width, L.Bits);
    // Dividing the limit first means the product is formed only when it is known to fit. A 24-bit
    // picture of 5 by 2 pixels has a stride of 16, so 32 bytes must remain.
    if (L.Height > 0 && (Stride > MaxBitmapBytes / L.Height ||
                         Stride * L.Height > Stream.Size() - Stream.Position()))
        RaiseInvalid();
    TBitmap Loaded;
    // Reallocate takes the bits per pixel from the format, so this must come first.
    Loaded.FPixelFormat = Format;
    Loaded.Reallocate(int(L.Width), int(L.Height), false);
    // Rows without columns hold no bytes; a header may still name two billion of them.
    for (int64_t Row = 0; Stride > 0 && Row < L.Height; ++Row) {
        // Memory is top-down: in a bottom-up file of 10 rows, the first one read goes to row 9.
        int64_t Target = L.TopDown ? Row : L.Height - 1 - Row;
        ReadFully(Stream, Loaded.FPixels.get() + Target * Stride, Stride);
    }
    Loaded.TakePalette(std::move(Palette));
    // Needs both the pixels and the palette in place, as it compares the highest index used with
    // the number of entries.
    Loaded.CoverIndicesWithPalette();

    // Moving single fields leaves the canvas and the transparent colour of Bitmap alone.
    Bitmap.FPixels = std::move(Loaded.FPixels);
    Bitmap.FWidth = Loaded.FWidth;
    Bitmap.FHeight = Loaded.FHeight;
    Bitmap.FStride = Loaded.FStride;
    Bitmap.FPixelFormat = Format;
    Bitmap.TakePalette(Loaded.FPalette);
}

// Rows go out bottom-up after a 40-byte header, however the picture was loaded. Only pf16bit needs
// masks, since plain 16-bit rows are read back as pf15bit.
void TBitmapFile::Write(TBitmap& Bitmap, TStream& Stream) {
    int Bits = BitsPerPixel(Bitmap.FPixelFormat);
    bool Masked = Bitmap.FPixelFormat == pf16bit;
    int Colors = 0;
    if (Bits <= 8) {
        // Entries that the pixels cannot address are dropped: a pf1bit bitmap with 256 colours
        // writes 2.
        Colors = std::min(PaletteEntryCount(Bitmap.FPalette), 1 << Bits);
        if (Colors == 0) Colors = 1 << Bits; // no palette: black entries
    }
    int64_t PixelBytes = Bitmap.FStride * Bitmap.FHeight;
    // With 256 colours this is 14 + 40 + 1024 = 1078; for pf16bit it is 14 + 40 + 12 = 66.
    uint32_t PixelOffset =
        uint32_t(FileHeaderSize + InfoHeaderSize + (Masked ? 12 : 0) + 4 * Colors);

    // Zero filling covers the header fields that are not stored below and the fourth byte of each
    // colour.
    std::vector<uint8_t> Head(PixelOffset, 0);
    uint8_t* F = Head.data();
    F[0] = 'B';
    F[1] = 'M';
    StoreLE32(F + 2, uint32_t(PixelOffset + PixelBytes));
    StoreLE32(F + 10, PixelOffset);
    uint8_t* I = F + FileHeaderSize;
    StoreLE32(I, InfoHeaderSize);
    StoreLE32(I + 4, uint32_t(Bitmap.FWidth));
    StoreLE32(I + 8, uint32_t(Bitmap.FHeight)); // bottom-up
    StoreLE16(I + 12, 1);
    StoreLE16(I + 14, uint32_t(Bits));
    StoreLE32(I + 16, Masked ? BI_BITFIELDS : BI_RGB);
    StoreLE32(I + 20, uint32_t(PixelBytes));
    StoreLE32(I + 32, uint32_t(Bits <= 8 ? Colors : 0));
    uint8_t* Table = I + InfoHeaderSize;
    if (Masked) {
        StoreLE32(Table, Fields565.Red);
        StoreLE32(Table + 4, Fields565.Green);
        StoreLE32(Table + 8, Fields565.Blue);
    }
    // When the palette has no entries, Colors is still 1 << Bits; the second condition then skips
    // the loop and the zeros remain as black.
    for (int i = 0; i < Colors && i < PaletteEntryCount(Bitmap.FPalette); ++i) {
        const TPaletteEntry& E = Bitmap.FPalette->palPalEntry[size_t(i)];
        uint8_t* Entry = Table + 4 * i;
        Entry[0] = E.peBlue;
        Entry[1] = E.peGreen;
        Entry[2] = E.peRed;
    }
    Stream.WriteBuffer(Head.data(), int64_t(Head.size()));
    // Starting from the last row gives the order that the positive height announces.
    for (int Row = Bitmap.FHeight - 1; Bitmap.FStride > 0 && Row >= 0; --Row)
        Stream.WriteBuffer(Bitmap.FPixels.get() + Row * Bitmap.FStride, Bitmap.FStride);
}

void TBitmap::LoadFromStream(TStream& Stream) {
    TBitmapFile::Read(*this, Stream);
    // Reached only after a successful read, so a failed load notifies nobody.
    Changed(this);
}

void TBitmap::SaveToStream(TStream& Stream) {
    TBitmapFile::Write(*this, Stream);
}

// The block holds a whole BMP file, file header included, as SaveToClipboardFormat makes it. It
// may be larger than the picture, since Read only asks that enough bytes remain.
void TBitmap::LoadFromClipboardFormat(uint16_t AFormat, HGLOBAL AData, HPALETTE) {
    if (AFormat != CF_BITMAP || AData == nullptr) throw EInvalidGraphic(SUnknownClipboardFormat);
    const auto* Bytes = static_cast<const uint8_t*>(GlobalLock(AData));
    // The destructor unlocks the block also when reading throws.
    struct TUnlock {
        HGLOBAL Block;
        ~TUnlock() { GlobalUnlock(Block); }
    } Unlock{AData};
    TMemoryStream Stream(std::vector<uint8_t>(Bytes, Bytes + GlobalSize(AData)));
    LoadFromStream(Stream);
}

void TBitmap::SaveToClipboardFormat(uint16_t& AFormat, HGLOBAL& AData, HPALETTE& APalette) {
    TMemoryStream Stream;
    SaveToStream(Stream);
    HGLOBAL Data = GlobalAllocCopy(Stream.Memory(), size_t(Stream.Size()));
    if (Data == nullptr) throw EOutOfMemory("Out of memory");
    // The outputs are set last, so they keep their values if saving or allocating fails.
    AFormat = CF_BITMAP;
    AData = Data;
    APalette = FPalette;
}
