/*
 * Fills 24-bit bitmaps pixel by pixel from a colour function; the list form wraps its vector in
 * such a function, so both share one loop.
 */
#include "tests/support/TestBitmaps.h"

std::unique_ptr<TBitmap> TrueColorBitmap(int Width, int Height,
                                         const std::function<uint32_t(int, int)>& Color) {
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Row = Bitmap->ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            const uint32_t C = Color(X, Y);
            // Bytes lie blue, green, red: 0x112233 is stored as 33 22 11.
            Row[3 * X] = uint8_t(C);
            Row[3 * X + 1] = uint8_t(C >> 8);
            Row[3 * X + 2] = uint8_t(C >> 16);
        }
    }
    return Bitmap;
}

std::unique_ptr<TBitmap> TrueColorBitmap(int Width, int Height,
                                         const std::vector<uint32_t>& Colors) {
    // Colors needs Width * Height entries, since the index is unchecked.
    return TrueColorBitmap(Width, Height,
                           [&](int X, int Y) { return Colors[size_t(Y) * Width + X]; });
}
