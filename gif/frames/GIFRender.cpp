// Rendering a frame's pixels into its bitmap and transparency mask.
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/GIFFrameMask.h"
#include "gif/frames/GIFRenderDithered.h"
#include "gif/frames/GIFRenderProgress.h"
#include "gif/frames/TDIB.h"
#include "gif/frames/TGIFSubImage.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The ending report; a changed palette also makes the image announce a change.
void FinishRendering(TGIFSubImage& Frame, int Percent) {
    TGIFImage* Image = Frame.OwnerImage;
    bool PaletteModified = ReportsRendering(Frame) && Image->PaletteModified();
    ReportRendering(Frame, TProgressStage::psEnding, Percent, PaletteModified);
    if (PaletteModified) Image->Changed(&Frame);
}

// Each row is copied whole and its mask bits are taken in the same pass.
void CopyRows(TGIFSubImage& Frame, TDIBWriter& Writer, TMaskBuilder* Mask) {
    const int Width = Frame.Width(), Height = Frame.Height();
    for (int Row = 0; Row < Height; ++Row) {
        uint8_t* Target = Writer.RowStart(Row);
        ReportRenderingRow(Frame, Row);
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
    auto Guard = LockRendering(OwnerImage);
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
    auto Guard = LockRendering(OwnerImage);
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
    auto Guard = LockRendering(OwnerImage);
    if (MaskStale && UsesTransparency) {
        DiscardRenderedBitmap();
        RenderBitmap();
    }
    return MaskBitmap != nullptr;
}
