// Importing other pictures into a frame: frames, bitmaps of every format, icons, metafiles and
// any other graphic, with their transparency.
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TDIB.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/reduction/ReduceToPalette.h"
#include "gif/reduction/TColorQuantizer.h"
#include "platform/Canvas.h"
#include "platform/Icons.h"
#include "platform/Metafiles.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Running reports come every this many rows.
constexpr int ConvertingRowInterval = 32;
constexpr int MaxColorsBesideTransparent = 255;
constexpr int QuantizeDepth = 8;

bool IsIndexed(TPixelFormat Format) {
    return Format == pf1bit || Format == pf4bit || Format == pf8bit;
}

// The image's reduction settings, the program's defaults for a frame without an image. A
// transparent picture quantized to a whole table of 256 colours would use every one of them and
// leave no place for its transparent colour, so it is quantized to 255.
std::unique_ptr<TBitmap> ReduceForFrame(TBitmap* Source, const TGIFImage* Image) {
    const TReductionMethod Method = Image ? Image->ReductionMethod : DefaultReductionMethod;
    const TDitherKind Dither = Image ? Image->DitherKind : DefaultDitherKind;
    const int Bits = Image ? Image->ReductionDepth : DefaultReductionBits;
    const bool Quantized = Method == rdQuantize || Method == rdRefinedQuantize;
    if (!Quantized || !Source->Transparent() || std::clamp(Bits, 0, 8) != 8)
        return ReduceToPalette(Source, Method, Dither, Bits);
    if (Method == rdRefinedQuantize)
        return ReduceToRefinedPalette(Source, Dither, MaxColorsBesideTransparent);
    HPALETTE Palette;
    {
        TDIBReader Reader(Source, pf24bit);
        Palette = QuantizedPalette(&Reader, MaxColorsBesideTransparent, QuantizeDepth, false);
    }
    std::unique_ptr<TBitmap> Result =
        ReduceToPalette(Source, rdCustomPalette, Dither, Bits, Palette);
    DeleteObject(Palette);
    return Result;
}

// The most recent colours and their indices: runs of equal or alternating colours are found
// without searching the table.
class TColorRing {
public:
    // The index of Color, or -1. The search starts at the last hit and walks backwards.
    int Find(uint32_t Color) {
        int Slot = FHit;
        do {
            if (!FFilled[size_t(Slot)]) return -1;
            if (FColors[size_t(Slot)] == Color) {
                FHit = Slot;
                return FIndices[size_t(Slot)];
            }
            Slot = (Slot + Slots - 1) % Slots;
        } while (Slot != FHit);
        return -1;
    }

    void Store(uint32_t Color, int Index) {
        FLast = (FLast + 1) % Slots;
        FColors[size_t(FLast)] = Color;
        FIndices[size_t(FLast)] = Index;
        FFilled[size_t(FLast)] = true;
        FHit = FLast;
    }

private:
    static constexpr int Slots = 8;
    std::array<uint32_t, Slots> FColors{};
    std::array<int, Slots> FIndices{};
    std::array<bool, Slots> FFilled{};
    int FHit = 0;
    int FLast = Slots - 1;
};

// A bitmap of the graphic, made the preferred way first and the other way when that fails.
std::unique_ptr<TBitmap> BitmapOfGraphic(TGraphic* Graphic, bool RasterizeFirst) {
    auto Rasterized = [Graphic] {
        auto Bitmap = std::make_unique<TBitmap>();
        TGIFSubImage::RasterizeGraphic(Bitmap.get(), Graphic);
        return Bitmap;
    };
    auto Copied = [Graphic] {
        auto Bitmap = std::make_unique<TBitmap>();
        Bitmap->Assign(Graphic);
        return Bitmap;
    };
    try {
        return RasterizeFirst ? Rasterized() : Copied();
    } catch (...) {
        return RasterizeFirst ? Copied() : Rasterized();
    }
}

} // namespace

void TGIFSubImage::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr) {
        Reset();
    } else if (auto* Frame = dynamic_cast<TGIFSubImage*>(Source)) {
        AssignFrame(Frame);
    } else if (auto* Bitmap = dynamic_cast<TBitmap*>(Source)) {
        AssignBitmap(Bitmap);
    } else if (auto* Graphic = dynamic_cast<TGraphic*>(Source)) {
        AssignGraphic(Graphic);
    } else if (auto* Picture = dynamic_cast<TPicture*>(Source)) {
        Assign(Picture->Graphic());
    } else {
        TGIFItem::Assign(Source);
    }
}

void TGIFSubImage::AssignFrame(TGIFSubImage* Source) {
    Reset();
    if (Source->IsEmpty()) return;
    // Copied as it is: the logical screen is not grown for the copy.
    Descriptor = Source->Descriptor;
    UsesTransparency = Source->UsesTransparency;
    NarrowCodes = Source->NarrowCodes;
    LookaheadCodes = Source->LookaheadCodes;
    AllocatePixels();
    if (PixelData && Source->PixelData)
        std::memcpy(PixelData.get(), Source->PixelData.get(),
                    size_t(std::min(PixelDataSize, Source->PixelDataSize)));
    ColorTable->Assign(Source->ColorTable.get());
    if (Source->ExtensionList->ItemCount() > 0) {
        // Through the file form, so that every extension is a new one belonging to this frame.
        TMemoryStream Stream;
        Source->ExtensionList->SaveToStream(Stream);
        Stream.SetPosition(0);
        ExtensionList->LoadFromStream(Stream, this);
    }
    if (Source->HasRenderedBitmap()) {
        ResetRenderedBitmap();
        RenderedBitmap->Assign(Source->RenderBitmap());
    }
}

void TGIFSubImage::AssignBitmap(TBitmap* Source) {
    Reset();
    if (Source->Empty()) return;
    // The bounds are 16 bits: a larger picture would silently lose its size.
    if (Source->Width() > MaxScreenExtent) RaiseGIFError(gifmsg::WidthOutOfRange);
    if (Source->Height() > MaxScreenExtent) RaiseGIFError(gifmsg::HeightOutOfRange);
    // A cached palette would make the table's first change notice drop the bitmap being read.
    SetFramePalette(nullptr);
    SetWidth(Source->Width());
    SetHeight(Source->Height());

    TPixelFormat Format = Source->PixelFormat();
    if (IsIndexed(Format)) {
        ResetRenderedBitmap();
        RenderedBitmap->Assign(Source);
        // Every index a pixel holds needs a table entry, or the frame could not be saved.
        RenderedBitmap->CoverIndicesWithPalette();
    } else {
        RenderedBitmap = ReduceForFrame(Source, OwnerImage);
        // Out-of-range settings reduce to nothing; reading rows of nothing would fail obscurely.
        if (!RenderedBitmap || RenderedBitmap->Empty()) {
            DiscardRenderedBitmap();
            RaiseGIFError(gifmsg::InvalidReductionMethod);
        }
        Format = RenderedBitmap->PixelFormat();
    }
    AllocatePixels();

    ReportConverting(TProgressStage::psStarting, 0, false);
    try {
        if (!IsIndexed(Format) && Format != pf24bit) Format = pf24bit;
        {
            TDIBReader Reader(RenderedBitmap.get(), Format);
            uint8_t* Pixels = PixelData.get();
            switch (Format) {
            case pf1bit:
                ImportIndexed1(Reader, Pixels);
                break;
            case pf4bit:
                ImportIndexed4(Reader, Pixels);
                break;
            case pf8bit:
                ImportIndexed8(Reader, Pixels);
                break;
            default:
                ImportTrueColor(Reader, Pixels);
                break;
            }
        }
        if (Source->Transparent()) ApplyMaskHandle(&Source->MaskHandle());
    } catch (...) {
        ReportConverting(TProgressStage::psEnding, 0,
                         OwnerImage != nullptr && OwnerImage->PaletteModified());
        throw;
    }
    ReportConverting(TProgressStage::psEnding, 100,
                     OwnerImage != nullptr && OwnerImage->PaletteModified());
}

void TGIFSubImage::AssignGraphic(TGraphic* Source) {
    Reset();
    if (Source->Empty()) return;
    auto* Icon = dynamic_cast<TIcon*>(Source);
    auto* Metafile = dynamic_cast<TMetafile*>(Source);
    std::unique_ptr<TBitmap> Bitmap =
        BitmapOfGraphic(Source, Icon != nullptr || Metafile != nullptr);
    AssignBitmap(Bitmap.get());
    Bitmap.reset();
    if (Icon != nullptr) ApplyIconMask(Icon);
    if (Metafile != nullptr) ApplyMetafileMask(Metafile);
}

// ---------------------------------------------------------------------------------------------
// Progress

void TGIFSubImage::ReportConverting(TProgressStage Stage, int Percent, bool RedrawNow) {
    if (OwnerImage != nullptr)
        OwnerImage->Progress(this, Stage, uint8_t(Percent), RedrawNow, NoProgressRect,
                             gifmsg::Converting);
}

void TGIFSubImage::ReportConvertingRow(int Row) {
    if (Row % ConvertingRowInterval == 0)
        ReportConverting(TProgressStage::psRunning, MulDiv(Row, 100, Height()), false);
}

// ---------------------------------------------------------------------------------------------
// Import steps

void TGIFSubImage::ImportIndexed1(TDIBReader& Reader, uint8_t* Pixels) {
    ColorTable->ImportLogicalPalette(Reader.TargetBitmap->GetPalette());
    const int W = Width();
    for (int Row = 0; Row < Height(); ++Row) {
        ReportConvertingRow(Row);
        const uint8_t* Source = Reader.RowStart(Row);
        uint8_t* Target = Pixels + size_t(Row) * size_t(W);
        for (int X = 0; X < W; ++X)
            Target[X] = uint8_t((Source[X >> 3] >> (7 - (X & 7))) & 1);
    }
}

void TGIFSubImage::ImportIndexed4(TDIBReader& Reader, uint8_t* Pixels) {
    ColorTable->ImportLogicalPalette(Reader.TargetBitmap->GetPalette());
    const int W = Width();
    for (int Row = 0; Row < Height(); ++Row) {
        ReportConvertingRow(Row);
        const uint8_t* Source = Reader.RowStart(Row);
        uint8_t* Target = Pixels + size_t(Row) * size_t(W);
        for (int X = 0; X < W; ++X)
            Target[X] = uint8_t(X & 1 ? Source[X >> 1] & 0x0F : Source[X >> 1] >> 4);
    }
}

void TGIFSubImage::ImportIndexed8(TDIBReader& Reader, uint8_t* Pixels) {
    // Every platform bitmap is held device-independently, so its own colour table is read.
    ColorTable->ImportBitmapColors(Reader.TargetBitmap->Canvas()->Handle());
    const int W = Width();
    for (int Row = 0; Row < Height(); ++Row) {
        ReportConvertingRow(Row);
        std::memcpy(Pixels + size_t(Row) * size_t(W), Reader.RowStart(Row), size_t(W));
    }
}

void TGIFSubImage::ImportTrueColor(TDIBReader& Reader, uint8_t* Pixels) {
    TColorRing Recent;
    const int W = Width();
    for (int Row = 0; Row < Height(); ++Row) {
        ReportConvertingRow(Row);
        const uint8_t* Source = Reader.RowStart(Row);
        uint8_t* Target = Pixels + size_t(Row) * size_t(W);
        for (int X = 0; X < W; ++X, Source += 3) {
            const uint32_t Key = LoadLE24(Source);
            int Index = Recent.Find(Key);
            if (Index < 0) {
                // Rows hold blue, green, red; the table holds red, green, blue.
                Index = ColorTable->AppendUniqueColor(RGB(Source[2], Source[1], Source[0]));
                Recent.Store(Key, Index);
            }
            Target[X] = uint8_t(Index);
        }
    }
}

void TGIFSubImage::RasterizeGraphic(TBitmap* Bitmap, TGraphic* Graphic) {
    Bitmap->SetHeight(Graphic->Height());
    Bitmap->SetWidth(Graphic->Width());
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->Canvas()->Draw(0, 0, Graphic);
}

// ---------------------------------------------------------------------------------------------
// Transparency

void TGIFSubImage::ApplyMaskBitmap(TBitmap* Mask) {
    // Dropping the colours no pixel uses may make room for the transparent one.
    const bool Reordered = ColorTable->ReorderByUse();
    if (Reordered) DiscardRenderedBitmap();
    if (ColorTable->EntryCount == 0 || ColorTable->EntryCount == 256) return;
    const int Transparent = ColorTable->AppendColor(clBlack);
    int64_t Hidden = 0;
    {
        TDIBReader Reader(Mask, pf8bit);
        const int Rows = std::min(Height(), Mask->Height());
        const int Columns = std::min(Width(), Mask->Width());
        for (int Row = 0; Row < Rows; ++Row) {
            const uint8_t* Source = Reader.RowStart(Row);
            uint8_t* Target = PixelData.get() + size_t(Row) * size_t(Width());
            for (int X = 0; X < Columns; ++X)
                if (Source[X] != 0) {
                    Target[X] = uint8_t(Transparent);
                    ++Hidden;
                }
        }
    }
    if (Hidden == 0) {
        ColorTable->RemoveAt(Transparent);
        return;
    }
    DiscardRenderedBitmap();
    DiscardMask();
    auto Extension = std::make_unique<TGIFGraphicControlExtension>(this);
    Extension->SetHasTransparency(true);
    Extension->SetTransparentIndex(uint8_t(Transparent));
    ExtensionList->Append(Extension.release());
}

void TGIFSubImage::ApplyMaskHandle(const TMonoBitmap* Mask) {
    if (Mask == nullptr) return;
    std::unique_ptr<TBitmap> Copy = CopyImage(*Mask);
    ApplyMaskBitmap(Copy.get());
}

void TGIFSubImage::ApplyIconMask(TIcon* Icon) {
    TIconInfo Info;
    if (GetIconInfo(Icon, Info)) ApplyMaskHandle(Info.Mask);
}

void TGIFSubImage::ApplyMetafileMask(TMetafile* Metafile) {
    auto OnWhite = std::make_unique<TBitmap>();
    auto OnBlack = std::make_unique<TBitmap>();
    RenderMetafileOnto(OnWhite.get(), clWhite, Metafile);
    RenderMetafileOnto(OnBlack.get(), clBlack, Metafile);
    // What the metafile painted is alike on both and cancels out; the rest stays white.
    OnWhite->Canvas()->SetCopyMode(cmSrcInvert);
    OnWhite->Canvas()->Draw(0, 0, OnBlack.get());
    ApplyMaskBitmap(OnWhite.get());
}

void TGIFSubImage::RenderMetafileOnto(TBitmap* Bitmap, TColor Fill, TMetafile* Metafile) {
    Bitmap->SetWidth(Metafile->Width());
    Bitmap->SetHeight(Metafile->Height());
    Bitmap->SetPixelFormat(pf24bit);
    TCanvas* Canvas = Bitmap->Canvas();
    Canvas->Brush()->SetStyle(bsSolid);
    Canvas->Brush()->SetColor(Fill);
    Canvas->FillRect(Canvas->ClipRect());
    Canvas->Draw(0, 0, Metafile);
}
