// Frames made in code, for the rendering and drawing tests.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <initializer_list>

// Adds a frame of Width x Height at (Left, Top) to Image with Pixels (row by row), a local
// colour table of Colors (0xRRGGBB) and, when Transparent >= 0, a graphic control extension
// that makes that index transparent. The logical screen grows to hold the frame.
TGIFSubImage* AddTestFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                           const Bytes& Pixels, std::initializer_list<uint32_t> Colors,
                           int Transparent = -1);

// Pixel colours of a bitmap as 0xRRGGBB, row by row.
std::vector<uint32_t> BitmapColors(TBitmap& Bitmap);
uint32_t ColorAt(TBitmap& Bitmap, int X, int Y);
