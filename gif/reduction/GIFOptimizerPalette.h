// The optimizer step that puts every frame on one global table.
#pragma once

class TGIFImage;

// When the colours that all frames show fit one table of 256 entries (with the screen's
// background colour, and an entry to spare for a frame that needs a transparent index besides
// all of them), puts every frame on one global table of those colours, the most used first,
// without local tables; only when the tables and image data written become smaller.
void UseOnePalette(TGIFImage& Image);
