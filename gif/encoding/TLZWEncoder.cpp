#include "gif/encoding/TLZWEncoder.h"

#include "gif/document/TGIFImage.h"
#include "gif/encoding/TRLEEncoder.h"
#include "gif/frames/Interlace.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------------------------
// TGIFEncoder

void TGIFEncoder::EncodeFrame(TStream& ADestination, uint8_t AMinCodeSize, int32_t AFrameWidth,
                              int32_t AFrameHeight, bool AIsInterlaced,
                              const uint8_t* ASourcePixels, int32_t AColorLimit) {
    Destination = &ADestination;
    // GIF needs 2 bits even for two colours; pixels are bytes, so 8 always suffices.
    MinCodeSize = std::clamp<uint8_t>(AMinCodeSize, 2, 8);
    FrameWidth = AFrameWidth;
    FrameHeight = AFrameHeight;
    IsInterlaced = AIsInterlaced;
    SourcePixels = ASourcePixels;
    ColorLimit = AColorLimit;
    StartCodeWidth = MinCodeSize + 1;
    Destination->WriteBuffer(&MinCodeSize, 1);

    CodeWidth = StartCodeWidth;
    WidthLimit = LargestCode(CodeWidth);
    ResetCode = int16_t(1 << MinCodeSize);
    EndCode = int16_t(ResetCode + 1);
    FirstFreeCode = int16_t(ResetCode + 2);
    BitAccumulator = 0;
    BitsHeld = 0;
    PixelsLeft = IsInterlaced ? FrameWidth : int64_t(FrameWidth) * FrameHeight;
    CurrentRow = 0;
    InterlacePass = 0;

    Writer = std::make_unique<TGIFWriter>(*Destination);
    try {
        if (SourcePixels != nullptr && FrameHeight > 0 && FrameWidth > 0) EncodePixels();
        EmitCode(EndCode);
    } catch (...) {
        Writer.reset(); // still emits the codes written so far
        throw;
    }
    // Flushed here rather than on release, so that a failing target is heard of.
    Writer->FlushSubBlock();
    Writer.reset();
    const uint8_t Terminator = 0;
    Destination->WriteBuffer(&Terminator, 1);
}

void TGIFEncoder::EmitClear() {
    ClearPending = true;
    EmitCode(ResetCode);
}

bool TGIFEncoder::NextPixel() {
    if (--PixelsLeft > 0) return true;
    if (!IsInterlaced) return false;
    PixelsLeft = FrameWidth;
    CurrentRow += InterlacePasses[InterlacePass].Step;
    while (CurrentRow >= FrameHeight) {
        if (++InterlacePass == int(std::size(InterlacePasses))) return false;
        CurrentRow = InterlacePasses[InterlacePass].StartRow;
    }
    PixelPos = SourcePixels + int64_t(CurrentRow) * FrameWidth;
    return true;
}

// ---------------------------------------------------------------------------------------------
// THashTable

THashTable::THashTable()
    : Block(GuardAllocation([] { return std::make_unique<TSlotBlock>(); })), Slots(Block->Slots) {
    Wipe();
}

void THashTable::Wipe() {
    std::memset(Slots, 0xFF, sizeof Block->Slots);
}

bool THashTable::Add(uint32_t Key, int Code) {
    uint32_t Slot = HomeSlot(Key);
    if ((Slots[Slot] >> 12) != EmptyKey) Slot = ProbeOn(Slot, EmptyKey);
    if (Slot == NoSlot) return false;
    Store(Slot, Key, Code);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TLZWEncoder

void TLZWEncoder::EmitClear() {
    TGIFEncoder::EmitClear();
    Dictionary->Wipe();
    NextCode = int16_t(ResetCode + 2);
}

// The string Key is new: its prefix goes out as a code and the string becomes an entry in the
// Slot its lookup ended at. Code 4095 is never assigned. A probe cycle without room is
// handled the same way: the table starts afresh rather than lose an entry the decoder would
// still add.
void TLZWEncoder::AddString(int Prefix, uint32_t Key, uint32_t Slot) {
    MatchCode = int16_t(Prefix);
    EmitCode(Prefix);
    if (NextCode < 4095 && Slot != THashTable::NoSlot) {
        Dictionary->Store(Slot, Key, NextCode);
        auto Note = uint16_t(THashTable::PrefixHome(uint32_t(NextCode)));
        Dictionary->Block->Notes[Slot] = Note;
        Dictionary->Block->Notes[THashTable::MirrorOf(Slot)] = Note;
        ++NextCode;
    } else {
        EmitClear();
    }
}

void TLZWEncoder::FlushQueue() {
    Packer.Bits = BitAccumulator;
    Packer.Held = BitsHeld;
    Packer.PutCodes(Queue, Queue + Waiting, CodeWidth, *Writer);
    Packer.Drain(*Writer);
    BitAccumulator = uint32_t(Packer.Bits);
    BitsHeld = Packer.Held;
    Waiting = 0;
}

// The width grows after the code written while NextCode is WidthLimit + 1.
int32_t TLZWEncoder::QueueRoom() const {
    return std::min<int32_t>(int32_t(std::size(Queue)) - Waiting,
                             std::min(WidthLimit + 2, 4096) - NextCode);
}

void TLZWEncoder::AdvanceQueue() {
    FlushQueue();
    if (NextCode == 4096) {
        // Code 4095 was stored only to be wiped: the table starts afresh instead.
        EmitClear();
    } else if (NextCode == WidthLimit + 2) {
        ++CodeWidth;
        WidthLimit = CodeWidth == 12 ? 4096 : LargestCode(CodeWidth);
    }
}

namespace {
// The first pixel from From on that is not below Limit, or To.
const uint8_t* FirstOutside(const uint8_t* From, const uint8_t* To, int32_t Limit) {
    if (Limit > 255) return To;
    const uint8_t* P = From;
#if defined(__SSE2__)
    const __m128i Outside = _mm_set1_epi8(char(Limit));
    for (; To - P >= 16; P += 16) {
        __m128i Pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(Pixels, Outside), Pixels)) != 0) break;
    }
#endif
    while (P != To && *P < Limit)
        ++P;
    return P;
}
} // namespace

void TLZWEncoder::EncodePixels() {
    Dictionary = std::make_unique<THashTable>();
    struct TRelease {
        std::unique_ptr<THashTable>& Table;
        ~TRelease() { Table.reset(); }
    } Release{Dictionary};

    EmitClear(); // every stream starts with a clear code
    Waiting = 0;
    PixelPos = SourcePixels;
    MatchCode = TakePixel();
    ScanSpans([&](const uint8_t* From, const uint8_t* To) {
        const uint8_t* Outside = FirstOutside(From, To, ColorLimit);
        EncodeSpan(From, Outside);
        if (Outside != To) {
            FlushQueue();
            RaiseGIFError(gifmsg::ColorNotInTable);
        }
    });
    FlushQueue();
    EmitCode(MatchCode);
}

// The loop of EncodePixels, which keeps its state in registers: the match; the part of its
// children's home slots that depends on it alone (noted beside each entry, so that a found
// string's part comes with its entry rather than from a second load after it); and the
// queue's end, the codes' width being the same for all of it. Next to each lookup the one
// that follows if the string is new is begun, since the pixel then starts the match: whether
// it is new is too irregular to be predicted, and the lookup need not wait for the branch.
void TLZWEncoder::EncodeSpan(const uint8_t* From, const uint8_t* To) {
    THashTable::TSlotBlock& Block = *Dictionary->Block;
    uint32_t M = uint32_t(MatchCode);
    uint32_t Home = THashTable::PrefixHome(M);
    uint16_t* Tail = Queue + Waiting;
    uint16_t* Full = Tail + QueueRoom();
    uint32_t Next = uint32_t(NextCode);
    auto Hand = [&] { // the state back into the fields, for the slow steps
        Waiting = int32_t(Tail - Queue);
        NextCode = int16_t(Next);
        MatchCode = int16_t(M);
    };
    auto Take = [&] {
        Tail = Queue + Waiting;
        Full = Tail + QueueRoom();
        Next = uint32_t(NextCode);
    };

    // Slot, Entry and Note of the string M + Pixel are at hand at the top of the loop.
    const uint8_t* P = From;
    uint32_t Pixel = 0, PixelHome = 0, Key = 0, Slot = 0, Entry = 0, Note = 0;
    auto Begin = [&] {
        Pixel = *P;
        PixelHome = THashTable::PrefixHome(Pixel);
        Key = M << 8 | Pixel;
        Slot = THashTable::MirroredHomeSlotFrom(Home, M, Pixel);
        Entry = Block.Slots[Slot];
        Note = Block.Notes[Slot];
    };
    if (P != To) Begin();
    while (P != To) {
        uint32_t Following = P + 1 != To ? P[1] : Pixel;
        uint32_t Ahead = THashTable::MirroredHomeSlotFrom(PixelHome, Pixel, Following);
        uint32_t AheadEntry = Block.Slots[Ahead];
        uint32_t AheadNote = Block.Notes[Ahead];
        bool Stale = false; // the table changed under Ahead
        if (Slot >= THashTable::SlotCount) Slot -= THashTable::SlotCount;
        if ((Entry >> 12) != Key && (Entry >> 12) != THashTable::EmptyKey) [[unlikely]] {
            Slot = THashTable::ProbeOn(Block.Slots, Slot, Key);
            if (Slot == THashTable::NoSlot) [[unlikely]] {
                Hand();
                FlushQueue();
                AddString(int(M), Key, Slot);
                Take();
                Stale = true;
                goto NewMatch;
            }
            Entry = Block.Slots[Slot];
            Note = Block.Notes[Slot];
        }
        if ((Entry >> 12) == Key) {
            M = Entry & 0xFFF;
            Home = Note;
            if (++P != To) Begin();
            continue;
        }
        {
            uint32_t Code = Next++;
            *Tail++ = uint16_t(M);
            uint32_t Mirror = THashTable::MirrorOf(Slot);
            Block.Slots[Slot] = Block.Slots[Mirror] = Key << 12 | Code;
            Block.Notes[Slot] = Block.Notes[Mirror] = uint16_t(THashTable::PrefixHome(Code));
            Stale = Ahead == Slot || Ahead == Mirror;
            if (Tail == Full) [[unlikely]] {
                Hand();
                AdvanceQueue();
                Take();
                Stale = true;
            }
        }
    NewMatch:
        M = Pixel;
        Home = PixelHome;
        if (++P == To) break;
        Pixel = Following;
        PixelHome = THashTable::PrefixHome(Pixel);
        Key = M << 8 | Pixel;
        Slot = Ahead;
        Entry = Stale ? Block.Slots[Slot] : AheadEntry;
        Note = Stale ? Block.Notes[Slot] : AheadNote;
    }
    Hand();
}

// ---------------------------------------------------------------------------------------------
// The frame's image data

void TGIFSubImage::WriteImageData(TStream& Stream) {
    // A frame on the global table may use every index the image's deepest table allows.
    int Depth;
    int32_t ColorLimit;
    if (ColorTable->EntryCount > 0) {
        Depth = ColorTable->ColorDepth();
        ColorLimit = ColorTable->EntryCount;
    } else {
        Depth = OwnerImage != nullptr ? OwnerImage->ColorDepth() : 0;
        ColorLimit = 1 << Depth;
    }
    // Bounds written straight into the descriptor can disagree with the buffer; never read
    // beyond it.
    if (PixelData != nullptr && PixelDataSize < int64_t(Width()) * Height())
        RaiseGIFError(gifmsg::InvalidImageDimensions);

    TEncodingMethod Method =
        OwnerImage != nullptr ? OwnerImage->EncodingMethod : DefaultEncodingMethod;
    std::unique_ptr<TGIFEncoder> Encoder;
    if (Method == emRunLength)
        Encoder = std::make_unique<TRLEEncoder>();
    else
        Encoder = std::make_unique<TLZWEncoder>();
    Encoder->EncodeFrame(Stream, uint8_t(Depth), Width(), Height(), IsInterlaced(), PixelData.get(),
                         ColorLimit);
}
