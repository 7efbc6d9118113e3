// Rendering a frame's pixels into its bitmap and transparency mask.
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/GIFRenderDithered.h"
#include "gif/frames/TDIB.h"
#include "gif/frames/TGIFSubImage.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int ProgressRowInterval = 32;

void ReportRendering(TGIFSubImage& Frame, TProgressStage Stage, int Percent, bool Redraw) {
    if (Frame.OwnerImage != nullptr)
        Frame.OwnerImage->Progress(&Frame, Stage, uint8_t(Percent), Redraw, NoProgressRect,
                                   gifmsg::Rendering);
}

// The ending report; a changed palette also makes the image announce a change.
void FinishRendering(TGIFSubImage& Frame, int Percent) {
    TGIFImage* Image = Frame.OwnerImage;
    bool PaletteModified = Image != nullptr && Image->PaletteModified();
    ReportRendering(Frame, TProgressStage::psEnding, Percent, PaletteModified);
    if (PaletteModified) Image->Changed(&Frame);
}

// Collects the mask bits while the rows are copied: rows of whole 16-bit words, the leftmost
// pixel in the most significant bit, 1 where a pixel has the transparent index.
class TMaskBuilder {
public:
    TMaskBuilder(int Width, int Height, uint8_t TransparentIndex)
        : FWidth(Width), FHeight(Height), FRowBytes(size_t(TMonoBitmap::RowBytesFor(Width))),
          FIndex(TransparentIndex), FBits(FRowBytes * size_t(Height), 0) {}

    void AddRow(int Row, const uint8_t* Pixels) {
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
    }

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
std::unique_ptr<TMaskBuilder> PrepareMask(TGIFSubImage& Frame) {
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

// Each row is copied whole and its mask bits are taken in the same pass.
void CopyRows(TGIFSubImage& Frame, TDIBWriter& Writer, TMaskBuilder* Mask) {
    const int Width = Frame.Width(), Height = Frame.Height();
    for (int Row = 0; Row < Height; ++Row) {
        uint8_t* Target = Writer.RowStart(Row);
        if (Row % ProgressRowInterval == 0)
            ReportRendering(Frame, TProgressStage::psRunning, MulDiv(Row, 100, Height), false);
        const uint8_t* Pixels = Frame.PixelData.get() + size_t(Row) * size_t(Width);
        std::memcpy(Target, Pixels, size_t(Width));
        if (Mask != nullptr) Mask->AddRow(Row, Pixels);
    }
}

} // namespace

std::unique_ptr<TBitmap> TGIFSubImage::CreateRenderTarget() const {
    auto Result = std::make_unique<TBitmap>();
    // A large frame's bitmap starts in the smallest format; the committed rows replace it.
    if (int64_t(Width()) * Height() > LargeFramePixels) SetPixelFormat(Result.get(), pf1bit);
    return Result;
}

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlain() {
    std::unique_ptr<TBitmap> Result = CreateRenderTarget();
    TDIBWriter Writer(Result.get(), pf8bit, Width(), Height(), FramePalette());
    std::unique_ptr<TMaskBuilder> Mask = PrepareMask(*this);
    try {
        CopyRows(*this, Writer, Mask.get());
        if (Mask) MaskBitmap = Mask->Finish();
    } catch (...) {
        // An interrupted rendering still owes the frame its mask.
        if (Mask) MaskStale = true;
        throw;
    }
    Mask.reset();
    Writer.Commit();
    return Result;
}

TBitmap* TGIFSubImage::RenderBitmap() {
    if (RenderedBitmap) return RenderedBitmap.get();
    if (IsEmpty()) return nullptr;
    try {
        ReportRendering(*this, TProgressStage::psStarting, 0, false);
        try {
            RenderedBitmap = OwnerImage != nullptr && OwnerImage->DitherWanted()
                                 ? RenderDithered(*this)
                                 : RenderPlain();
        } catch (...) {
            FinishRendering(*this, 0);
            throw;
        }
        FinishRendering(*this, 100);
    } catch (const EAbort&) {
        // A silent abort, usually from a progress handler: the frame stays unrendered.
    }
    return RenderedBitmap.get();
}

bool TGIFSubImage::MaskAvailable() {
    if (MaskStale && UsesTransparency) {
        DiscardRenderedBitmap();
        RenderBitmap();
    }
    return MaskBitmap != nullptr;
}
