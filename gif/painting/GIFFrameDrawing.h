// Drawing one frame on a canvas: the frame operations MapFrameRect, PaintFrame and
// PaintFrameBitmap (declared with the frame) and the masked transfer under them.
#pragma once

#include "gif/frames/TGIFSubImage.h"
#include "platform/Canvas.h"

#include <functional>

// Copies the source rectangle of Src onto the destination rectangle of Dst, stretching when the
// sizes differ: every destination pixel takes the source pixel that maps onto it, unless that
// pixel's bit in Mask is 1, where the destination stays as it was. The mask is read at the
// source coordinates, with (MaskX, MaskY) at the source rectangle's top-left corner.
void MaskedStretchBlit(TCanvas* Dst, int DstX, int DstY, int DstW, int DstH, const TBitmap& Src,
                       int SrcX, int SrcY, int SrcW, int SrcH, const TMonoBitmap& Mask, int MaskX,
                       int MaskY);

// The tile walk of a tiled frame: calls Tile with the top-left corner of every copy of Frame
// that can show inside Clip, the copies of the logical screen laid edge to edge from Area's
// top-left corner, by columns, each column top to bottom.
void WalkFrameTiles(const TGIFSubImage& Frame, const TRect& Clip, const TRect& Area,
                    const std::function<void(int X, int Y)>& Tile);

// A Width x Height rectangle at (X, Y), its far edges kept inside the integer range.
TRect RectAt(int X, int Y, int Width, int Height);
