// The frame's crop and merge operations, for the optimizer: trimming a transparent border,
// cropping to a rectangle, and hiding the pixels that repeat the frame beneath.
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>

namespace {

bool ColumnHolds(const TGIFSubImage& Frame, int X, uint8_t Value) {
    const uint8_t* P = Frame.PixelData.get() + X;
    for (int Y = 0; Y < Frame.Height(); ++Y, P += Frame.Width())
        if (*P != Value) return false;
    return true;
}

bool RowHolds(const TGIFSubImage& Frame, int Y, int Left, int Right, uint8_t Value) {
    const uint8_t* Row = Frame.PixelData.get() + size_t(Y) * size_t(Frame.Width());
    return std::all_of(Row + Left, Row + Right + 1, [Value](uint8_t P) { return P == Value; });
}

// Entries beyond a table's end have no colour to compare, so they never count as equal.
bool SameColor(const TGIFColorMap& A, int P, const TGIFColorMap& B, int Q) {
    if (P >= A.EntryCount || Q >= B.EntryCount) return false;
    return std::memcmp(A.Triples() + 3 * P, B.Triples() + 3 * Q, 3) == 0;
}

} // namespace

void TGIFSubImage::TrimTransparentBorder() {
    const int T = TransparentIndexOf(*this);
    if (IsEmpty() || T < 0) return;
    int L = 0, R = Width() - 1;
    while (L <= R && ColumnHolds(*this, L, uint8_t(T)))
        ++L;
    while (L <= R && ColumnHolds(*this, R, uint8_t(T)))
        --R;
    int Tp = 0, B = Height() - 1;
    if (L <= R) {
        while (Tp <= B && RowHolds(*this, Tp, L, R, uint8_t(T)))
            ++Tp;
        while (Tp <= B && RowHolds(*this, B, L, R, uint8_t(T)))
            --B;
    }
    if (L > R || Tp > B) {
        Reset(); // nothing shows; the optimizer removes the frame
        return;
    }
    CropPixels({L, Tp, R + 1, B + 1});
}

void TGIFSubImage::CropPixels(const TRect& Rect) {
    const int NewWidth = Rect.Width(), NewHeight = Rect.Height();
    auto Pixels = GuardAllocation(
        [&] { return std::make_unique<uint8_t[]>(size_t(NewWidth) * size_t(NewHeight)); });
    for (int Y = 0; Y < NewHeight; ++Y)
        std::memcpy(Pixels.get() + size_t(Y) * size_t(NewWidth),
                    PixelData.get() + size_t(Rect.Top + Y) * size_t(Width()) + size_t(Rect.Left),
                    size_t(NewWidth));
    // A painter thread may be rendering this frame. The descriptor is set directly: the frame
    // only shrinks, so the logical screen stays as it is.
    auto Guard = LockRendering(OwnerImage);
    PixelData = std::move(Pixels);
    PixelDataSize = NewWidth * NewHeight;
    Descriptor.Left = uint16_t(Left() + Rect.Left);
    Descriptor.Top = uint16_t(Top() + Rect.Top);
    Descriptor.Width = uint16_t(NewWidth);
    Descriptor.Height = uint16_t(NewHeight);
    DiscardRenderedBitmap();
    DiscardMask();
}

bool TGIFSubImage::CanGainTransparency() {
    if (ColorTable->EntryCount > 0) return ColorTable->EntryCount < 256;
    if (OwnerImage == nullptr) return false;
    const int Entries = OwnerImage->GlobalTable()->EntryCount;
    return Entries >= 1 && Entries <= 255;
}

int TGIFSubImage::ObtainTransparentIndex() {
    if (ColorTable->EntryCount > 0) return ColorTable->AppendColor(0);
    if (OwnerImage == nullptr) RaiseGIFError(gifmsg::NoColorTable);
    TGIFGlobalColorMap* Global = OwnerImage->GlobalTable();
    // Borrowing keeps the global table short, but only an index this frame does not show:
    // its own pixels of that index would vanish. Each index is looked for once: many frames
    // share one.
    std::bitset<256> Tried;
    for (int i = 0; i < OwnerImage->FrameCount(); ++i) {
        const TGIFSubImage* Other = OwnerImage->FrameAt(i);
        const int Index = TransparentIndexOf(*Other);
        if (Other == this || Index < 0 || Other->ColorTable->EntryCount > 0) continue;
        if (Index >= Global->EntryCount || Tried[size_t(Index)]) continue;
        Tried.set(size_t(Index));
        if (!UsesIndex(*this, Index)) return Index;
    }
    return Global->AppendColor(0);
}

void TGIFSubImage::HideUnchangedPixels(TGIFSubImage* Previous) {
    if (IsEmpty() || Previous == nullptr || Previous->IsEmpty()) return;
    // Only a frame that is drawn and kept stays beneath: disposal 2 and 3 take it away again,
    // and the painter draws nothing for the undefined values 4 to 7.
    const TFrameDisposal Beneath = DisposalOf(*Previous);
    if (Beneath != fdUnspecified && Beneath != fdKeep) return;
    TRect Overlap;
    if (!IntersectRect(Overlap, FrameBounds(), Previous->FrameBounds())) return;
    // A transparency flag on a second control extension has no index this frame could use.
    if (UsesTransparency && ControlExtension == nullptr) return;
    const bool WasTransparent = UsesTransparency;
    int D = TransparentIndexOf(*this);
    // A new entry takes the index after the table's last, which pixels of a damaged frame may
    // already hold: they would vanish.
    if (D < 0 && (!CanGainTransparency() || HoldsUndefinedIndices(*this))) return;
    // Pixels beyond the table cannot be written, even of the transparent index.
    if (D >= EffectiveColorTable()->EntryCount) return;
    const int S = TransparentIndexOf(*Previous);
    TGIFColorMap* Table = EffectiveColorTable();
    TGIFColorMap* BeneathTable = Previous->EffectiveColorTable();

    const int Columns = Overlap.Width();
    for (int Y = Overlap.Top; Y < Overlap.Bottom; ++Y) {
        uint8_t* Row =
            PixelData.get() + size_t(Y - Top()) * size_t(Width()) + size_t(Overlap.Left - Left());
        const uint8_t* BeneathRow = Previous->PixelData.get() +
                                    size_t(Y - Previous->Top()) * size_t(Previous->Width()) +
                                    size_t(Overlap.Left - Previous->Left());
        for (int X = 0; X < Columns; ++X) {
            const int P = Row[X], Q = BeneathRow[X];
            if (P == D || Q == S) continue;
            if (!(Table == BeneathTable && P == Q) && !SameColor(*Table, P, *BeneathTable, Q))
                continue;
            if (D < 0) D = ObtainTransparentIndex();
            Row[X] = uint8_t(D);
        }
    }
    if (!WasTransparent && D >= 0) {
        TGIFGraphicControlExtension* Control = ObtainControlExtension(*this);
        Control->SetHasTransparency(true);
        Control->SetTransparentIndex(uint8_t(D));
    }
    DiscardRenderedBitmap();
    DiscardMask();
}
