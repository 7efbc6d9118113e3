// Metafiles of the platform layer: a recorded list of drawing calls that is played back onto a
// canvas, scaled from the metafile's own size to the rectangle it is drawn into.
#pragma once

#include "platform/Bitmaps.h"

#include <memory>
#include <vector>

inline constexpr const char* SMetafileStreamsUnsupported =
    "Metafiles cannot be loaded or saved as streams";

class TMetafile : public TGraphic {
public:
    TMetafile();
    ~TMetafile() override;
    TMetafile(const TMetafile&) = delete;
    TMetafile& operator=(const TMetafile&) = delete;

    // TPersistent: copies another metafile's size and records; nil empties this one.
    void Assign(TPersistent* Source) override;

    // TGraphic: plays the records, scaled to Rect.
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return FWidth == 0 || FHeight == 0; }
    int GetHeight() override { return FHeight; }
    int GetWidth() override { return FWidth; }
    // Negative sizes are refused.
    void SetHeight(int Value) override;
    void SetWidth(int Value) override;
    // Refused: metafiles are only recorded in code.
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;

    // Recording, in the metafile's own coordinates.
    void RecordFillRect(const TRect& Rect, TColor Color);
    // A copy of the bitmap is kept; a transparent bitmap is drawn through its mask.
    void RecordDraw(int X, int Y, TBitmap* Bitmap);
    int RecordCount() const { return int(FRecords.size()); }
    void Clear();

private:
    struct TRecord {
        TRect Rect;
        TColor Color = clBlack;
        std::shared_ptr<TBitmap> Bitmap; // null for a filled rectangle
    };
    TRect Scale(const TRect& R, const TRect& Target) const;

    int FWidth = 0;
    int FHeight = 0;
    std::vector<TRecord> FRecords;
};
