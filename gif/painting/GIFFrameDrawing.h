// Drawing one frame on a canvas: the frame operations MapFrameRect, PaintFrame and
// PaintFrameBitmap (declared with the frame) and the masked transfer under them.
#pragma once

#include "gif/frames/TGIFSubImage.h"
#include "platform/Canvas.h"

// Copies the source rectangle of Src onto the destination rectangle of Dst, stretching when the
// sizes differ: every destination pixel takes the source pixel that maps onto it, unless that
// pixel's bit in Mask is 1, where the destination stays as it was. The mask is read at the
// source coordinates, with (MaskX, MaskY) at the source rectangle's top-left corner.
void MaskedStretchBlit(TCanvas* Dst, int DstX, int DstY, int DstW, int DstH, const TBitmap& Src,
                       int SrcX, int SrcY, int SrcW, int SrcH, const TMonoBitmap& Mask, int MaskX,
                       int MaskY);
