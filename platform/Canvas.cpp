/*
 * Draws on a bitmap and keeps a process-wide table of live device contexts. Constructing a TCanvas
 * enters its kind and bitmap in that table, and destroying it removes the entry, so lookups by
 * handle see just contexts whose canvas still exists. Drawing calls clip to the surface's bounds
 * or pass them on as the clip, hand the pixel work to the transfer functions, then announce it
 * through Changed. StretchCopy and MaskedCopy leave that announcement to their caller.
 */
#include "platform/Canvas.h"

#include "platform/ByteOrder.h"
#include "platform/PixelTransfer.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

// ---------------------------------------------------------------------------------------------
// Device-context identities

namespace {

struct TLiveContext {
    TDCKind Kind;
    TBitmap* Surface; // the bitmap selected into the context
};

struct TContextRegistry {
    std::mutex Lock;
    std::unordered_map<HDC, TLiveContext> Live;
    // Counts up from 1 and is never wound back, so 0 stays free to mean no context and a released
    // value is not handed out again.
    HDC Next = 1;
};

TContextRegistry& Contexts() {
    // Built on first use, inside the first canvas's constructor, so canvases with static lifetime
    // find it ready and it is destroyed after them.
    static TContextRegistry Instance;
    return Instance;
}

HDC AcquireContext(TDCKind Kind, TBitmap* Surface) {
    auto& R = Contexts();
    std::lock_guard<std::mutex> Guard(R.Lock);
    HDC DC = R.Next++;
    R.Live.emplace(DC, TLiveContext{Kind, Surface});
    return DC;
}

void ReleaseContext(HDC DC) {
    auto& R = Contexts();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.Live.erase(DC);
}

TRasterOp RasterOpOf(TCopyMode Mode) {
    switch (Mode) {
    case cmSrcInvert:
        return TRasterOp::SrcInvert;
    case cmSrcAnd:
        return TRasterOp::SrcAnd;
    case cmSrcPaint:
        return TRasterOp::SrcPaint;
    case cmNotSrcCopy:
        return TRasterOp::NotSrcCopy;
    // cmSrcCopy lands here, as does a value outside the enumeration.
    default:
        return TRasterOp::SrcCopy;
    }
}

} // namespace

uint32_t GetObjectType(HDC DC) {
    auto& R = Contexts();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.Live.find(DC);
    if (It == R.Live.end()) return 0;
    return It->second.Kind == dcWindow ? OBJ_DC : OBJ_MEMDC;
}

int GetDIBColorTable(HDC DC, int Start, int Count, uint8_t* Quads) {
    auto& R = Contexts();
    // Held until the return, so the context cannot be released while its bitmap is read. The mutex
    // is not recursive: nothing called below may look up a context.
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.Live.find(DC);
    if (It == R.Live.end()) return 0;
    TBitmap& Bitmap = *It->second.Surface;
    const int Bits = BitsPerPixel(Bitmap.PixelFormat());
    if (Bits > 8) return 0;
    // The palette may be shorter than the depth allows. A 4-bit bitmap with 10 entries gives 10;
    // Start 8 and Count 16 then copy 2.
    const int Total = std::min(PaletteEntryCount(Bitmap.GetPalette()), 1 << Bits);
    if (Start < 0 || Start >= Total || Count <= 0) return 0;
    const int N = std::min(Count, Total - Start);
    const auto& Colors = Bitmap.ColorTable();
    for (int i = 0; i < N; ++i) {
        StoreLE32(Quads + 4 * i, Colors[size_t(Start + i)] & 0xFFFFFF); // blue, green, red, 0
    }
    return N;
}

// ---------------------------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas(TBitmap& ASurface, TDCKind Kind)
    : FSurface(&ASurface), FHandle(AcquireContext(Kind, &ASurface)) {}

TCanvas::~TCanvas() {
    ReleaseContext(FHandle);
}

TRect TCanvas::ClipRect() const {
    return {0, 0, FSurface->GetWidth(), FSurface->GetHeight()};
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
    FSurface->Changed(FSurface);
}

void TCanvas::StretchCopy(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect,
                          TCopyMode Mode) {
    TTransfer T;
    T.Dest = Dest;
    T.Source = SourceRect;
    T.Clip = ClipRect();
    T.Op = RasterOpOf(Mode);
    TransferPixels(Source.Surface(), FSurface->Surface(), T);
}

// CopyMode is not consulted here, unlike in CopyRect.
void TCanvas::MaskedCopy(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect,
                         const TMonoBitmap& Mask, TPoint MaskOrigin) {
    TTransfer T;
    T.Dest = Dest;
    T.Source = SourceRect;
    T.Clip = ClipRect();
    T.Mask = &Mask;
    T.MaskOrigin = MaskOrigin;
    TransferPixels(Source.Surface(), FSurface->Surface(), T);
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
    // Nothing to draw also means no change notification.
    if (Graphic == nullptr || Graphic->Empty()) return;
    Graphic->Draw(this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
    Changed();
}

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic) {
    if (Graphic == nullptr || Graphic->Empty()) return;
    Graphic->Draw(this, Rect);
    Changed();
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
    if (Canvas == nullptr) return;
    StretchCopy(Dest, *Canvas->FSurface, Source, FCopyMode);
    Changed();
}

void TCanvas::FillRect(const TRect& Rect) {
    if (FBrush.Style() == bsClear) return;
    TRect Area;
    // An area wholly outside the surface ends here, without a notification.
    if (!IntersectRect(Area, Rect, ClipRect())) return;
    FillPixels(FSurface->Surface(), Area, ColorToRgb(FBrush.Color()));
    Changed();
}

TColor TCanvas::Pixels(int X, int Y) const {
    return FSurface->PixelColor(X, Y);
}

void TCanvas::SetPixels(int X, int Y, TColor Color) {
    TRect Clip = ClipRect();
    // Right and Bottom are exclusive: at width 10 the last valid X is 9.
    if (X < Clip.Left || X >= Clip.Right || Y < Clip.Top || Y >= Clip.Bottom) return;
    WritePixel(FSurface->Surface(), X, Y, ColorToRgb(Color));
    Changed();
}
