// Progress reports of frame rendering, plain or dithered.
#pragma once

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "platform/Threads.h"

// Reports come every this many rows.
inline constexpr int ProgressRowInterval = 32;

// Handlers belong to the main thread: a background painter renders its next frame silently.
inline bool ReportsRendering(const TGIFSubImage& Frame) {
    return Frame.OwnerImage != nullptr && IsMainThread();
}

inline void ReportRendering(TGIFSubImage& Frame, TProgressStage Stage, int Percent, bool Redraw) {
    if (ReportsRendering(Frame))
        Frame.OwnerImage->Progress(&Frame, Stage, uint8_t(Percent), Redraw, NoProgressRect,
                                   gifmsg::Rendering);
}

// The running report before Row, every ProgressRowInterval rows.
inline void ReportRenderingRow(TGIFSubImage& Frame, int Row) {
    if (Row % ProgressRowInterval == 0)
        ReportRendering(Frame, TProgressStage::psRunning, MulDiv(Row, 100, Frame.Height()), false);
}
