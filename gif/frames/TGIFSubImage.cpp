#include "gif/frames/TGIFSubImage.h"

#include "gif/document/TGIFImage.h"
#include "gif/reduction/FixedPalettes.h"

#include <cstring>

TGIFSubImage::TGIFSubImage(TGIFImage* AOwnerImage)
    : TGIFItem(AOwnerImage), ColorTable(std::make_unique<TGIFLocalColorMap>(this)) {}

TGIFSubImage::~TGIFSubImage() {
    if (OwnerImage != nullptr) OwnerImage->Frames->Detach(this);
    Reset();
    ColorTable.reset();
    DeleteObject(PaletteHandle);
}

void TGIFSubImage::Reset() {
    ColorTable->Reset();
    ReleasePixels();
    SetHeight(0);
    SetWidth(0);
    UsesTransparency = false;
    ControlExtension = nullptr;
}

bool TGIFSubImage::IsEmpty() const {
    return PixelData == nullptr || PixelDataSize == 0 || Height() == 0 || Width() == 0;
}

void TGIFSubImage::UpdateBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    bool SizeChanged = AWidth != Width() || AHeight != Height();
    Descriptor.Left = uint16_t(ALeft);
    Descriptor.Top = uint16_t(ATop);
    Descriptor.Width = uint16_t(AWidth);
    Descriptor.Height = uint16_t(AHeight);
    if (SizeChanged) {
        ReleasePixels();
        AllocatePixels();
    }
    if (OwnerImage == nullptr) return;
    // An empty logical screen grows silently; a real one grows with warnings.
    bool Grew = false;
    int Right = ALeft + AWidth, Bottom = ATop + AHeight;
    if (OwnerImage->GetWidth() < Right) {
        if (OwnerImage->GetWidth() > 0) {
            ReportIssue(ilWarning, gifmsg::WidthTooSmall);
            Grew = true;
        }
        OwnerImage->SetWidth(Right);
    }
    if (OwnerImage->GetHeight() < Bottom) {
        if (OwnerImage->GetHeight() > 0) {
            ReportIssue(ilWarning, gifmsg::HeightTooSmall);
            Grew = true;
        }
        OwnerImage->SetHeight(Bottom);
    }
    if (Grew) ReportIssue(ilWarning, gifmsg::ExceedsScreen);
}

void TGIFSubImage::AllocatePixels() {
    ReleasePixels();
    int32_t Size = int32_t(Height()) * Width();
    if (Size == 0) return;
    PixelData = GuardAllocation([&] { return std::make_unique<uint8_t[]>(size_t(Size)); });
    PixelDataSize = Size;
}

void TGIFSubImage::ReleasePixels() {
    PixelData.reset();
    PixelDataSize = 0;
}

void TGIFSubImage::RequirePixels() {
    if (PixelData == nullptr) AllocatePixels();
    if (PixelDataSize == 0) RaiseGIFError(gifmsg::ImageEmpty);
}

uint8_t* TGIFSubImage::PixelRow(int Y) {
    if (Y < 0 || Y >= Height()) RaiseGIFError(gifmsg::InvalidPixelCoordinates);
    RequirePixels();
    return PixelData.get() + size_t(Y) * Width();
}

uint8_t& TGIFSubImage::PixelAt(int X, int Y) {
    if (X < 0 || X >= Width()) RaiseGIFError(gifmsg::InvalidPixelCoordinates);
    return PixelRow(Y)[X];
}

TGIFColorMap* TGIFSubImage::EffectiveColorTable() {
    if (ColorTable->EntryCount > 0) return ColorTable.get();
    if (OwnerImage != nullptr && OwnerImage->GlobalTable()->EntryCount > 0)
        return OwnerImage->GlobalTable();
    return ColorTable.get();
}

HPALETTE TGIFSubImage::FramePalette() {
    if (PaletteHandle) return PaletteHandle;
    if (OwnerImage != nullptr && OwnerImage->DitherWanted()) {
        PaletteHandle = WebCubePalette();
        return PaletteHandle;
    }
    if (ColorTable->EntryCount > 0) {
        PaletteHandle = ColorTable->MakeLogicalPalette();
        return PaletteHandle;
    }
    return OwnerImage != nullptr ? OwnerImage->GetPalette() : nullptr;
}

void TGIFSubImage::SetFramePalette(HPALETTE Value) {
    if (Value == PaletteHandle) return;
    DeleteObject(PaletteHandle);
    PaletteHandle = std::move(Value);
}

TFormatVersion TGIFSubImage::RequiredVersion() {
    return ColorTable->SortedByUse ? fv89a : TGIFItem::RequiredVersion();
}

void TGIFSubImage::PrepareDescriptor() {
    if (ColorTable->EntryCount > 0) {
        // A frame with a local table is always written non-interlaced.
        uint8_t Flags = idLocalTable | uint8_t(TableSizeField() & idTableSize);
        if (ColorTable->SortedByUse) Flags |= idSorted;
        Descriptor.PackedFlags = Flags;
    } else {
        Descriptor.PackedFlags &= idInterlaced | idReserved;
    }
}

void TGIFSubImage::RemapTransparentIndex(const TColorRemap&, int) {}

uint8_t TGIFSubImage::FillIndex() const { return 0; }

void TGIFSubImage::SaveToStream(TStream&) { RaiseGIFError(gifmsg::NotAvailable); }

void TGIFSubImage::LoadFromStream(TStream&) { RaiseGIFError(gifmsg::NotAvailable); }
