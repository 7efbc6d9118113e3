/*
 * Steps through an image's frames on the calling thread, composing them into a bitmap it owns. The
 * constructors fill that bitmap first, then Begin hands its canvas to the composition as target.
 * Each Next draws one frame under the rendering lock and passes on the previous frame's disposal,
 * so frames must be taken in order.
 */
#include "gif/painting/TGIFComposer.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFPainter.h"

#include <algorithm>

namespace {

void FillPicture(TBitmap& Picture, int Width, int Height, TColor Color) {
    Picture.SetPixelFormat(pf24bit);
    Picture.SetSize(Width, Height);
    Picture.Canvas()->Brush()->SetColor(Color);
    Picture.Canvas()->FillRect({0, 0, Width, Height});
}

} // namespace

TGIFComposer::TGIFComposer(TGIFImage& AImage, TColor Background, TPaintOptions AOptions)
    : Image(AImage) {
    FillPicture(FPicture, Image.GetWidth(), Image.GetHeight(), ColorToRGB(Background));
    // The picture is one colour: a restore to the background fills with it, without a copy of
    // the whole picture kept aside.
    Composition.TargetColor = ColorToRGB(Background);
    Begin(AOptions);
}

TGIFComposer::TGIFComposer(TGIFImage& AImage, TBitmap& Background, TPaintOptions AOptions)
    : Image(AImage) {
    FillPicture(FPicture, Image.GetWidth(), Image.GetHeight(), clWhite);
    const TRect Overlap = {0, 0, std::min(FPicture.Width(), Background.Width()),
                           std::min(FPicture.Height(), Background.Height())};
    // Only the shared corner is copied: a 100x80 background on a 60x90 picture gives 60x80, and
    // rows 80 to 89 stay white.
    FPicture.Canvas()->CopyRect(Overlap, Background.Canvas(), Overlap);
    Begin(AOptions);
}

void TGIFComposer::Begin(TPaintOptions Options) {
    for (TPaintOption Off : {poBackgroundPaint, poRepeat, poRepeatForever, poCheckCanvasDC})
        Options.Exclude(Off);
    Options.Include(poAnimateFrames);
    auto Guard = LockRendering(&Image);
    Composition.TargetKept = true;
    Composition.PrepareBuffers(Image, FPicture.Canvas(),
                               {0, 0, FPicture.Width(), FPicture.Height()}, Options);
}

bool TGIFComposer::Next() {
    auto Guard = LockRendering(&Image);
    if (FNext < 0 || FNext >= Image.FrameCount() || FPicture.Empty() ||
        Image.FrameAt(FNext)->IsEmpty()) {
        // FNext at -1 fails the range test above, so later calls return false too and the picture
        // keeps its last frame.
        FFrameIndex = FNext = -1;
        FDelay = 0;
        return false;
    }
    FFrameIndex = FNext++;
    TGIFSubImage& Frame = *Image.FrameAt(FFrameIndex);
    const TFrameDisposal Disposal = FrameDisposal(Frame);
    if (Composition.Buffered())
        Composition.PaintFrameBuffered(Frame, FFrameIndex == 0, Disposal, LastDisposal);
    else
        Composition.PaintFrameDirect(Frame);
    // Stored only after painting, which still needs the previous frame's disposal.
    LastDisposal = Disposal;
    // Uncapped: a long delay is reported in full.
    FDelay = PainterFrameDelay(Frame, false);
    return true;
}

TBitmap& TGIFComposer::Beneath() {
    return Composition.Buffered() ? *Composition.ComposeBuffer : FPicture;
}
