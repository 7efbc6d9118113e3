// The composition: the buffers kept for the disposal methods, and the buffered frame step that
// honours them.
#include "gif/painting/GIFComposition.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFFrameDrawing.h"

#include <algorithm>

namespace {

// Where a frame is drawn, decided by its disposal and the one before it.
enum class TSurface { None, Compose, Target, Save };

struct TFramePlan {
    TSurface Surface;
    bool CopyToTarget;
    bool RestoreAfter;
};

TFramePlan PlanFrame(TFrameDisposal Current, TFrameDisposal Last) {
    switch (Current) {
    case fdUnspecified:
    case fdKeep:
        return {TSurface::Compose, true, false};
    case fdRestoreBackground:
        return {TSurface::Compose, true, true};
    case fdRestorePrevious:
        // The composition stays as it was before the frame. When the target shows exactly that
        // (the frame before kept its pixels) the frame can go straight onto the target.
        if (Last == fdUnspecified || Last == fdKeep) return {TSurface::Target, false, false};
        if (Last == fdRestoreBackground || Last == fdRestorePrevious)
            return {TSurface::Save, true, false};
        return {TSurface::None, false, false};
    default:
        return {TSurface::None, false, false}; // undefined disposal values draw nothing
    }
}

std::unique_ptr<TBitmap> NewBuffer(int Width, int Height, TColor Fill) {
    auto Buffer = std::make_unique<TBitmap>();
    Buffer->SetSize(std::max(Width, 0), std::max(Height, 0));
    TCanvas* Canvas = Buffer->Canvas();
    Canvas->SetCopyMode(cmSrcCopy);
    Canvas->Brush()->SetColor(Fill);
    Canvas->Brush()->SetStyle(bsSolid);
    return Buffer;
}

TRect WholeArea(TBitmap& Buffer) {
    return {0, 0, Buffer.GetWidth(), Buffer.GetHeight()};
}

// Copies Source's pixels within From unchanged onto Dest of Canvas, of the same size.
void CopyOnto(TCanvas* Canvas, const TRect& Dest, TBitmap& Source, const TRect& From) {
    const TCopyMode Previous = Canvas->CopyMode();
    Canvas->SetCopyMode(cmSrcCopy);
    try {
        Canvas->CopyRect(Dest, Source.Canvas(), From);
    } catch (...) {
        Canvas->SetCopyMode(Previous);
        throw;
    }
    Canvas->SetCopyMode(Previous);
}

void CopyOnto(TCanvas* Canvas, const TRect& Dest, TBitmap& Source) {
    CopyOnto(Canvas, Dest, Source, WholeArea(Source));
}

TRect Shifted(const TRect& Rect, int X, int Y) {
    return {Rect.Left + X, Rect.Top + Y, Rect.Right + X, Rect.Bottom + Y};
}

// More areas than this are refreshed as one, the whole target.
constexpr size_t MostStaleAreas = 8;

} // namespace

TFrameDisposal FrameDisposal(const TGIFSubImage& Frame) {
    TFrameDisposal Disposal = fdKeep;
    const TGIFExtensionList& List = *Frame.ExtensionList;
    for (int i = 0; i < List.ItemCount(); ++i)
        if (auto* Control = dynamic_cast<const TGIFGraphicControlExtension*>(List.ExtensionAt(i)))
            Disposal = Control->DisposalMethod(); // the last one wins
    return Disposal;
}

void TGIFComposition::PrepareBuffers(TGIFImage& Image, TCanvas* ATargetCanvas,
                                     const TRect& ATargetRect, TPaintOptions AOptions) {
    TargetCanvas = ATargetCanvas;
    TargetRect = ATargetRect;
    Options = AOptions;
    TColor Fill;
    if (Image.ClearColor != clNone)
        Fill = ColorToRGB(Image.ClearColor);
    else if (Image.GlobalTable()->EntryCount > 0)
        Fill = Image.ScreenBackground();
    else
        Fill = ColorToRGB(clWindow);

    bool RestoreBackground = Options.Contains(poClearOnRepeat), RestorePrevious = false;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        const TGIFGraphicControlExtension* Control = Image.FrameAt(i)->ControlExtension;
        if (Control == nullptr) continue;
        RestoreBackground |= Control->DisposalMethod() == fdRestoreBackground;
        RestorePrevious |= Control->DisposalMethod() == fdRestorePrevious;
    }
    if (!RestoreBackground && !RestorePrevious) return; // frames go straight to the target

    const int Width = TargetRect.Width(), Height = TargetRect.Height();
    auto SnapshotOfTarget = [&] {
        std::unique_ptr<TBitmap> Buffer = NewBuffer(Width, Height, Fill);
        Buffer->Canvas()->CopyRect(WholeArea(*Buffer), TargetCanvas, TargetRect);
        return Buffer;
    };
    if (RestoreBackground && Options.Contains(poUseTransparency) && TargetColor == clNone)
        BackgroundSnapshot = SnapshotOfTarget();
    ComposeBuffer = SnapshotOfTarget();
    SaveBuffer.reset();
    Stale.clear();
}

void TGIFComposition::PaintFrameBuffered(TGIFSubImage& Frame, bool FirstOfPass,
                                         TFrameDisposal Current, TFrameDisposal Last) {
    const bool ClearFirst = Options.Contains(poClearOnRepeat) && FirstOfPass;
    TFramePlan Plan = PlanFrame(Current, Last);
    // Once the first frame's area is cleared for a new pass the target no longer shows the
    // composition, so a restore-previous frame is composed in the save buffer instead.
    if (ClearFirst && Plan.Surface == TSurface::Target) Plan = {TSurface::Save, true, false};
    const bool Transparent = Options.Contains(poUseTransparency);
    const bool Tiled = Options.Contains(poTiled);

    // Palettes need no selecting: every buffer and target here is a true-colour surface.
    // Drawing and restoring change the buffers and the target only in the frame's area.
    const TRect Area = FrameArea(Frame);
    if (ClearFirst) {
        RestoreFrameArea(Frame);
        MarkStale(Area);
    }
    switch (Plan.Surface) {
    case TSurface::None:
        break;
    case TSurface::Target:
        Frame.PaintFrame(TargetCanvas, TargetRect, Transparent, Tiled);
        MarkStale(Area);
        break;
    case TSurface::Compose:
        Frame.PaintFrame(ComposeBuffer->Canvas(), WholeArea(*ComposeBuffer), Transparent, Tiled);
        break;
    case TSurface::Save:
        ComposeInSaveBuffer(Frame, Area);
        break;
    }
    if (Plan.CopyToTarget)
        CopyToTarget(Plan.Surface == TSurface::Save ? *SaveBuffer : *ComposeBuffer, Area);
    // The next frame starts from the background here, while the target still shows this one.
    if (Plan.RestoreAfter) {
        RestoreFrameArea(Frame);
        MarkStale(Area);
    }
}

TRect TGIFComposition::FrameArea(TGIFSubImage& Frame) {
    const TRect Whole = WholeArea(*ComposeBuffer);
    TRect Area;
    if (Options.Contains(poTiled)) return Whole;
    IntersectRect(Area, Frame.MapFrameRect(Whole), Whole);
    return Area;
}

// The save buffer holds the composition with the frame drawn on it, while the composition
// stays as it was: only the frame's area of it is needed when the target is kept.
void TGIFComposition::ComposeInSaveBuffer(TGIFSubImage& Frame, const TRect& Area) {
    if (SaveBuffer == nullptr)
        SaveBuffer = NewBuffer(ComposeBuffer->Width(), ComposeBuffer->Height(), clBlack);
    if (TargetKept) {
        if (!Area.IsEmpty()) CopyOnto(SaveBuffer->Canvas(), Area, *ComposeBuffer, Area);
    } else
        CopyOnto(SaveBuffer->Canvas(), WholeArea(*SaveBuffer), *ComposeBuffer);
    Frame.PaintFrame(SaveBuffer->Canvas(), WholeArea(*SaveBuffer),
                     Options.Contains(poUseTransparency), Options.Contains(poTiled));
}

void TGIFComposition::MarkStale(const TRect& Area) {
    if (!TargetKept || Area.IsEmpty()) return;
    if (Stale.size() < MostStaleAreas)
        Stale.push_back(Area);
    else
        Stale.assign(1, WholeArea(*ComposeBuffer));
}

// Makes the target show Source, the buffer the frame was composed in, which differs from the
// compose buffer at most in the frame's Area.
void TGIFComposition::CopyToTarget(TBitmap& Source, const TRect& Area) {
    if (!TargetKept) {
        CopyOnto(TargetCanvas, TargetRect, Source);
        return;
    }
    const auto Refresh = [&](TBitmap& From, const TRect& Rect) {
        if (!Rect.IsEmpty())
            CopyOnto(TargetCanvas, Shifted(Rect, TargetRect.Left, TargetRect.Top), From, Rect);
    };
    for (const TRect& Old : Stale)
        Refresh(*ComposeBuffer, Old);
    Stale.clear();
    Refresh(Source, Area);
    if (&Source != ComposeBuffer.get()) MarkStale(Area);
}

void TGIFComposition::PaintFrameDirect(TGIFSubImage& Frame) {
    Frame.PaintFrame(TargetCanvas, TargetRect, Options.Contains(poUseTransparency),
                     Options.Contains(poTiled));
}

void TGIFComposition::RestoreFrameArea(TGIFSubImage& Frame) {
    TCanvas* Canvas = ComposeBuffer->Canvas();
    const TRect Area = WholeArea(*ComposeBuffer);
    // With transparency the background is what the target showed when the painter began;
    // without it, the fill colour.
    const bool Transparent = Options.Contains(poUseTransparency);
    TBitmap* Background = Transparent ? BackgroundSnapshot.get() : nullptr;
    const TColor Fill = Canvas->Brush()->Color();
    if (Transparent && TargetColor != clNone) Canvas->Brush()->SetColor(TargetColor);
    auto Restore = [&](const TRect& Rect) {
        if (Background != nullptr)
            Canvas->CopyRect(Rect, Background->Canvas(), Rect);
        else
            Canvas->FillRect(Rect);
    };
    // The brush goes back to the fill colour even when drawing raises.
    struct TBrushBack {
        TCanvas* Canvas;
        TColor Fill;
        ~TBrushBack() { Canvas->Brush()->SetColor(Fill); }
    } BrushBack{Canvas, Fill};
    if (Options.Contains(poTiled))
        WalkFrameTiles(Frame, Canvas->ClipRect(), Area,
                       [&](int X, int Y) { Restore(RectAt(X, Y, Frame.Width(), Frame.Height())); });
    else
        Restore(Frame.MapFrameRect(Area));
}

void TGIFComposition::ReleaseBuffers() {
    ComposeBuffer.reset();
    SaveBuffer.reset();
    BackgroundSnapshot.reset();
}
