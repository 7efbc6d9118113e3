// Loads arbitrary bytes as a BMP file into a TBitmap and, when they load, reads every row,
// converts the pixels and writes and reads the bitmap again.
#include "platform/Bitmaps.h"
#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

volatile uint32_t GSink;

// Every byte of every row is read, so a row shorter than its stride shows up under ASan.
uint32_t SumRows(TBitmap& Bitmap) {
    uint32_t Sum = 0;
    // Rows without columns hold nothing, however many the file names.
    for (int Row = 0; Bitmap.RowStride() > 0 && Row < Bitmap.Height(); ++Row) {
        const uint8_t* Line = Bitmap.ScanLine(Row);
        for (int64_t i = 0; i < Bitmap.RowStride(); ++i)
            Sum += Line[i];
    }
    return Sum;
}

// A bitmap that loaded writes as a file that loads to the same size, format and rows.
void CheckRoundTrip(TBitmap& Bitmap) {
    TMemoryStream Out;
    Bitmap.SaveToStream(Out);
    Out.SetPosition(0);
    TBitmap Again;
    Again.LoadFromStream(Out);
    if (Again.Width() != Bitmap.Width() || Again.Height() != Bitmap.Height() ||
        Again.PixelFormat() != Bitmap.PixelFormat())
        std::abort();
    // Rows of a bitmap without columns are empty and have no address to compare.
    if (Bitmap.RowStride() == 0) return;
    for (int Row = 0; Row < Bitmap.Height(); ++Row)
        if (std::memcmp(Again.ScanLine(Row), Bitmap.ScanLine(Row), size_t(Bitmap.RowStride())))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TBitmap Bitmap;
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    try {
        Bitmap.LoadFromStream(Stream);
    } catch (const Exception&) {
        return 0;
    }
    uint32_t Sum = SumRows(Bitmap) + uint32_t(Bitmap.TransparentColor());
    if (Bitmap.Width() > 0 && Bitmap.Height() > 0)
        Sum += uint32_t(Bitmap.PixelColor(Bitmap.Width() - 1, 0));
    CheckRoundTrip(Bitmap);
    for (TPixelFormat Format : {pf32bit, pf8bit, pf1bit}) {
        Bitmap.SetPixelFormat(Format);
        Sum += SumRows(Bitmap);
    }
    GSink = Sum;
    return 0;
}
