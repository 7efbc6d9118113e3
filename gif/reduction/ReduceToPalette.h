// Colour reduction: any bitmap becomes an 8-bit bitmap whose colour table is a palette chosen
// by a reduction method, its pixels mapped through a colour lookup and a dither engine.
#pragma once

#include "gif/document/GIFSettings.h"
#include "platform/Bitmaps.h"

#include <memory>

// Answers a new bitmap the caller owns. Source is converted to 24 bits per pixel in place
// (except for rdNone, whose result is a 24-bit copy). ReductionBits counts the colours of
// rdQuantize and rdRefinedQuantize as a power of two; values outside 0 to 8 are clamped to that
// range. CustomPalette
// serves rdCustomPalette and is only copied. Out-of-range methods or dither kinds, and a
// palette without entries, give an empty bitmap without an error.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap* Source, TReductionMethod Reduction,
                                         TDitherKind Dither, int ReductionBits,
                                         HPALETTE CustomPalette = HPALETTE());

// rdRefinedQuantize to a palette of Colors entries (clamped to 1 to 256), which need not be a
// power of two.
std::unique_ptr<TBitmap> ReduceToRefinedPalette(TBitmap* Source, TDitherKind Dither, int Colors);
