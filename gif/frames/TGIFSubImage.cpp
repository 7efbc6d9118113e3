#include "gif/frames/TGIFSubImage.h"

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/PixelBlocks.h"
#include "gif/reduction/FixedPalettes.h"

#include <algorithm>
#include <climits>
#include <cstring>

TGIFSubImage::TGIFSubImage(TGIFImage* AOwnerImage)
    : TGIFItem(AOwnerImage), ColorTable(std::make_unique<TGIFLocalColorMap>(this)),
      ExtensionList(std::make_unique<TGIFExtensionList>(this)) {}

TGIFSubImage::~TGIFSubImage() {
    if (OwnerImage != nullptr) OwnerImage->Frames->Detach(this);
    // A frame going away only frees what it holds. Reset would go through UpdateBounds, which
    // may regrow the screen and reach the host's handlers from inside a destructor.
    ExtensionList->FreeAll();
    ExtensionList.reset();
    // The bitmap goes before the table, whose farewell would otherwise announce a change; with
    // no bitmap left that farewell has nothing to tell the frame, so the table leaves without
    // it (it would take the render lock for nothing).
    DiscardRenderedBitmap();
    ColorTable->OwnerFrame = nullptr;
    ColorTable.reset();
    DeleteObject(PaletteHandle);
    ReleasePixels();
}

void TGIFSubImage::Reset() {
    ExtensionList->FreeAll();
    ColorTable->Reset();
    ReleasePixels();
    // A frame at the origin without size has nothing to change (a new one, before each load):
    // the bounds' lock and the screen's checks would cost a small frame's load more than
    // its decoding.
    if (Left() != 0 || Top() != 0 || Width() != 0 || Height() != 0) {
        SetHeight(0);
        SetWidth(0);
    }
    UsesTransparency = false;
    ControlExtension = nullptr;
    NarrowCodes = false;
    LookaheadCodes = false;
    DiscardRenderedBitmap();
    DiscardMask();
}

bool TGIFSubImage::IsEmpty() const {
    return PixelData == nullptr || PixelDataSize == 0 || Height() == 0 || Width() == 0;
}

// Moving a frame keeps its pixels; changing its size replaces them with zeroed ones. The
// descriptor fields are 16 bits wide, so arguments must lie within 0 to 65535.
void TGIFSubImage::UpdateBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    {
        // A painter thread may be rendering this frame.
        auto Guard = LockRendering(OwnerImage);
        bool SizeChanged = AWidth != Width() || AHeight != Height();
        Descriptor.Left = uint16_t(ALeft);
        Descriptor.Top = uint16_t(ATop);
        Descriptor.Width = uint16_t(AWidth);
        Descriptor.Height = uint16_t(AHeight);
        if (SizeChanged) {
            DiscardRenderedBitmap();
            DiscardMask();
            ReleasePixels();
            AllocatePixels();
        }
    }
    if (OwnerImage == nullptr) return;
    // An empty logical screen grows silently; a real one grows with warnings. Growth stops at
    // the largest screen, and a frame reaching beyond it is reported even on an empty screen.
    bool Reported = false;
    // Read back from the descriptor after the update. For example, Left 10 and Width 100 on a
    // screen 80 wide give Right 110: a warning is reported and the screen becomes 110 wide.
    const int Right = Left() + Width(), Bottom = Top() + Height();
    if (OwnerImage->GetWidth() < Right) {
        if (OwnerImage->GetWidth() > 0 || Right > MaxScreenExtent) {
            ReportIssue(ilWarning, gifmsg::WidthTooSmall);
            Reported = true;
        }
        OwnerImage->StoreScreenWidth(std::min(Right, MaxScreenExtent));
    }
    if (OwnerImage->GetHeight() < Bottom) {
        if (OwnerImage->GetHeight() > 0 || Bottom > MaxScreenExtent) {
            ReportIssue(ilWarning, gifmsg::HeightTooSmall);
            Reported = true;
        }
        OwnerImage->StoreScreenHeight(std::min(Bottom, MaxScreenExtent));
    }
    if (Reported) ReportIssue(ilWarning, gifmsg::ExceedsScreen);
}

void TGIFSubImage::AllocatePixels() {
    AllocateUndefinedPixels();
    if (PixelDataSize > 0) std::memset(PixelData.get(), 0, size_t(PixelDataSize));
}

void TGIFSubImage::AllocateUndefinedPixels() {
    ReleasePixels();
    int64_t Size = int64_t(Height()) * Width();
    if (Size == 0) return;
    // The byte count is a signed 32-bit figure; a larger frame is more than memory allows here.
    if (Size > INT32_MAX) throw EOutOfMemory("Out of memory");
    PixelData = TakePixelBlock(Size);
    PixelDataSize = int32_t(Size);
    FOwnBlock = PixelData.get();
    FOwnBlockSize = PixelDataSize;
}

void TGIFSubImage::ReleasePixels() {
    if (PixelData != nullptr && PixelData.get() == FOwnBlock && PixelDataSize == FOwnBlockSize)
        ReturnPixelBlock(std::move(PixelData), PixelDataSize);
    PixelData.reset();
    PixelDataSize = 0;
    FOwnBlock = nullptr;
    FOwnBlockSize = 0;
}

// Allocates on first use. A frame without area gets no memory from AllocatePixels, so its size
// stays 0 and the error is raised.
void TGIFSubImage::RequirePixels() {
    if (PixelData == nullptr) AllocatePixels();
    if (PixelDataSize == 0) RaiseGIFError(gifmsg::ImageEmpty);
}

// The pointer covers Width() indices and is valid only until the pixels are released, which any
// size change does.
uint8_t* TGIFSubImage::PixelRow(int Y) {
    if (Y < 0 || Y >= Height()) RaiseGIFError(gifmsg::InvalidPixelCoordinates);
    RequirePixels();
    return PixelData.get() + size_t(Y) * Width();
}

uint8_t& TGIFSubImage::PixelAt(int X, int Y) {
    if (X < 0 || X >= Width()) RaiseGIFError(gifmsg::InvalidPixelCoordinates);
    return PixelRow(Y)[X];
}

// A local table with entries wins over the global one. When both are empty the local table is
// returned, so the result is never null.
TGIFColorMap* TGIFSubImage::EffectiveColorTable() {
    if (ColorTable->EntryCount > 0) return ColorTable.get();
    if (OwnerImage != nullptr && OwnerImage->GlobalTable()->EntryCount > 0)
        return OwnerImage->GlobalTable();
    return ColorTable.get();
}

HPALETTE TGIFSubImage::FramePalette() {
    auto Guard = LockRendering(OwnerImage);
    if (RenderedBitmap && RenderedBitmap->GetPalette()) return RenderedBitmap->GetPalette();
    const bool Dither = OwnerImage != nullptr && OwnerImage->DitherWanted();
    // A palette cached for the other answer would show cube indices under the frame's own
    // table, or the frame's indices under the cube.
    if (PaletteHandle && FPaletteCached && FPaletteDithered != Dither) DeleteObject(PaletteHandle);
    if (PaletteHandle) return PaletteHandle;
    if (Dither || ColorTable->EntryCount > 0) {
        PaletteHandle = Dither ? WebCubePalette() : ColorTable->MakeLogicalPalette();
        FPaletteCached = true;
        FPaletteDithered = Dither;
        return PaletteHandle;
    }
    return OwnerImage != nullptr ? OwnerImage->GetPalette() : nullptr;
}

void TGIFSubImage::SetFramePalette(HPALETTE Value) {
    {
        auto Guard = LockRendering(OwnerImage);
        if (Value == PaletteHandle) return;
        DeleteObject(PaletteHandle);
        // Compared before Value is moved into the member on the next line.
        bool BitmapDiffers = RenderedBitmap && RenderedBitmap->GetPalette() != Value;
        PaletteHandle = std::move(Value);
        FPaletteCached = false;
        if (!BitmapDiffers) return;
        DiscardRenderedBitmap();
    }
    if (OwnerImage == nullptr) return;
    OwnerImage->SetPaletteModified(true);
    OwnerImage->Changed(this);
}

// ---------------------------------------------------------------------------------------------
// Rendering caches

void TGIFSubImage::ResetRenderedBitmap() {
    DiscardRenderedBitmap();
    RenderedBitmap = std::make_unique<TBitmap>();
}

void TGIFSubImage::DiscardRenderedBitmap() {
    RenderedBitmap.reset();
}

void TGIFSubImage::DiscardMask() {
    MaskBitmap.reset();
    // A null mask can also mean the frame has none, so this flag is what makes the next rendering
    // build one.
    MaskStale = true;
}

void TGIFSubImage::AssignTo(TPersistent* Dest) {
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Dest)) {
        Bitmap->Assign(RenderBitmap());
        return;
    }
    TGIFItem::AssignTo(Dest);
}

// Takes the highest version asked for by the frame or its extensions, and stops looking once fv89a
// is reached.
TFormatVersion TGIFSubImage::RequiredVersion() {
    TFormatVersion Result = ColorTable->SortedByUse ? fv89a : TGIFItem::RequiredVersion();
    for (int i = 0; i < ExtensionList->ItemCount() && Result < fv89a; ++i)
        Result = std::max(Result, ExtensionList->ItemAt(i)->RequiredVersion());
    return Result;
}

void TGIFSubImage::PrepareDescriptor() {
    if (ColorTable->EntryCount > 0) {
        // A frame with a local table is always written non-interlaced.
        uint8_t Flags = idLocalTable | uint8_t(TableSizeField() & idTableSize);
        if (ColorTable->SortedByUse) Flags |= idSorted;
        // Replaces every old flag. A colour depth of 8 gives size field 7, hence 0x87, or 0xA7
        // when sorted.
        Descriptor.PackedFlags = Flags;
    } else {
        Descriptor.PackedFlags &= idInterlaced | idReserved;
    }
}

void TGIFSubImage::RemapTransparentIndex(const TColorRemap& Map, int EntryCount) {
    if (!UsesTransparency || ControlExtension == nullptr) return;
    int Index = ControlExtension->TransparentIndex();
    // Map is indexed by the old index and yields the new one; the bound keeps the lookup within
    // the defined entries.
    if (Index < EntryCount) ControlExtension->SetTransparentIndex(Map[size_t(Index)]);
}

uint8_t TGIFSubImage::FillIndex() const {
    return UsesTransparency && ControlExtension != nullptr ? ControlExtension->TransparentIndex()
                                                           : 0;
}

// ---------------------------------------------------------------------------------------------
// The frame in the file: its extensions, then descriptor, local table and image data

namespace {

// Assembles the fields byte by byte as little-endian values: width bytes 0x40 0x01 make 320.
void ReadDescriptor(TStream& Stream, TFrameDescriptor& D) {
    uint8_t Bytes[10];
    ReadExact(Stream, Bytes, 10);
    D.Introducer = Bytes[0]; // kept as read, not validated
    D.Left = LoadLE16(Bytes + 1);
    D.Top = LoadLE16(Bytes + 3);
    D.Width = LoadLE16(Bytes + 5);
    D.Height = LoadLE16(Bytes + 7);
    D.PackedFlags = Bytes[9];
}

void WriteDescriptor(TStream& Stream, const TFrameDescriptor& D) {
    uint8_t Bytes[10];
    Bytes[0] = D.Introducer;
    StoreLE16(Bytes + 1, D.Left);
    StoreLE16(Bytes + 3, D.Top);
    StoreLE16(Bytes + 5, D.Width);
    StoreLE16(Bytes + 7, D.Height);
    Bytes[9] = D.PackedFlags;
    Stream.WriteBuffer(Bytes, 10);
}

} // namespace

void TGIFSubImage::LoadFromStream(TStream& Stream) {
    if (!LoadDescription(Stream)) return;
    DecodeFrameData(Stream);
    if (RenderOnLoad) RenderBitmap();
}

bool TGIFSubImage::LoadDescription(TStream& Stream) {
    Reset();
    ExtensionList->LoadFromStream(Stream, this);

    uint8_t Next = 0;
    if (Stream.Read(&Next, 1) != 1) return false;
    Stream.Seek(-1, TSeekOrigin::soCurrent);
    // Extensions before the trailer or a stray zero make a frame without pixels.
    if (Next == bsTrailer || Next == 0) return false;

    ReadDescriptor(Stream, Descriptor);
    if (Height() == 0 || Width() == 0) {
        Descriptor.Height = uint16_t(OwnerImage != nullptr ? OwnerImage->GetHeight() : 0);
        Descriptor.Width = uint16_t(OwnerImage != nullptr ? OwnerImage->GetWidth() : 0);
        ReportIssue(ilWarning, gifmsg::ExceedsScreen);
    }
    if (OwnerImage != nullptr) OwnerImage->ReserveLoadPixels(int64_t(Width()) * Height());
    if (Descriptor.PackedFlags & idLocalTable)
        ColorTable->ReadTable(Stream, 2 << (Descriptor.PackedFlags & idTableSize));
    return true;
}

void TGIFSubImage::SaveToStream(TStream& Stream) {
    // Written even for a frame without pixels, so extensions standing alone survive a load and
    // save.
    ExtensionList->SaveToStream(Stream);
    if (IsEmpty()) return;
    // Must come before the descriptor is written, since its flags tell a reader whether a local
    // table follows and how long it is.
    PrepareDescriptor();
    WriteDescriptor(Stream, Descriptor);
    ColorTable->WriteTable(Stream);
    WriteImageData(Stream);
}
