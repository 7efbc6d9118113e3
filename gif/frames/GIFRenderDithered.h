// Rendering a frame dithered to the 6x6x6 colour cube, for displays that cannot show the
// frame's own colours.
#pragma once

#include "gif/frames/TGIFSubImage.h"

#include <memory>

// The counterpart of TGIFSubImage::RenderPlain: the same bitmap size, palette, mask and progress
// reports, with Floyd-Steinberg cube indices as pixels. The caller owns the result.
std::unique_ptr<TBitmap> RenderDithered(TGIFSubImage& Frame);
