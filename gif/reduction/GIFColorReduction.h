// Reducing the colours of whole animations with the refined quantizer: the frames of an image,
// or pictures becoming frames, get one table shared by all of them where that costs little
// against a table per frame, and each frame's own table otherwise.
#pragma once

#include "gif/document/GIFSettings.h"
#include "platform/Bitmaps.h"

#include <vector>

class TGIFImage;

// A shared table is taken when its squared error over all frames lies within this many
// decibels of that of the frames' own tables.
inline constexpr double SharedTableLossDecibels = 0.3;

// Reduces what every frame of Image shows to at most Colors colours (clamped to 1 to 256) with
// the refined quantizer and Dither, in place. Transparent pixels stay transparent; a frame
// with transparency gives up one colour for it when Colors is 256. A shared table becomes the
// global table and the frames lose their local tables; otherwise each frame gets a local table
// of its own. A frame of at most Colors colours keeps them exactly when it has a table of its
// own. Where consecutive frames of the same size share the table, a pixel whose colour is the
// one before it had keeps that pixel's index, so that dithering leaves unchanged areas alone.
void ReduceImageColors(TGIFImage& Image, int Colors, TDitherKind Dither);

// Appends one frame per picture, each reduced as ReduceImageColors reduces frames; the
// pictures are converted to 24 bits per pixel in place. A transparent picture's pixels of its
// transparent colour become transparent. A shared table becomes the global table when Image
// has none yet, else each frame's local table.
void AddReducedFrames(TGIFImage& Image, const std::vector<TBitmap*>& Pictures, int Colors,
                      TDitherKind Dither);
