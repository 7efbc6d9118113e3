// Plays one pass of an image frame by frame in the caller's thread, without a painter thread or
// a clock: after each Next the picture is the logical screen as a painter leaves it after that
// frame. For tools that write the frames out, tests that compare animations, and the optimizer.
#pragma once

#include "gif/painting/GIFComposition.h"

class TGIFImage;

class TGIFComposer {
public:
    // The picture starts filled with Background. Options are taken as a painter takes them,
    // for one pass: no thread, no repeat, no device-context check.
    explicit TGIFComposer(TGIFImage& AImage, TColor Background = clWhite,
                          TPaintOptions AOptions = DefaultPaintOptions);
    // The picture starts with Background's pixels at its top-left corner, white beyond them.
    TGIFComposer(TGIFImage& AImage, TBitmap& Background,
                 TPaintOptions AOptions = DefaultPaintOptions);
    TGIFComposer(const TGIFComposer&) = delete;
    TGIFComposer& operator=(const TGIFComposer&) = delete;

    // Composes the next frame; false once the pass has ended (after the last frame, or at an
    // empty frame, as a painter ends its pass). The image must not change during the pass.
    bool Next();
    // The screen after the current frame: 24 bits, the logical screen's size. Only the composer
    // draws on it: each frame refreshes only what changed.
    TBitmap& Picture() { return FPicture; }
    // What the next frame is drawn onto: the picture after the current frame's disposal.
    TBitmap& Beneath();
    // The frame just composed; -1 before the first and after the last.
    int FrameIndex() const { return FFrameIndex; }
    // The hundredths the picture stays before the next frame, as a painter counts them (no or
    // zero delay: 10; 1 and 2: 3).
    int Delay() const { return FDelay; }

private:
    void Begin(TPaintOptions Options);

    TGIFImage& Image;
    TBitmap FPicture;
    TGIFComposition Composition;
    int FFrameIndex = -1;
    int FNext = 0;
    int FDelay = 0;
    TFrameDisposal LastDisposal = fdKeep;
};
