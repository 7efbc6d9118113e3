/*
 * Converts graphic control, plain text and comment extensions between objects and their bytes in a
 * GIF stream. Loading and saving start with the base class, which handles the introducer and
 * label, and then go on to the block itself. Fixed blocks pass through a byte buffer with explicit
 * offsets, and text goes through the sub-block helpers. The graphic control also keeps its frame
 * up to date: it registers itself there and carries its transparency flag over to
 * UsesTransparency.
 */
#include "gif/document/TGIFGraphicControlExtension.h"

#include "gif/frames/TGIFSubImage.h"

namespace {

// Sets each byte by offset, so the file layout does not depend on the byte order of the machine. A
// delay of 300, 0x012C, becomes 2C 01 at offsets 2 and 3.
void StoreControlBlock(const TControlBlock& Block, uint8_t* Bytes) {
    Bytes[0] = Block.BlockLength;
    Bytes[1] = Block.ControlFlags;
    StoreLE16(Bytes + 2, Block.DelayHundredths);
    Bytes[4] = Block.TransparentIndex;
    Bytes[5] = Block.BlockTerminator;
}

// The reverse of StoreControlBlock; the offsets in both must agree, because loading runs a block
// through one and then the other.
void LoadControlBlock(TControlBlock& Block, const uint8_t* Bytes) {
    Block.BlockLength = Bytes[0];
    Block.ControlFlags = Bytes[1];
    Block.DelayHundredths = LoadLE16(Bytes + 2);
    Block.TransparentIndex = Bytes[4];
    Block.BlockTerminator = Bytes[5];
}

// The length byte comes first, so the 16-bit fields start at the odd offsets 1, 3, 5 and 7, and
// the four single bytes fill 9 to 12.
void StoreTextGrid(const TTextGridBlock& Grid, uint8_t* Bytes) {
    Bytes[0] = Grid.BlockLength;
    StoreLE16(Bytes + 1, Grid.GridLeft);
    StoreLE16(Bytes + 3, Grid.GridTop);
    StoreLE16(Bytes + 5, Grid.GridWidth);
    StoreLE16(Bytes + 7, Grid.GridHeight);
    Bytes[9] = Grid.CharCellWidth;
    Bytes[10] = Grid.CharCellHeight;
    Bytes[11] = Grid.TextForeIndex;
    Bytes[12] = Grid.TextBackIndex;
}

void LoadTextGrid(TTextGridBlock& Grid, const uint8_t* Bytes) {
    Grid.BlockLength = Bytes[0];
    Grid.GridLeft = LoadLE16(Bytes + 1);
    Grid.GridTop = LoadLE16(Bytes + 3);
    Grid.GridWidth = LoadLE16(Bytes + 5);
    Grid.GridHeight = LoadLE16(Bytes + 7);
    Grid.CharCellWidth = Bytes[9];
    Grid.CharCellHeight = Bytes[10];
    Grid.TextForeIndex = Bytes[11];
    Grid.TextBackIndex = Bytes[12];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Graphic control

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* AFrame)
    : TGIFExtension(AFrame) {
    // The first graphic control of a frame stays in charge; a later one does not replace it.
    if (OwnerFrame != nullptr && OwnerFrame->ControlExtension == nullptr)
        OwnerFrame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (OwnerFrame == nullptr) return;
    // Transparency that this extension declared ends with it.
    if (HasTransparency()) OwnerFrame->UsesTransparency = false;
    // Another control may be the registered one, so the frame's pointer is cleared only if it
    // points here.
    if (OwnerFrame->ControlExtension == this) OwnerFrame->ControlExtension = nullptr;
}

TGIFExtensionClass TGIFGraphicControlExtension::ClassInfo() {
    // The static gives the kind one fixed address, and kinds are compared by that address.
    static const TGIFExtensionClassInfo Info{
        "TGIFGraphicControlExtension", ConstructExtension<TGIFGraphicControlExtension>, nullptr};
    return &Info;
}

void TGIFGraphicControlExtension::SetHasTransparency(bool Value) {
    // The frame's flag and the bit in the block are set together, so that drawing state and saved
    // bytes agree.
    if (OwnerFrame != nullptr) OwnerFrame->UsesTransparency = Value;
    if (Value)
        ControlBlock.ControlFlags |= cfTransparent;
    else
        ControlBlock.ControlFlags &= uint8_t(~cfTransparent);
}

void TGIFGraphicControlExtension::SetTransparentIndex(uint8_t Value) {
    // Without any colour table there is nothing to check against.
    const TGIFColorMap* Table = OwnerFrame != nullptr ? OwnerFrame->EffectiveColorTable() : nullptr;
    // The index must be below the entry count: with 4 entries, 3 is kept and 4 is replaced. The
    // transparency flag is not changed here.
    if (Table != nullptr && Table->EntryCount > 0 && Value >= Table->EntryCount) {
        ReportIssue(ilWarning, gifmsg::InvalidColorIndex);
        Value = 0;
    }
    ControlBlock.TransparentIndex = Value;
}

void TGIFGraphicControlExtension::SetDisposalMethod(TFrameDisposal Value) {
    // Replaces the three disposal bits and keeps the others. Flags 0x05 with a new value of 2 give
    // 0x01 after clearing, 2 shifted left by 2 is 0x08, and the result is 0x09. The second mask
    // stops a large value from spilling into higher bits.
    ControlBlock.ControlFlags = uint8_t((ControlBlock.ControlFlags & ~cfDisposal) |
                                        ((Value << cfDisposalShift) & cfDisposal));
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    uint8_t Bytes[sizeof(TControlBlock)];
    StoreControlBlock(ControlBlock, Bytes);
    Stream.WriteBuffer(Bytes, sizeof Bytes);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // The block is always six bytes whatever its length byte says; a short one keeps the
    // earlier values in the bytes that did not arrive.
    uint8_t Bytes[sizeof(TControlBlock)];
    StoreControlBlock(ControlBlock, Bytes);
    // A plain Read is used because a short block is accepted with a warning. If 3 bytes arrive,
    // the length, the flags and the low delay byte are new and the rest stays.
    int64_t Got = Stream.Read(Bytes, sizeof Bytes);
    LoadControlBlock(ControlBlock, Bytes);
    // The frame is marked transparent after a complete block; a clear flag leaves the frame's
    // setting as it was.
    if (Got < int64_t(sizeof Bytes))
        ReportIssue(ilWarning, gifmsg::PrematureEnd);
    else if (HasTransparency() && OwnerFrame != nullptr)
        OwnerFrame->UsesTransparency = true;
}

// ---------------------------------------------------------------------------------------------
// Plain text

TGIFExtensionClass TGIFTextExtension::ClassInfo() {
    static const TGIFExtensionClassInfo Info{"TGIFTextExtension",
                                             ConstructExtension<TGIFTextExtension>, nullptr};
    return &Info;
}

void TGIFTextExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    uint8_t Bytes[sizeof(TTextGridBlock)];
    StoreTextGrid(TextGrid, Bytes);
    Stream.WriteBuffer(Bytes, sizeof Bytes);
    // The text follows the grid directly, and LoadFromStream reads the two in the same order.
    WriteTextSubBlocks(Stream, Lines);
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    uint8_t Bytes[sizeof(TTextGridBlock)];
    // All 13 bytes are read before a field is set, so an exception here leaves the old grid in
    // place.
    ReadExact(Stream, Bytes, sizeof Bytes);
    LoadTextGrid(TextGrid, Bytes);
    ReadTextSubBlocks(Stream, Lines);
}

// ---------------------------------------------------------------------------------------------
// Comment

TGIFExtensionClass TGIFCommentExtension::ClassInfo() {
    static const TGIFExtensionClassInfo Info{"TGIFCommentExtension",
                                             ConstructExtension<TGIFCommentExtension>, nullptr};
    return &Info;
}

void TGIFCommentExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // A comment has no fixed block, so its text sub-blocks follow the label directly.
    WriteTextSubBlocks(Stream, Lines);
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadTextSubBlocks(Stream, Lines);
}
