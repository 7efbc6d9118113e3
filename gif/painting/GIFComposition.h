// Composing frames by their disposal methods: the buffers a painter keeps and the buffered frame
// step that honours them. Painters and TGIFComposer both compose through this one piece, so the
// disposal rules live here only.
#pragma once

#include "gif/document/GIFSettings.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "platform/Canvas.h"

#include <memory>
#include <vector>

class TGIFImage;
class TGIFSubImage;

// The disposal a frame asks for: that of its last graphic control extension, keep without one.
TFrameDisposal FrameDisposal(const TGIFSubImage& Frame);

class TGIFComposition {
public:
    // Creates the buffers Image's frames and Options call for: none when no frame restores and
    // Options do not clear on repeat; frames then go straight onto the target.
    void PrepareBuffers(TGIFImage& Image, TCanvas* ATargetCanvas, const TRect& ATargetRect,
                        TPaintOptions AOptions);
    bool Buffered() const { return ComposeBuffer != nullptr; }
    // Draws Frame by its disposal (Current) and the previous frame's (Last). FirstOfPass clears
    // the frame's area first when the options ask to clear on repeat.
    void PaintFrameBuffered(TGIFSubImage& Frame, bool FirstOfPass, TFrameDisposal Current,
                            TFrameDisposal Last);
    // Draws Frame straight onto the target, for a composition without buffers.
    void PaintFrameDirect(TGIFSubImage& Frame);
    void ReleaseBuffers();

    TCanvas* TargetCanvas = nullptr; // not owned
    TRect TargetRect;
    TPaintOptions Options;
    // Set when nothing but this composition draws on the target, which then is refreshed only
    // where it may differ from the buffers, not as a whole each frame.
    bool TargetKept = false;
    // Set when the target showed only this colour when the composition began: restoring to
    // that background then fills with it, and no snapshot of the target is kept.
    TColor TargetColor = clNone;
    std::unique_ptr<TBitmap> ComposeBuffer; // the picture the next frame is drawn onto
    std::unique_ptr<TBitmap> SaveBuffer;    // made when a frame first needs it
    std::unique_ptr<TBitmap> BackgroundSnapshot;

private:
    void RestoreFrameArea(TGIFSubImage& Frame);
    // The part of the buffers the frame is drawn in, or restores.
    TRect FrameArea(TGIFSubImage& Frame);
    void ComposeInSaveBuffer(TGIFSubImage& Frame, const TRect& Area);
    void CopyToTarget(TBitmap& Source, const TRect& Area);
    void MarkStale(const TRect& Area);

    // With TargetKept: where the target may differ from the compose buffer.
    std::vector<TRect> Stale;
};
