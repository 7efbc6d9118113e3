// Fixed palettes. Each builder answers a new palette handle that the caller owns; the shared
// ones (the platform's default and halftone palettes) are only released by deleting the handle.
#pragma once

#include "platform/Bitmaps.h"
#include "platform/Graphics.h"

// The 6x6x6 colour cube: entry 36r + 6g + b holds (51r, 51g, 51b); flags 0.
HPALETTE WebCubePalette();
// Entry i holds the grey (i, i, i); no-collapse.
HPALETTE Gray256Palette();
// Black, white; no-collapse.
HPALETTE BlackWhitePalette();
// The greys 0, 128, 192, 255; no-collapse.
HPALETTE Gray4Palette();
// The screen's halftone palette is the platform's HalftonePalette (platform/Bitmaps.h): the
// 6x6x6 cube followed by 40 greys between its levels; flags 0.

// The platform's stock default palette: the 20 static colours of a classic 256-colour Windows
// display (entries 0 to 9 the dark and pale colours, 10 to 19 the bright ones); flags 0. Every
// call answers the same shared handle.
HPALETTE DefaultPalette();
