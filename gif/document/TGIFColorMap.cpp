/*
 * Keeps a GIF colour table as packed red, green, blue bytes and edits, converts and reorders it.
 * Tables arrive from a stream, a palette, a bitmap or single colours, and leave as stream bytes or
 * a logical palette. The base class does the table work; the global and local subclasses know
 * which frames' pixels use the table, so SortByUsage goes through their CountUsage and
 * RemapPixels. NotifyChanged hands the owning image or frame a null palette after an edit, whereas
 * Reset and ReadTable notify nobody.
 */
#include "gif/document/TGIFColorMap.h"

#include "gif/document/TGIFHeader.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <cstring>

void TGIFColorMap::Reset() {
    FTriples.reset();
    EntryCount = 0;
    AllocatedEntries = 0;
    SortedByUse = false;
}

void TGIFColorMap::ColorToTriple(TColor Color, uint8_t& Red, uint8_t& Green, uint8_t& Blue) {
    Red = GetRValue(Color);
    Green = GetGValue(Color);
    Blue = GetBValue(Color);
}

TColor TGIFColorMap::TripleToColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return RGB(Red, Green, Blue);
}

void TGIFColorMap::WriteTable(TStream& Stream) const {
    if (EntryCount == 0) return;
    Stream.WriteBuffer(FTriples.get(), int64_t(EntryCount) * 3);
    // The written table has a power-of-two length, so zero triples fill it up: at depth 3, five
    // entries leave 8 - 5 = 3 triples, or 9 bytes.
    int Filler = (1 << ColorDepth()) - EntryCount;
    static const uint8_t Zeros[3 * 256] = {};
    Stream.WriteBuffer(Zeros, int64_t(Filler) * 3);
}

// Count must not exceed 256, the most EnsureRoom provides. EntryCount is set after the read has
// succeeded, so a failed read leaves an empty table, not a partly filled one.
void TGIFColorMap::ReadTable(TStream& Stream, int Count) {
    Reset();
    EnsureRoom(Count);
    try {
        ReadExact(Stream, FTriples.get(), int64_t(Count) * 3);
    } catch (...) {
        Reset();
        throw;
    }
    EntryCount = Count;
}

int TGIFColorMap::FindColor(TColor Color) const {
    uint8_t Red, Green, Blue;
    ColorToTriple(Color, Red, Green, Blue);
    auto Matches = [&](int i) {
        const uint8_t* T = FTriples.get() + 3 * i;
        return T[0] == Red && T[1] == Green && T[2] == Blue;
    };
    // A sorted table puts the most used entry first; an unsorted one prefers the newest.
    if (SortedByUse) {
        for (int i = 0; i < EntryCount; ++i)
            if (Matches(i)) return i;
    } else {
        for (int i = EntryCount - 1; i >= 0; --i)
            if (Matches(i)) return i;
    }
    return -1;
}

void TGIFColorMap::EnsureRoom(int Count) {
    if (Count < AllocatedEntries) return;
    // Room is 16 entries at first, then multiples of 32 up to 256: 17 gives 48 / 32 * 32 = 32, and
    // 33 gives 64.
    int Room = Count <= 16 ? 16 : (Count + 31) / 32 * 32;
    Room = std::min(Room, 256);
    auto Buffer = GuardAllocation([&] { return std::make_unique<uint8_t[]>(size_t(Room) * 3); });
    if (FTriples) std::memcpy(Buffer.get(), FTriples.get(), size_t(AllocatedEntries) * 3);
    FTriples = std::move(Buffer);
    AllocatedEntries = Room;
}

int TGIFColorMap::AppendColor(TColor Color) {
    if (EntryCount >= 256) RaiseGIFError(gifmsg::ColorTableOverflow);
    if (EntryCount >= AllocatedEntries) EnsureRoom(EntryCount + 1);
    uint8_t* T = FTriples.get() + 3 * EntryCount;
    ColorToTriple(Color, T[0], T[1], T[2]);
    int Index = EntryCount++;
    // The new entry has no place in the order of use, so FindColor must go back to searching from
    // the end.
    SortedByUse = false;
    NotifyChanged();
    return Index;
}

int TGIFColorMap::AppendUniqueColor(TColor Color) {
    int Index = FindColor(Color);
    return Index >= 0 ? Index : AppendColor(Color);
}

// Closes the gap by moving the later triples down: with 5 entries, removing index 1 moves 3
// triples, 9 bytes, from offset 6 to offset 3. The ranges overlap, hence memmove. Pixels are not
// remapped, so a pixel index from there on refers to the entry that used to follow.
void TGIFColorMap::RemoveAt(int Index) {
    if (Index < 0 || Index >= EntryCount) RaiseGIFError(gifmsg::InvalidColorIndex);
    uint8_t* T = FTriples.get();
    std::memmove(T + 3 * Index, T + 3 * (Index + 1), size_t(EntryCount - Index - 1) * 3);
    --EntryCount;
    SortedByUse = false;
    NotifyChanged();
}

TColor TGIFColorMap::ColorAt(int Index) {
    if (Index < 0 || Index >= EntryCount) {
        // A bad index is reported and then answered with entry 0; an empty table has no entry 0
        // and raises an error.
        ReportIssue(ilWarning, gifmsg::InvalidColorIndex);
        if (EntryCount == 0) RaiseGIFError(gifmsg::ColorTableEmpty);
        Index = 0;
    }
    const uint8_t* T = FTriples.get() + 3 * Index;
    return TripleToColor(T[0], T[1], T[2]);
}

void TGIFColorMap::ImportLogicalPalette(const HPALETTE& Palette) {
    Reset();
    TPaletteEntry Entries[256];
    int Count = GetPaletteEntries(Palette, 0, 256, Entries);
    if (Count == 0) return;
    EnsureRoom(Count);
    for (int i = 0; i < Count; ++i) {
        uint8_t* T = FTriples.get() + 3 * i;
        T[0] = Entries[i].peRed;
        T[1] = Entries[i].peGreen;
        T[2] = Entries[i].peBlue;
    }
    EntryCount = Count;
    NotifyChanged();
}

void TGIFColorMap::ImportRGBQuads(const uint8_t* Quads, int Count) {
    Reset();
    if (Count <= 0) return;
    Count = std::min(Count, 256);
    EnsureRoom(Count);
    for (int i = 0; i < Count; ++i) {
        uint8_t* T = FTriples.get() + 3 * i;
        const uint8_t* Q = Quads + 4 * i;
        T[0] = Q[2];
        T[1] = Q[1];
        T[2] = Q[0];
    }
    EntryCount = Count;
    NotifyChanged();
}

void TGIFColorMap::ImportBitmapColors(HDC DC) {
    Reset();
    std::array<uint8_t, 256 * 4> Quads{};
    ImportRGBQuads(Quads.data(), GetDIBColorTable(DC, 0, 256, Quads.data()));
    // ImportRGBQuads returns before notifying when the bitmap gives no colours, and the cleared
    // table must still be announced.
    NotifyChanged();
}

HPALETTE TGIFColorMap::MakeLogicalPalette() const {
    if (EntryCount == 0) return nullptr;
    TLogPalette Palette;
    Palette.palVersion = 0x300;
    Palette.palPalEntry.resize(size_t(EntryCount));
    for (int i = 0; i < EntryCount; ++i) {
        const uint8_t* T = FTriples.get() + 3 * i;
        Palette.palPalEntry[size_t(i)] = {T[0], T[1], T[2], PC_NOCOLLAPSE};
    }
    return CreatePalette(Palette);
}

void TGIFColorMap::Assign(TPersistent* Source) {
    auto* Other = dynamic_cast<TGIFColorMap*>(Source);
    if (Other == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    // Reset would wipe the source if it were this same table.
    if (Other == this) return;
    Reset();
    AllocatedEntries = Other->AllocatedEntries;
    EntryCount = Other->EntryCount;
    SortedByUse = Other->SortedByUse;
    if (AllocatedEntries > 0) {
        FTriples = GuardAllocation(
            [&] { return std::make_unique<uint8_t[]>(size_t(AllocatedEntries) * 3); });
        std::memcpy(FTriples.get(), Other->FTriples.get(), size_t(EntryCount) * 3);
    }
    NotifyChanged();
}

namespace {

// Hits largest first; ties fall where this exact partitioning puts them, which decides the
// order of equally used entries in the written file.
void SortUsage(TColorUsage* Records, int L, int R) {
    // Partitions around the middle record's hits, recurses into the left part and loops on the
    // right one. Hits 1, 5, 3 become 5, 3, 1, with original indices 1, 2, 0.
    int I;
    do {
        I = L;
        int J = R;
        int P = Records[(L + R) / 2].Hits;
        do {
            while (Records[I].Hits > P)
                ++I;
            while (Records[J].Hits < P)
                --J;
            if (I <= J) {
                std::swap(Records[I], Records[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J) SortUsage(Records, L, J);
        L = I;
    } while (I < R);
}

} // namespace

bool TGIFColorMap::SortByUsage() {
    if (EntryCount <= 1) return false;
    SortedByUse = true;

    TColorUsageTable Usage{};
    CountUsage(Usage);
    SortUsage(Usage.data(), 0, EntryCount - 1);

    bool InOrder = true;
    for (int k = 0; k < EntryCount && InOrder; ++k)
        InOrder = Usage[size_t(k)].OriginalIndex == k;
    if (InOrder) return true;

    // Inverts the sorted list, so that Map gives the new index for an old one. Original indices 1,
    // 2, 0 give Map[1] = 0, Map[2] = 1 and Map[0] = 2.
    TColorRemap Map{};
    for (int k = 0; k < EntryCount; ++k)
        Map[size_t(Usage[size_t(k)].OriginalIndex)] = uint8_t(k);
    // Pixels must be remapped while EntryCount still has its old value, as the remapping skips
    // indices at or above it.
    RemapPixels(Map);

    // The triples move by the same map as the pixels, so a pixel keeps its colour. They are read
    // from a copy because a target may be an entry that has not moved yet.
    uint8_t Old[3 * 256];
    std::memcpy(Old, FTriples.get(), size_t(EntryCount) * 3);
    for (int k = 0; k < EntryCount; ++k)
        std::memcpy(FTriples.get() + 3 * Map[size_t(k)], Old + 3 * k, 3);

    // Hits fall from front to back, so the first entry without hits starts the unused tail: hits
    // 5, 3, 0, 0 leave EntryCount at 2.
    for (int k = 0; k < EntryCount; ++k)
        if (Usage[size_t(k)].Hits == 0) {
            EntryCount = k;
            break;
        }
    NotifyChanged();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Counting and remapping through the frames that use a table

namespace {

void PrepareUsage(TColorUsageTable& Usage, int EntryCount) {
    for (int i = 0; i < EntryCount; ++i)
        Usage[size_t(i)] = {0, i};
}

void CountFramePixels(const TGIFSubImage& Frame, TColorUsageTable& Usage) {
    const uint8_t* P = Frame.PixelData.get();
    // Usage has a slot for each byte value, so a pixel beyond the table's end is counted in a slot
    // that the sort leaves out.
    for (int32_t i = 0; i < Frame.PixelDataSize; ++i)
        ++Usage[P[i]].Hits;
}

// Pixels whose index the map leaves undefined (at or beyond the table's end) stay unchanged.
void RemapFramePixels(TGIFSubImage& Frame, const TColorRemap& Map, int EntryCount) {
    uint8_t* P = Frame.PixelData.get();
    for (int32_t i = 0; i < Frame.PixelDataSize; ++i)
        if (P[i] < EntryCount) P[i] = Map[P[i]];
    Frame.RemapTransparentIndex(Map, EntryCount);
}

} // namespace

// Notifies here because OwnerHeader and this NotifyChanged are gone once the base destructor runs.
// The header and its image must still be alive unless the pointers to them are null.
TGIFGlobalColorMap::~TGIFGlobalColorMap() {
    Reset();
    NotifyChanged();
}

void TGIFGlobalColorMap::ReportIssue(TIssueLevel Level, const std::string& Message) {
    TGIFImage* Image = OwnerHeader != nullptr ? OwnerHeader->OwnerImage : nullptr;
    PassIssue(Image, this, Level, Message);
}

void TGIFGlobalColorMap::CountUsage(TColorUsageTable& Usage) {
    PrepareUsage(Usage, EntryCount);
    TGIFImage* Image = OwnerHeader != nullptr ? OwnerHeader->OwnerImage : nullptr;
    if (Image == nullptr) return;
    for (int i = 0; i < Image->Frames->ItemCount(); ++i) {
        TGIFSubImage* Frame = Image->Frames->FrameAt(i);
        // Frames that draw with another table are left out, since their indices mean other
        // colours.
        if (Frame->EffectiveColorTable() == this) CountFramePixels(*Frame, Usage);
    }
}

void TGIFGlobalColorMap::RemapPixels(const TColorRemap& Map) {
    TGIFImage* Image = OwnerHeader != nullptr ? OwnerHeader->OwnerImage : nullptr;
    if (Image == nullptr) return;
    for (int i = 0; i < Image->Frames->ItemCount(); ++i) {
        TGIFSubImage* Frame = Image->Frames->FrameAt(i);
        if (Frame->EffectiveColorTable() == this) RemapFramePixels(*Frame, Map, EntryCount);
    }
}

bool TGIFGlobalColorMap::ReorderByUse() {
    TGIFImage* Image = OwnerHeader != nullptr ? OwnerHeader->OwnerImage : nullptr;
    // Without frames every count is zero, and SortByUsage could cut the table down to nothing.
    if (Image == nullptr || Image->Frames->ItemCount() == 0) return false;
    return SortByUsage();
}

void TGIFGlobalColorMap::NotifyChanged() {
    TGIFImage* Image = OwnerHeader != nullptr ? OwnerHeader->OwnerImage : nullptr;
    if (Image != nullptr) Image->SetPalette(nullptr);
}

TGIFLocalColorMap::~TGIFLocalColorMap() {
    Reset();
    NotifyChanged();
}

void TGIFLocalColorMap::ReportIssue(TIssueLevel Level, const std::string& Message) {
    TGIFImage* Image = OwnerFrame != nullptr ? OwnerFrame->OwnerImage : nullptr;
    PassIssue(Image, this, Level, Message);
}

void TGIFLocalColorMap::CountUsage(TColorUsageTable& Usage) {
    PrepareUsage(Usage, EntryCount);
    if (OwnerFrame != nullptr) CountFramePixels(*OwnerFrame, Usage);
}

void TGIFLocalColorMap::RemapPixels(const TColorRemap& Map) {
    if (OwnerFrame != nullptr) RemapFramePixels(*OwnerFrame, Map, EntryCount);
}

bool TGIFLocalColorMap::ReorderByUse() {
    return SortByUsage();
}

void TGIFLocalColorMap::NotifyChanged() {
    if (OwnerFrame != nullptr) OwnerFrame->SetFramePalette(nullptr);
}
