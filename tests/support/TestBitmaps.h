// True-colour bitmaps made in code, for tests that turn pictures into frames.
#pragma once

#include "platform/Bitmaps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A 24-bit bitmap whose pixel (X, Y) has the colour Color(X, Y), as 0xRRGGBB.
std::unique_ptr<TBitmap> TrueColorBitmap(int Width, int Height,
                                         const std::function<uint32_t(int, int)>& Color);
// A 24-bit bitmap of Width x Height whose pixels, row by row, are Colors (0xRRGGBB).
std::unique_ptr<TBitmap> TrueColorBitmap(int Width, int Height,
                                         const std::vector<uint32_t>& Colors);
