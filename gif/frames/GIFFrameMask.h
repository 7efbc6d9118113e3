// The transparency mask of a frame, built row by row while the frame renders.
#pragma once

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/frames/TGIFSubImage.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Collects the mask bits while the rows are copied: rows of whole 16-bit words, the leftmost
// pixel in the most significant bit, 1 where a pixel has the transparent index.
class TMaskBuilder {
public:
    TMaskBuilder(int Width, int Height, uint8_t TransparentIndex)
        : FWidth(Width), FHeight(Height), FRowBytes(size_t(TMonoBitmap::RowBytesFor(Width))),
          FIndex(TransparentIndex), FBits(FRowBytes * size_t(Height), 0) {}

    // Takes the mask bits of one row of pixels; answers them (1 = transparent).
    const uint8_t* AddRow(int Row, const uint8_t* Pixels) {
        uint8_t* Out = FBits.data() + size_t(Row) * FRowBytes;
        uint8_t Seen = 0;
        int X = 0;
        for (; X + 8 <= FWidth; X += 8) {
            uint8_t Byte = TransparentBits8(Pixels + X);
            Out[X >> 3] = Byte;
            Seen |= Byte;
        }
        if (X < FWidth) {
            uint8_t Byte = TransparentBits(Pixels + X, FWidth - X);
            Out[X >> 3] = Byte;
            Seen |= Byte;
        }
        FAnyTransparent = FAnyTransparent || Seen != 0;
        return Out;
    }

    uint8_t TransparentIndex() const { return FIndex; }

    // A frame none of whose pixels uses the transparent index has no mask.
    std::unique_ptr<TMonoBitmap> Finish() {
        if (!FAnyTransparent) return nullptr;
        return std::make_unique<TMonoBitmap>(FWidth, FHeight, std::move(FBits));
    }

private:
    static constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7F;

    // Eight pixels in one word, pixel 0 in the lowest byte.
    static uint64_t LoadPixels8(const uint8_t* Pixels) {
        uint64_t Word = 0;
        for (int i = 0; i < 8; ++i)
            Word |= uint64_t(Pixels[i]) << (8 * i);
        return Word;
    }

    // The mask byte of eight pixels in a few word operations: the top bit of each byte of Zero
    // says whether that pixel is the transparent index, and one multiplication gathers those
    // bits in reverse order, pixel 0 into the most significant bit.
    uint8_t TransparentBits8(const uint8_t* Pixels) const {
        uint64_t Diff = LoadPixels8(Pixels) ^ (uint64_t(FIndex) * 0x0101010101010101u);
        uint64_t Zero = ~(((Diff & Low7) + Low7) | Diff | Low7);
        return uint8_t(((Zero >> 7) * 0x8040201008040201) >> 56);
    }

    uint8_t TransparentBits(const uint8_t* Pixels, int Count) const {
        uint8_t Byte = 0;
        for (int i = 0; i < Count; ++i)
            Byte |= uint8_t((Pixels[i] == FIndex) << (7 - i));
        return Byte;
    }

    int FWidth;
    int FHeight;
    size_t FRowBytes;
    uint8_t FIndex;
    std::vector<uint8_t> FBits;
    bool FAnyTransparent = false;
};

// Only a rendering that finds the mask stale builds it, and every rendering clears the flag.
// Without memory for the bits the frame simply gets no mask.
inline std::unique_ptr<TMaskBuilder> PrepareMask(TGIFSubImage& Frame) {
    bool Wanted = Frame.MaskStale && Frame.UsesTransparency && Frame.ControlExtension != nullptr;
    Frame.MaskStale = false;
    if (!Wanted) return nullptr;
    try {
        return std::make_unique<TMaskBuilder>(Frame.Width(), Frame.Height(),
                                              Frame.ControlExtension->TransparentIndex());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
