// PNG files for the tool, through libspng: any PNG in, 24-bit RGB or RGBA out. The component
// itself reads and writes no PNG.
#pragma once

#include "platform/Bitmaps.h"

#include <memory>
#include <string>
#include <vector>

struct TPngPicture {
    std::unique_ptr<TBitmap> Bitmap;   // 24 bits per pixel
    std::unique_ptr<TMonoBitmap> Mask; // 1 where alpha is 0; null when no pixel is
};

// Any colour type and depth, tRNS included. Raises std::runtime_error with libspng's reason.
TPngPicture DecodePng(const std::vector<uint8_t>& Data);
// The same for a file; the error names the file.
TPngPicture ReadPngFile(const std::string& FileName);
// Until the platform bitmap takes a mask of its own, the mask travels as a transparent colour
// that no opaque pixel has: the import turns the pixels of that colour transparent. Bitmap is
// 24 bits; it is made transparent, its masked pixels taking that colour.
void KeyOutMask(TBitmap& Bitmap, const TMonoBitmap& Mask);
// An RGB PNG of a 24-bit bitmap.
std::vector<uint8_t> EncodePng(TBitmap& Bitmap);
// An RGBA PNG of 8-bit samples R, G, B, A, rows top to bottom.
std::vector<uint8_t> EncodeRgbaPng(int Width, int Height, std::vector<uint8_t> Rgba);
