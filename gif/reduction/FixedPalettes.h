// Fixed palettes.
#pragma once

#include "platform/Graphics.h"

// The 6x6x6 colour cube: entry 36r + 6g + b holds (51r, 51g, 51b); flags 0.
HPALETTE WebCubePalette();
