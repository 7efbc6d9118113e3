#include "gif/painting/GIFFrameDrawing.h"

#include "gif/document/TGIFImage.h"

#include <algorithm>
#include <climits>

namespace {

int ClampToInt(int64_t Value) {
    return int(std::clamp<int64_t>(Value, INT_MIN, INT_MAX));
}

// The tile starts along one axis: Origin, then every Step while the start lies before End.
// Tiles wholly outside the canvas's clip range cannot show and are left out, so that a huge
// area over a small screen costs no more than the canvas shows.
struct TTileAxis {
    int64_t First;
    int64_t Step; // 0: a single tile
    int64_t End;
};

TTileAxis TileAxis(int64_t Origin, int64_t Size, int64_t Step, int64_t End, int64_t ClipStart,
                   int64_t ClipEnd) {
    End = std::min(End, ClipEnd);
    if (Step <= 0) return {Origin, 0, Origin + Size > ClipStart ? End : Origin};
    int64_t First = Origin;
    if (First + Size <= ClipStart) First += ((ClipStart - (First + Size)) / Step + 1) * Step;
    return {First, Step, End};
}

// Walks the tiles by columns, each column top to bottom: every tile is the frame at its place
// in one copy of the logical screen, the copies laid edge to edge from Target's corner.
template <class F>
void WalkTiles(const TGIFSubImage& Frame, const TRect& Clip, const TRect& Target, F DrawTile) {
    int ScreenWidth = Frame.OwnerImage ? Frame.OwnerImage->GetWidth() : 0;
    int ScreenHeight = Frame.OwnerImage ? Frame.OwnerImage->GetHeight() : 0;
    TTileAxis Columns = TileAxis(int64_t(Target.Left) + Frame.Left(), Frame.Width(), ScreenWidth,
                                 Target.Right, Clip.Left, Clip.Right);
    TTileAxis Rows = TileAxis(int64_t(Target.Top) + Frame.Top(), Frame.Height(), ScreenHeight,
                              Target.Bottom, Clip.Top, Clip.Bottom);
    for (int64_t X = Columns.First; X < Columns.End; X += Columns.Step) {
        for (int64_t Y = Rows.First; Y < Rows.End; Y += Rows.Step) {
            DrawTile(int(X), int(Y));
            if (Rows.Step == 0) break;
        }
        if (Columns.Step == 0) break;
    }
}

void PaintMasked(TGIFSubImage& Frame, TCanvas& Canvas, const TRect& Target, bool Tiled) {
    TBitmap* Source = Frame.RenderBitmap();
    const TMonoBitmap* Mask = Frame.MaskBitmap.get();
    if (Source != nullptr && Mask != nullptr) {
        int W = Frame.Width(), H = Frame.Height();
        if (!Tiled) {
            int TargetWidth = ClampToInt(int64_t(Target.Right) - Target.Left);
            int TargetHeight = ClampToInt(int64_t(Target.Bottom) - Target.Top);
            MaskedStretchBlit(&Canvas, Target.Left, Target.Top, TargetWidth, TargetHeight, *Source,
                              0, 0, W, H, *Mask, 0, 0);
        } else {
            WalkTiles(Frame, Canvas.ClipRect(), Target, [&](int X, int Y) {
                MaskedStretchBlit(&Canvas, X, Y, W, H, *Source, 0, 0, W, H, *Mask, 0, 0);
            });
        }
    }
    // The pixels went around the canvas's own operations, so the drawing is announced here.
    Canvas.Changed();
}

} // namespace

TRect RectAt(int X, int Y, int Width, int Height) {
    return {X, Y, ClampToInt(int64_t(X) + Width), ClampToInt(int64_t(Y) + Height)};
}

void WalkFrameTiles(const TGIFSubImage& Frame, const TRect& Clip, const TRect& Area,
                    const std::function<void(int X, int Y)>& Tile) {
    WalkTiles(Frame, Clip, Area, Tile);
}

void MaskedStretchBlit(TCanvas* Dst, int DstX, int DstY, int DstW, int DstH, const TBitmap& Src,
                       int SrcX, int SrcY, int SrcW, int SrcH, const TMonoBitmap& Mask, int MaskX,
                       int MaskY) {
    Dst->MaskedCopy(RectAt(DstX, DstY, DstW, DstH), Src, RectAt(SrcX, SrcY, SrcW, SrcH), Mask,
                    {MaskX, MaskY});
}

TRect TGIFSubImage::MapFrameRect(const TRect& Area) const {
    int AreaWidth = ClampToInt(int64_t(Area.Right) - Area.Left);
    int AreaHeight = ClampToInt(int64_t(Area.Bottom) - Area.Top);
    int ScreenWidth = OwnerImage ? OwnerImage->GetWidth() : 0;
    int ScreenHeight = OwnerImage ? OwnerImage->GetHeight() : 0;
    auto Offset = [](int Origin, int Scaled) { return ClampToInt(int64_t(Origin) + Scaled); };
    // Each edge is scaled from its own screen coordinate, so frames that touch still touch.
    return {Offset(Area.Left, MulDiv(Left(), AreaWidth, ScreenWidth)),
            Offset(Area.Top, MulDiv(Top(), AreaHeight, ScreenHeight)),
            Offset(Area.Left, MulDiv(Left() + Width(), AreaWidth, ScreenWidth)),
            Offset(Area.Top, MulDiv(Top() + Height(), AreaHeight, ScreenHeight))};
}

void TGIFSubImage::PaintFrame(TCanvas* Canvas, const TRect& Area, bool Transparent, bool Tiled) {
    PaintFrameBitmap(Canvas, Tiled ? Area : MapFrameRect(Area), Transparent, Tiled);
}

void TGIFSubImage::PaintFrameBitmap(TCanvas* Canvas, const TRect& Target, bool Transparent,
                                    bool Tiled) {
    if (Transparent && UsesTransparency && MaskAvailable()) {
        PaintMasked(*this, *Canvas, Target, Tiled);
        return;
    }
    TBitmap* Bitmap = RenderBitmap();
    if (!Tiled) {
        Canvas->StretchDraw(Target, Bitmap); // covers Target, transparent pixels included
        return;
    }
    WalkTiles(*this, Canvas->ClipRect(), Target,
              [&](int X, int Y) { Canvas->StretchDraw(RectAt(X, Y, Width(), Height()), Bitmap); });
}
