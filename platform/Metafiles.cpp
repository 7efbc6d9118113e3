/*
 * Keeps a list of filled rectangles and bitmap copies and plays it back in recording order, so
 * later records paint over earlier ones. The recording calls append to the list; Draw passes each
 * record's rectangle through Scale and paints the result. The size is set apart from the records
 * and is the space they are scaled from. While either dimension is 0 nothing is painted, and a
 * later change of size rescales what is already recorded.
 */
#include "platform/Metafiles.h"

#include "platform/Canvas.h"

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr) {
        FWidth = FHeight = 0;
        FRecords.clear();
        Changed(this);
        return;
    }
    if (auto* Other = dynamic_cast<TMetafile*>(Source)) {
        // Recorded bitmaps never change, so the copies share them.
        FRecords = Other->FRecords;
        FWidth = Other->FWidth;
        FHeight = Other->FHeight;
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TMetafile::SetHeight(int Value) {
    if (Value < 0) throw EInvalidGraphicOperation(SInvalidBitmapSize);
    if (Value == FHeight) return;
    FHeight = Value;
    Changed(this);
}

void TMetafile::SetWidth(int Value) {
    if (Value < 0) throw EInvalidGraphicOperation(SInvalidBitmapSize);
    if (Value == FWidth) return;
    FWidth = Value;
    Changed(this);
}

void TMetafile::LoadFromStream(TStream&) {
    throw EInvalidGraphicOperation(SMetafileStreamsUnsupported);
}

void TMetafile::SaveToStream(TStream&) {
    throw EInvalidGraphicOperation(SMetafileStreamsUnsupported);
}

void TMetafile::RecordFillRect(const TRect& Rect, TColor Color) {
    FRecords.push_back({Rect, Color, nullptr});
    Changed(this);
}

void TMetafile::RecordDraw(int X, int Y, TBitmap* Bitmap) {
    if (Bitmap == nullptr || Bitmap->Empty()) return;
    // Copied now, so that later changes to the caller's bitmap do not reach the recording.
    auto Copy = std::make_shared<TBitmap>();
    Copy->Assign(Bitmap);
    FRecords.push_back({TRect{X, Y, X + Bitmap->Width(), Y + Bitmap->Height()}, clBlack, Copy});
    Changed(this);
}

void TMetafile::Clear() {
    // The size stays as it is, unlike when null is assigned.
    FRecords.clear();
    Changed(this);
}

// Needs a non-zero size, which Draw checks first. With a width of 100 and a target from 10 to 210,
// a left edge of 25 lands on 10 + 25 * 200 / 100 = 60.
TRect TMetafile::Scale(const TRect& R, const TRect& Target) const {
    const int W = Target.Right - Target.Left, H = Target.Bottom - Target.Top;
    return {Target.Left + MulDiv(R.Left, W, FWidth), Target.Top + MulDiv(R.Top, H, FHeight),
            Target.Left + MulDiv(R.Right, W, FWidth), Target.Top + MulDiv(R.Bottom, H, FHeight)};
}

void TMetafile::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (ACanvas == nullptr || GetEmpty()) return;
    // Fills alter the canvas's own brush, so its state is copied here and put back after the last
    // record.
    TBrush Saved = *ACanvas->Brush();
    for (const TRecord& Record : FRecords) {
        const TRect Target = Scale(Record.Rect, Rect);
        if (Record.Bitmap) {
            Record.Bitmap->Draw(ACanvas, Target);
        } else {
            ACanvas->Brush()->SetStyle(bsSolid);
            ACanvas->Brush()->SetColor(Record.Color);
            ACanvas->FillRect(Target);
        }
    }
    *ACanvas->Brush() = Saved;
}
