/*
 * Writes icon images and files byte by byte, low byte first. IconImage lays out header, palette,
 * colour rows and mask, taking pixels from the layout's callbacks, and IconFile puts finished
 * images behind a directory that records their sizes and offsets.
 */
#include "tests/support/IconBuilder.h"

namespace {

void Put16(IconBytes& B, uint32_t V) {
    B.push_back(uint8_t(V));
    B.push_back(uint8_t(V >> 8));
}
void Put32(IconBytes& B, uint32_t V) {
    Put16(B, V);
    Put16(B, V >> 16);
}

size_t Stride(int Width, int Bits) {
    // Rows are padded to whole 32-bit units: 5 pixels at 8 bits are 40 bits, (40 + 31) / 32 = 2
    // units, so 8 bytes.
    return size_t((Width * Bits + 31) / 32 * 4);
}

} // namespace

IconBytes IconImage(const IconImageLayout& S) {
    IconBytes B;
    Put32(B, 40);
    Put32(B, uint32_t(S.Width));
    // The height counts colour and mask rows together, and stays doubled when WithMask is false.
    Put32(B, uint32_t(S.Height * 2));
    Put16(B, 1);
    Put16(B, uint32_t(S.Bits));
    Put32(B, 0); // uncompressed
    Put32(B, 0);
    Put32(B, 0);
    Put32(B, 0);
    Put32(B, S.Bits <= 8 ? uint32_t(S.Palette.size()) : 0);
    Put32(B, 0);
    if (S.Bits <= 8)
        for (uint32_t C : S.Palette)
            Put32(B, C & 0xFFFFFF);
    for (int Y = S.Height - 1; Y >= 0; --Y) {
        IconBytes Row(Stride(S.Width, S.Bits), 0);
        for (int X = 0; X < S.Width; ++X) {
            uint32_t P = S.Pixel(X, Y);
            switch (S.Bits) {
            case 1:
                // The leftmost pixel takes the highest bit; at 4 bits it takes the upper half of
                // the byte.
                Row[size_t(X / 8)] |= uint8_t((P & 1) << (7 - X % 8));
                break;
            case 4:
                Row[size_t(X / 2)] |= uint8_t((P & 15) << (X % 2 ? 0 : 4));
                break;
            case 8:
                Row[size_t(X)] = uint8_t(P);
                break;
            default:
                // Low byte first turns 0xAARRGGBB into blue, green, red and, at 32 bits, alpha.
                for (int k = 0; k < S.Bits / 8; ++k)
                    Row[size_t(X * S.Bits / 8 + k)] = uint8_t(P >> (8 * k));
            }
        }
        B.insert(B.end(), Row.begin(), Row.end());
    }
    if (!S.WithMask) return B;
    for (int Y = S.Height - 1; Y >= 0; --Y) {
        IconBytes Row(Stride(S.Width, 1), 0);
        for (int X = 0; X < S.Width; ++X)
            if (S.Transparent(X, Y)) Row[size_t(X / 8)] |= uint8_t(0x80 >> (X % 8));
        B.insert(B.end(), Row.begin(), Row.end());
    }
    return B;
}

IconBytes IconFile(const std::vector<IconBytes>& Images) {
    IconBytes B;
    Put16(B, 0);
    Put16(B, 1);
    Put16(B, uint32_t(Images.size()));
    // Image data starts behind all entries: with two images at 6 + 2 * 16 = 38.
    uint32_t Offset = uint32_t(IconDirectorySize + IconEntrySize * Images.size());
    for (const IconBytes& Image : Images) {
        // The size and depth fields are informative only; the loader reads the image's own.
        B.insert(B.end(), {0, 0, 0, 0});
        Put16(B, 1);
        Put16(B, 0);
        Put32(B, uint32_t(Image.size()));
        Put32(B, Offset);
        Offset += uint32_t(Image.size());
    }
    for (const IconBytes& Image : Images)
        B.insert(B.end(), Image.begin(), Image.end());
    return B;
}
