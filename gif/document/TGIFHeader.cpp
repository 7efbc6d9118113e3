/*
 * Reads and writes the start of a GIF stream: six signature bytes, the 7-byte screen descriptor
 * and, if flagged, the global colour table. Loading fills the descriptor and table from the
 * stream. Saving asks the owner image for the format version and rebuilds the flag byte from the
 * current tables, so flags loaded or copied earlier do not reach the output.
 */
#include "gif/document/TGIFHeader.h"

#include "gif/document/TGIFImage.h"

#include <cstring>

TGIFHeader::TGIFHeader(TGIFImage* AOwnerImage)
    : TGIFItem(AOwnerImage), GlobalTable(std::make_unique<TGIFGlobalColorMap>(this)) {
    Reset();
}

TGIFHeader::~TGIFHeader() = default;

void TGIFHeader::Reset() {
    GlobalTable->Reset();
    ScreenDescriptor = TScreenDescriptor{};
}

// Another header replaces both table and descriptor. A bare colour map replaces the table alone,
// and the Reset before it also sets the screen size to 0 by 0.
void TGIFHeader::Assign(TPersistent* Source) {
    if (auto* Other = dynamic_cast<TGIFHeader*>(Source)) {
        if (Other == this) return;
        GlobalTable->Assign(Other->GlobalTable.get());
        ScreenDescriptor = Other->ScreenDescriptor;
    } else if (auto* Table = dynamic_cast<TGIFColorMap*>(Source)) {
        Reset();
        GlobalTable->Assign(Table);
    } else {
        TGIFItem::Assign(Source);
    }
}

// The owner's resolution takes in the frames' tables, so it can exceed the global table's. With a
// global depth of 4 and a frame of depth 8, unsorted, the result is 0x80 + 0x70 + 0x03 = 0xF3.
void TGIFHeader::ComputeScreenFlags() {
    uint8_t Flags = 0;
    bool HasTable = GlobalTable->EntryCount > 0;
    if (HasTable) {
        Flags |= sfGlobalTable;
        if (GlobalTable->SortedByUse) Flags |= sfSorted;
    }
    int Resolution =
        OwnerImage != nullptr ? OwnerImage->ColorResolutionBits() : ColorResolutionBits();
    // No table at all gives -1 here, which sets all three resolution bits.
    Flags |= uint8_t((Resolution * 16) & sfColorResolution);
    int Depth = HasTable                ? GlobalTable->ColorDepth()
                : OwnerImage != nullptr ? OwnerImage->ColorDepth()
                                        : 0;
    Flags |= uint8_t((Depth - 1) & sfTableSize);
    ScreenDescriptor.ScreenFlags = Flags;
}

void TGIFHeader::SaveToStream(TStream& Stream) {
    TFormatVersion Version = OwnerImage != nullptr ? OwnerImage->RequiredVersion() : fvUnknown;
    // Raised before the first write, so an image without frames, whose version is unknown, leaves
    // the stream untouched.
    if (Version == fvUnknown) RaiseGIFError(gifmsg::UnsupportedVersion);
    Stream.WriteBuffer(Version == fv87a ? "GIF87a" : "GIF89a", 6);
    // Must precede the descriptor bytes: the fresh flags are both stored and used below to decide
    // whether a table follows.
    ComputeScreenFlags();
    uint8_t Bytes[7];
    StoreLE16(Bytes, ScreenDescriptor.LogicalWidth);
    StoreLE16(Bytes + 2, ScreenDescriptor.LogicalHeight);
    Bytes[4] = ScreenDescriptor.ScreenFlags;
    Bytes[5] = ScreenDescriptor.BackgroundIndex;
    Bytes[6] = ScreenDescriptor.PixelAspect;
    Stream.WriteBuffer(Bytes, 7);
    if (ScreenDescriptor.ScreenFlags & sfGlobalTable) GlobalTable->WriteTable(Stream);
}

namespace {
// The first three bytes as text (ending early at a zero byte), compared case-insensitively.
bool IsGIFSignature(const uint8_t* Signature) {
    size_t Length = 0;
    while (Length < 3 && Signature[Length] != 0)
        ++Length;
    std::string Text(reinterpret_cast<const char*>(Signature), Length);
    return AsciiUpperCase(Text) == "GIF";
}
} // namespace

void TGIFHeader::LoadFromStream(TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t Signature[6];
    ReadExact(Stream, Signature, 6);
    // Some files carry four bytes of something else before the signature.
    if (!IsGIFSignature(Signature)) {
        // Counted from the saved start, as the first read has already moved on by six; the second
        // try covers bytes 4 to 9.
        Stream.SetPosition(Start + 4);
        ReadExact(Stream, Signature, 6);
        if (!IsGIFSignature(Signature)) RaiseGIFError(gifmsg::InvalidSignature);
    }
    // The version is not examined: the one written is chosen afresh on save.
    uint8_t Bytes[7];
    ReadExact(Stream, Bytes, 7);
    ScreenDescriptor.LogicalWidth = LoadLE16(Bytes);
    ScreenDescriptor.LogicalHeight = LoadLE16(Bytes + 2);
    ScreenDescriptor.ScreenFlags = Bytes[4];
    ScreenDescriptor.BackgroundIndex = Bytes[5];
    ScreenDescriptor.PixelAspect = Bytes[6];
    // Size bits n mean 2 << n entries: 0 gives 2, 7 gives 256. Without the flag, a table from
    // earlier use is cleared.
    if (ScreenDescriptor.ScreenFlags & sfGlobalTable)
        GlobalTable->ReadTable(Stream, 2 << (ScreenDescriptor.ScreenFlags & sfTableSize));
    else
        GlobalTable->Reset();
}
