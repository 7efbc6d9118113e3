// Canvases of the platform layer: drawing on a bitmap, and the device-context identities that
// tell a window's surface from a memory bitmap's and a live one from a released one.
#pragma once

#include "platform/Bitmaps.h"
#include "platform/Graphics.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Device contexts: an identity only. A value stays unique for the life of the program, so a
// released context is never mistaken for a newer one.

using HDC = uint64_t; // 0: none

enum TDCKind : uint8_t { dcWindow, dcMemory };

// The object types a device context reports.
inline constexpr uint32_t OBJ_DC = 3;     // a window's context
inline constexpr uint32_t OBJ_MEMDC = 10; // a memory context, such as a bitmap's

// OBJ_DC or OBJ_MEMDC while the context lives; 0 once it is released or for 0.
uint32_t GetObjectType(HDC DC);
// The colour table of the indexed bitmap selected into DC, as four-byte records blue, green,
// red, 0, from entry Start on; answers the number copied (0 for a live context without an
// indexed bitmap and for a released one).
int GetDIBColorTable(HDC DC, int Start, int Count, uint8_t* Quads);

// ---------------------------------------------------------------------------------------------

// How CopyRect, Draw and StretchDraw combine source pixels with the destination.
enum TCopyMode : uint32_t {
    cmSrcCopy = 0x00CC0020,   // source
    cmSrcInvert = 0x00660046, // source xor destination
    cmSrcAnd = 0x008800C6,    // source and destination
    cmSrcPaint = 0x00EE0086,  // source or destination
    cmNotSrcCopy = 0x00330008 // inverted source
};

enum TBrushStyle : uint8_t { bsSolid, bsClear };

class TBrush {
public:
    TColor Color() const { return FColor; }
    void SetColor(TColor Value) { FColor = Value; }
    TBrushStyle Style() const { return FStyle; }
    void SetStyle(TBrushStyle Value) { FStyle = Value; }

private:
    TColor FColor = clWhite;
    TBrushStyle FStyle = bsSolid;
};

// Draws on a bitmap, the canvas's surface, which must outlive it. On an indexed surface every
// colour becomes the nearest palette entry. Drawing stays inside ClipRect.
class TCanvas : public TPersistent {
public:
    explicit TCanvas(TBitmap& ASurface, TDCKind Kind = dcMemory);
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC Handle() const { return FHandle; }
    TBitmap& Surface() const { return *FSurface; }
    TBrush* Brush() { return &FBrush; }
    TCopyMode CopyMode() const { return FCopyMode; }
    void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
    // The surface's bounds.
    TRect ClipRect() const;

    // Each of these announces the drawing through Changed.
    void Draw(int X, int Y, TGraphic* Graphic);
    void StretchDraw(const TRect& Rect, TGraphic* Graphic);
    // Copies Source of Canvas onto Dest, stretching when the sizes differ, with CopyMode.
    void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);
    void FillRect(const TRect& Rect);
    // -1 outside the surface.
    TColor Pixels(int X, int Y) const;
    void SetPixels(int X, int Y, TColor Color);

    // Pixel transfers that work on the surface directly, as a device context's own calls do;
    // their callers announce the drawing with Changed. Destination pixels take the source
    // pixel under their centre (nearest neighbour).
    void StretchCopy(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect,
                     TCopyMode Mode);
    // Source copy except where Mask has a 1 bit; the mask is read at the source coordinates,
    // with MaskOrigin at SourceRect's top-left corner. Bits outside the mask count as 0.
    void MaskedCopy(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect,
                    const TMonoBitmap& Mask, TPoint MaskOrigin);

    // Fires OnChange, then the surface's change notification.
    void Changed();
    TNotifyEvent OnChange;

private:
    TBitmap* FSurface;
    HDC FHandle;
    TBrush FBrush;
    TCopyMode FCopyMode = cmSrcCopy;
};
