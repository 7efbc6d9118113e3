// The LZW decoder: a frame's image data (minimum code size, data sub-blocks, terminator) into
// its pixel indices.
#include "gif/document/GIFAssert.h"
#include "gif/frames/Interlace.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr int TableSize = 4096;
// No string the fast path writes is longer: each entry is one value longer than an earlier one.
constexpr uint32_t LongestString = TableSize + 1;
constexpr int StackSize = 2 * TableSize;
// Codes the fast path takes from one 64-bit load: four of 12 bits fit behind a 7-bit offset.
constexpr int BatchCodes = 4;

// Entry n keeps the low n bits.
constexpr uint32_t CodeMasks[16] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                                    0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF};

// Sub-block data held at once; a code never needs more than the last three bytes of it.
constexpr int BufferCapacity = 4096;
// Bytes behind the data that code loads may touch.
constexpr int BufferSlack = 8;
// Stream reads start small, so that a small frame in a large file costs little.
constexpr int64_t FirstChunk = 4096;
constexpr int64_t LargestChunk = 65536;
// DecodeRun's answer when it has stored the last value the buffer takes.
constexpr int BufferFilled = INT_MIN;

// Whether a load of Bytes bytes at Bits' byte stays inside the code buffer.
constexpr bool CodeLoadFits(int Bits, int Bytes) {
    return Bits >= 0 && (Bits >> 3) + Bytes <= BufferCapacity + BufferSlack;
}

// Copies in 16-byte steps, up to 15 bytes past the end. Source + Length never lies behind
// Dest, so every byte of the string is read before anything overwrites it.
inline void CopyString(uint8_t* Dest, const uint8_t* Source, uint32_t Length) {
    uint32_t i = 0;
    do {
        uint8_t Step[16];
        std::memcpy(Step, Source + i, 16);
        std::memcpy(Dest + i, Step, 16);
        i += 16;
    } while (i < Length);
}

// Where a table entry's string stands in the output, once the fast path has written it. A root
// stands for itself (length 1); the clear and end codes have length 0.
struct TStringRef {
    uint32_t Offset;
    uint32_t Length;
};

// All state of one decode. Sub-blocks are read from the stream in large chunks, while the
// decoder keeps track of how far it has consumed them: the stream is left exactly where
// reading block by block would leave it.
class TGIFDecoder {
public:
    TGIFDecoder(TGIFSubImage& AFrame, TStream& ASource, uint8_t AMinCodeSize);

    void DecodePixels(uint8_t* Pixels, int64_t Count, int Width, int Height, bool Interlaced,
                      uint8_t Fill);

private:
    int64_t ReadPosition() const { return ChunkBase + ChunkPos; }
    bool LoadChunk();
    bool ReadSourceByte(uint8_t& Value);
    void ReadSourceExact(uint8_t* Dest, int64_t Count);
    void SkipSource(int64_t Count);

    int FetchCode(int Width);
    bool Refill(int Width);
    int ReadSubBlock(bool& Complete);
    void MakeRoom(int Count);
    void PlaceStaleBytes(int BlockBytes);
    int TakeCode(int Width) const { return TakeCodeAt(BitPosition, Width); }
    int TakeCodeAt(int Bits, int Width) const {
        GIF_ASSERT(CodeLoadFits(Bits, 4) && Width <= 12);
        return int((LoadLE32(CodeBuffer + (Bits >> 3)) >> (Bits & 7)) & CodeMasks[Width]);
    }

    int NextIndex();
    int ExpandCode();
    int Restart();
    int FinishData();
    int ExpandDataCode(int Code);
    int PushFastString(int Code);
    void ClearTable();
    void WipeStaleEntries();
    void Push(int Value);

    void Decode(int64_t Count);
    int DecodeRun(int64_t Count);
    void EmitTail(uint8_t* Dest, int64_t Room, const uint8_t* Source, uint32_t Length, bool Repeat);
    static void PlaceInterlacedRows(uint8_t* Pixels, int Width, int Height);

    TGIFSubImage& Frame;
    TStream& Source;

    uint8_t MinCodeSize;
    int32_t CodeWidth;
    int32_t ResetCode;
    int32_t EndCode;
    int32_t NextFreeCode;
    int32_t GrowThreshold;
    // The tables are left undefined at first, a fixed cost that small frames would feel: the
    // literal expansion reads entries only after WipeStaleEntries, roots and the clear and end
    // codes excepted, which the constructor sets.
    uint16_t PrefixTable[TableSize];
    uint8_t SuffixTable[TableSize]; // suffixes are always below ResetCode
    uint8_t OutputStack[StackSize]; // values are stored as their low 8 bits anyway
    int32_t StackPointer = 0;
    int32_t FirstValue = 0;
    int32_t PreviousCode = 0;

    // Sub-block data behind two zero bytes; BitLimit marks the end of the latest sub-block.
    // Bytes behind the data are read only as bits that the code masks drop: only the first
    // ones are set (by the constructor).
    uint8_t CodeBuffer[BufferCapacity + BufferSlack];
    int32_t BufferBytes = 2;
    int32_t BitPosition = 16;
    int32_t BitLimit = 16;
    bool Exhausted = false;
    bool TerminatorSeen = false;
    bool StartPending = true;
    // The first two data bytes of the last sub-blocks long enough to hold them: a code that
    // runs past the end of the data takes its missing bits from them.
    uint8_t StaleBytes[2] = {};

    // Entries at or above NextFreeCode that a clear code left behind, or that were never
    // written; only the literal expansion reads there, so they are wiped just before it runs.
    int32_t StaleLimit = TableSize;
    // The fast path runs while every entry's string is in the output and PreviousCode's
    // string ends where the next one begins: from a clear code with a proper first value
    // until something unusual happens. It keeps Strings only; the entries it defined, up to
    // FastLimit, are read from the output by the literal expansion.
    bool Regular = false;
    int32_t FastLimit = 0;
    TStringRef Strings[TableSize + 1]; // read only below the next free code
    uint8_t* Output = nullptr;         // the values in stream order

    uint32_t PreviousOffset = 0;
    uint32_t PreviousLength = 0;
    int64_t Stored = 0;

    int64_t ChunkCapacity = 0;
    int64_t ChunkWant = FirstChunk;
    int64_t ChunkBase;
    int64_t ChunkPos = 0;
    int64_t ChunkEnd = 0;
    int64_t SourcePosition; // where the stream really stands
    int64_t SourceSize;
    uint8_t Chunk[LargestChunk];
};

// Room for one decoder per thread, kept from frame to frame: its tables and buffers would
// otherwise be allocated and given back for every frame, which small frames feel.
struct TDecoderRoom {
    alignas(TGIFDecoder) unsigned char Bytes[sizeof(TGIFDecoder)];
};
thread_local std::unique_ptr<TDecoderRoom> SpareRoom;

// A decoder in the thread's room, or in a room of its own while that one is in use.
class TDecoderHolder {
public:
    TDecoderHolder(TGIFSubImage& Frame, TStream& Source, uint8_t MinCodeSize) {
        Room = SpareRoom
                   ? std::move(SpareRoom)
                   : GuardAllocation([] { return std::make_unique_for_overwrite<TDecoderRoom>(); });
        try {
            Decoder = new (Room->Bytes) TGIFDecoder(Frame, Source, MinCodeSize);
        } catch (...) {
            SpareRoom = std::move(Room);
            throw;
        }
    }
    ~TDecoderHolder() {
        Decoder->~TGIFDecoder();
        if (SpareRoom == nullptr) SpareRoom = std::move(Room);
    }
    TDecoderHolder(const TDecoderHolder&) = delete;
    TDecoderHolder& operator=(const TDecoderHolder&) = delete;
    TGIFDecoder* operator->() const { return Decoder; }

private:
    std::unique_ptr<TDecoderRoom> Room;
    TGIFDecoder* Decoder;
};

TGIFDecoder::TGIFDecoder(TGIFSubImage& AFrame, TStream& ASource, uint8_t AMinCodeSize)
    : Frame(AFrame), Source(ASource), MinCodeSize(AMinCodeSize) {
    ResetCode = 1 << MinCodeSize;
    EndCode = ResetCode + 1;
    CodeWidth = MinCodeSize + 1;
    NextFreeCode = ResetCode + 2;
    GrowThreshold = 2 * ResetCode;
    // Root entries never change: new entries start above the end code.
    for (int i = 0; i < ResetCode; ++i) {
        SuffixTable[i] = uint8_t(i);
        Strings[i] = {0, 1};
    }
    // A first value that is the end code is walked through as an entry of its own.
    for (int Code : {ResetCode, EndCode}) {
        PrefixTable[Code] = 0;
        SuffixTable[Code] = 0;
        Strings[Code] = {0, 0};
    }
    std::memset(CodeBuffer, 0, 16);
    SourcePosition = Source.Position();
    SourceSize = Source.Size();
    ChunkBase = SourcePosition;
}

// ---- Stream --------------------------------------------------------------------------------

bool TGIFDecoder::LoadChunk() {
    int64_t Base = ReadPosition();
    if (ChunkCapacity == 0) ChunkCapacity = std::clamp<int64_t>(SourceSize - Base, 1, LargestChunk);
    if (SourcePosition != Base) SourcePosition = Source.Seek(Base, TSeekOrigin::soBeginning);
    int64_t Got = std::max<int64_t>(0, Source.Read(Chunk, std::min(ChunkWant, ChunkCapacity)));
    ChunkWant = std::min(2 * ChunkWant, LargestChunk);
    SourcePosition = Base + Got;
    ChunkBase = Base;
    ChunkPos = 0;
    ChunkEnd = Got;
    return Got > 0;
}

bool TGIFDecoder::ReadSourceByte(uint8_t& Value) {
    if (ChunkPos == ChunkEnd && !LoadChunk()) return false;
    Value = Chunk[ChunkPos++];
    return true;
}

void TGIFDecoder::ReadSourceExact(uint8_t* Dest, int64_t Count) {
    while (Count > 0) {
        if (ChunkPos == ChunkEnd && !LoadChunk()) RaiseGIFError(gifmsg::PrematureEnd);
        int64_t Piece = std::min(Count, ChunkEnd - ChunkPos);
        std::memcpy(Dest, Chunk + ChunkPos, size_t(Piece));
        Dest += Piece;
        ChunkPos += Piece;
        Count -= Piece;
    }
}

void TGIFDecoder::SkipSource(int64_t Count) {
    if (Count <= ChunkEnd - ChunkPos) {
        ChunkPos += Count;
        return;
    }
    ChunkBase = ReadPosition() + Count;
    ChunkPos = ChunkEnd = 0;
}

// ---- Codes ---------------------------------------------------------------------------------

int TGIFDecoder::FetchCode(int Width) {
    // The first code of every frame is taken as a clear code, whatever the data begins with.
    if (StartPending) {
        StartPending = false;
        return ResetCode;
    }
    // "At least": a code ending exactly at the end of the data read so far also reads on.
    if (BitPosition + Width >= BitLimit && !Refill(Width)) return -1;
    int Code = TakeCode(Width);
    BitPosition += Width;
    return Code;
}

// Reads the next sub-block for a code of Width bits; false when the fetch yields -1.
bool TGIFDecoder::Refill(int Width) {
    if (Exhausted) {
        if (BitPosition >= BitLimit) Frame.ReportIssue(ilWarning, gifmsg::BitBufferUnderrun);
        return false;
    }
    for (bool First = true;; First = false) {
        bool Complete;
        int Count = ReadSubBlock(Complete);
        if (Count < 0) return false;
        if (BitPosition + Width <= BitLimit) return true;
        // A one-byte sub-block cannot complete a wide code: its rest is in the next block.
        if (Complete && Count > 0) continue;
        // No data follows. A code begun in this fetch ends in stale bytes; one begun before
        // a one-byte block is given up.
        if (!First) return false;
        PlaceStaleBytes(Count);
        return true;
    }
}

// Appends the next sub-block to CodeBuffer. Answers its length, -1 when its length byte
// cannot be read; Complete is false when the stream ends inside the block.
int TGIFDecoder::ReadSubBlock(bool& Complete) {
    Complete = true;
    uint8_t Length;
    if (!ReadSourceByte(Length)) return -1;
    if (Length == 0) {
        TerminatorSeen = true;
        Exhausted = true;
        return 0;
    }
    int64_t Count = Length;
    int64_t Left = SourceSize - ReadPosition();
    if (Count > Left) {
        Frame.ReportIssue(ilWarning, gifmsg::PrematureEnd);
        Count = std::max<int64_t>(Left, 0);
        Complete = false;
    }
    MakeRoom(int(Count));
    GIF_ASSERT(BufferBytes + Count + BufferSlack <= BufferCapacity);
    uint8_t* Block = CodeBuffer + BufferBytes;
    ReadSourceExact(Block, Count);
    if (Count >= 1) StaleBytes[0] = Block[0];
    if (Count >= 2) StaleBytes[1] = Block[1];
    BufferBytes += int(Count);
    BitLimit = BufferBytes * 8;
    return int(Count);
}

void TGIFDecoder::MakeRoom(int Count) {
    if (BufferBytes + Count + BufferSlack <= BufferCapacity) return;
    // Keep the bits not yet taken and the two bytes in front of the new block.
    int Keep = std::min(BitPosition >> 3, BufferBytes - 2);
    std::memmove(CodeBuffer, CodeBuffer + Keep, size_t(BufferBytes - Keep));
    BufferBytes -= Keep;
    BitPosition -= 8 * Keep;
    BitLimit -= 8 * Keep;
}

// Behind the last block the bits come from what a 258-byte block buffer would still hold
// there: the first two bytes of earlier sub-blocks.
void TGIFDecoder::PlaceStaleBytes(int BlockBytes) {
    GIF_ASSERT(BlockBytes >= 0 && BufferBytes + 2 <= BufferCapacity + BufferSlack);
    for (int i = BlockBytes; i < 2; ++i)
        CodeBuffer[BufferBytes + i - BlockBytes] = StaleBytes[i];
}

// ---- Strings -------------------------------------------------------------------------------

int TGIFDecoder::NextIndex() {
    return StackPointer > 0 ? OutputStack[--StackPointer] : ExpandCode();
}

int TGIFDecoder::ExpandCode() {
    int Code = FetchCode(CodeWidth);
    if (Code < 0) return Code;
    if (Code == ResetCode) return Restart();
    if (Code == EndCode) return FinishData();
    return ExpandDataCode(Code);
}

// A clear code: the code after it (and after any further clear codes) is answered as it is,
// unchecked, as the first value.
int TGIFDecoder::Restart() {
    ClearTable();
    int Code;
    do
        Code = FetchCode(CodeWidth);
    while (Code == ResetCode);
    FirstValue = PreviousCode = Code;
    Regular = Code >= 0 && Code < ResetCode;
    return Code;
}

int TGIFDecoder::FinishData() {
    if (!TerminatorSeen) {
        uint8_t Length;
        while (ReadSourceByte(Length) && Length != 0)
            SkipSource(Length);
        TerminatorSeen = true;
        Exhausted = true;
    }
    return -2;
}

int TGIFDecoder::ExpandDataCode(int Code) {
    if (Regular) FastLimit = NextFreeCode;
    Regular = false;
    if (StaleLimit > NextFreeCode) WipeStaleEntries();
    int Incoming = Code;
    // A code not yet defined (or beyond) stands for the previous string plus its first value.
    if (Code >= NextFreeCode) {
        Push(FirstValue);
        Code = PreviousCode;
    }
    while (Code >= ResetCode) {
        if (Code < FastLimit && Code > EndCode) {
            Code = PushFastString(Code);
            break;
        }
        Push(SuffixTable[Code]);
        if (PrefixTable[Code] == Code) RaiseGIFError(gifmsg::CircularTableEntry);
        Code = PrefixTable[Code];
    }
    FirstValue = SuffixTable[Code];
    Push(FirstValue);
    // A full table stays as it is until a clear code comes.
    if (NextFreeCode < TableSize) {
        PrefixTable[NextFreeCode] = uint16_t(PreviousCode);
        SuffixTable[NextFreeCode] = uint8_t(FirstValue);
        if (++NextFreeCode >= GrowThreshold && GrowThreshold < TableSize) {
            GrowThreshold *= 2;
            ++CodeWidth;
        }
        GIF_ASSERT(NextFreeCode <= TableSize && CodeWidth <= 12);
    }
    PreviousCode = Incoming;
    return OutputStack[--StackPointer];
}

// Pushes all but the first value of an entry the fast path defined; answers the first.
int TGIFDecoder::PushFastString(int Code) {
    const uint8_t* String = Output + Strings[Code].Offset;
    for (uint32_t i = Strings[Code].Length; --i > 0;)
        Push(String[i]);
    return String[0];
}

void TGIFDecoder::ClearTable() {
    StaleLimit = std::max(StaleLimit, NextFreeCode);
    FastLimit = 0;
    CodeWidth = MinCodeSize + 1;
    GrowThreshold = 2 * ResetCode;
    NextFreeCode = ResetCode + 2;
    StackPointer = 0;
}

void TGIFDecoder::WipeStaleEntries() {
    std::fill(PrefixTable + NextFreeCode, PrefixTable + StaleLimit, 0);
    std::fill(SuffixTable + NextFreeCode, SuffixTable + StaleLimit, 0);
    StaleLimit = 0;
}

void TGIFDecoder::Push(int Value) {
    // No real string is longer than the table: a full stack means a cycle of prefixes.
    if (StackPointer == StackSize) RaiseGIFError(gifmsg::CircularTableEntry);
    OutputStack[StackPointer++] = uint8_t(Value);
}

// ---- Filling the pixels --------------------------------------------------------------------

void TGIFDecoder::DecodePixels(uint8_t* Pixels, int64_t Count, int Width, int Height,
                               bool Interlaced, uint8_t Fill) {
    // Values go out in stream order, interlaced or not: the fast path copies strings from
    // earlier output, which must therefore be contiguous. Interlaced rows move afterwards.
    Output = Pixels;
    std::exception_ptr Failure;
    try {
        Decode(Count);
    } catch (...) {
        Failure = std::current_exception();
    }
    // However the filling ended, one more value is requested: right after the last pixel it
    // meets the end code, which skips the remaining sub-blocks.
    try {
        NextIndex();
    } catch (...) {
        Failure = std::current_exception();
    }
    // The pixels come undefined: what the data did not reach holds the fill value, also
    // where the 16-byte copies ran past the last value stored.
    std::fill(Pixels + Stored, Pixels + Count, Fill);
    if (Interlaced && Count > 0) PlaceInterlacedRows(Pixels, Width, Height);
    if (SourcePosition != ReadPosition()) Source.Seek(ReadPosition(), TSeekOrigin::soBeginning);
    if (Failure) std::rethrow_exception(Failure);
}

void TGIFDecoder::Decode(int64_t Count) {
    while (Stored < Count) {
        int Value;
        if (StackPointer > 0)
            Value = OutputStack[--StackPointer];
        else if (Regular) {
            Value = DecodeRun(Count);
            if (Value == BufferFilled) return;
        } else
            Value = ExpandCode();
        if (Value < 0) return;
        // A clear code's first value begins the chain of strings the fast path follows.
        if (Regular) {
            PreviousOffset = uint32_t(Stored);
            PreviousLength = 1;
        }
        Output[Stored++] = uint8_t(Value);
    }
}

// The fast path: the same steps as NextIndex, with strings copied from where they were written
// before instead of unwound through the table. It hands anything unusual to the literal steps
// and answers their result, or BufferFilled.
int TGIFDecoder::DecodeRun(int64_t Count) {
    uint8_t* const Out = Output;
    const uint32_t Reset = uint32_t(ResetCode), Total = uint32_t(Count);
    // Before SafeAt any string fits, with the copies' overrun: no room is checked there.
    const uint32_t SafeAt = Total > LongestString + 16 ? Total - (LongestString + 16) : 0;
    uint32_t At = uint32_t(Stored);
    int Width, Bits, Edge;
    uint32_t Mask, Next, GrowAt, Previous;
    uint32_t PrevOffset = PreviousOffset, PrevLength = PreviousLength;
    // The first values of a string written before, as many as it has up to eight.
    auto LoadHead = [&](uint32_t Offset, uint32_t Length) {
        uint64_t Values = 0;
        if (Length >= 8)
            std::memcpy(&Values, Out + Offset, 8);
        else
            for (uint32_t i = 0; i < Length; ++i)
                Values |= uint64_t(Out[Offset + i]) << (8 * i);
        return Values;
    };
    // The previous string's first values, kept at hand: a string that repeats the previous one
    // is made from them, as reading them back from the output just written would wait for
    // those stores to complete.
    uint64_t PrevHead = LoadHead(PrevOffset, PrevLength);
    // The previous string's values plus its first one again: the string being defined, when
    // it is short.
    auto Extended = [&] {
        return PrevLength >= 8 ? PrevHead
                               : (PrevHead & ((uint64_t(1) << (8 * PrevLength)) - 1)) |
                                     ((PrevHead & 0xFF) << (8 * PrevLength));
    };
    auto LoadState = [&] {
        Bits = BitPosition;
        Width = CodeWidth;
        Edge = BitLimit - Width; // a code from here on needs the next sub-block
        Mask = CodeMasks[Width];
        Next = uint32_t(NextFreeCode);
        GrowAt = uint32_t(GrowThreshold);
        Previous = uint32_t(PreviousCode);
    };
    auto SaveState = [&] {
        BitPosition = Bits;
        CodeWidth = Width;
        NextFreeCode = int(Next);
        PreviousCode = int(Previous);
        FirstValue = Out[PrevOffset];
        PreviousOffset = PrevOffset;
        PreviousLength = PrevLength;
        Stored = At;
    };
    // NextFreeCode has reached GrowThreshold.
    auto StepWidth = [&] {
        if (GrowThreshold < TableSize) {
            GrowAt = uint32_t(GrowThreshold *= 2);
            Mask = CodeMasks[++Width];
            GIF_ASSERT(Width <= 12);
            --Edge;
        } else {
            // A full table stays as it is until a clear code comes.
            Next = TableSize;
        }
    };
    // Far from the end of the pixels, codes go four to a 64-bit load, in series that end before
    // the buffered bits run out and before the code width grows: no check per code but the
    // one for the unusual codes, which the single steps below take. No string is longer than
    // the entries defined so far (each is one value longer than an earlier one), so a series
    // fits, with the copies' overrun, in the room for four strings of the next free code's
    // number and four more values each: small frames take series too, while that room is left.
    auto SeriesFits = [&] { return At + BatchCodes * (Next + BatchCodes + 16) <= Total; };
    auto Take = [&](uint32_t Code) __attribute__((always_inline))->bool {
        TStringRef String = Strings[Code];
        uint32_t Length;
        // Far from the end, any string fits with the copies' overrun, as its source does: a
        // string stands in the output before where it is copied to.
        GIF_ASSERT(Next < TableSize && PrevLength <= At && At + Next + 16 <= Total);
        if (Code < Next) [[likely]] {
            Length = String.Length;
            GIF_ASSERT(Length <= Next && (Length <= 1 || String.Offset + Length <= At));
            uint64_t Head;
            if (Length - 1 < 8) [[likely]] {
                // A root is its own value; other strings' first eight values in one step.
                std::memcpy(&Head, Out + String.Offset, 8);
                Head = Length == 1 ? Code : Head;
                std::memcpy(Out + At, &Head, 8);
            } else if (Length == 0) {
                return false; // clear or end code
            } else {
                std::memcpy(&Head, Out + String.Offset, 8);
                CopyString(Out + At, Out + String.Offset, Length);
            }
            PrevHead = Head;
        } else if (Code == Next) {
            // The string being defined: the previous one plus its own first value.
            Length = PrevLength + 1;
            GIF_ASSERT(Length <= Next);
            const uint64_t Head = Extended();
            if (PrevLength < 8) {
                std::memcpy(Out + At, &Head, 8);
            } else {
                CopyString(Out + At, Out + At - PrevLength, PrevLength);
                Out[At + PrevLength] = Out[At - PrevLength];
            }
            PrevHead = Head;
        } else
            return false; // beyond the table
        // The previous string ends where this one begins.
        Strings[Next++] = {At - PrevLength, PrevLength + 1};
        PrevLength = Length;
        At += Length;
        return true;
    };
    LoadState();
    for (;;) {
        if (SeriesFits()) {
            const int Span = BatchCodes * Width;
            const uint32_t SeriesStart = At;
            for (int Series = std::min((Edge - Bits) / Span, int(GrowAt - Next) / BatchCodes);
                 Series > 0 && SeriesFits(); --Series) {
                GIF_ASSERT(CodeLoadFits(Bits, 8) && Bits + Span <= Edge + Width);
                uint64_t Window = LoadLE64(CodeBuffer + (Bits >> 3)) >> (Bits & 7);
                if (!Take(uint32_t(Window) & Mask)) break;
                Window >>= Width;
                if (!Take(uint32_t(Window) & Mask)) {
                    Bits += Width;
                    break;
                }
                Window >>= Width;
                if (!Take(uint32_t(Window) & Mask)) {
                    Bits += 2 * Width;
                    break;
                }
                Window >>= Width;
                if (!Take(uint32_t(Window) & Mask)) {
                    Bits += 3 * Width;
                    break;
                }
                Bits += Span;
            }
            if (At != SeriesStart) {
                // The last code taken, read again rather than tracked code by code: every code
                // of a series has the same width.
                Previous = uint32_t(TakeCodeAt(Bits - Width, Width));
                // Only the series' last code can reach the threshold. Before any code, the
                // next entry may stand past it (minimum code sizes 0 and 1 start so), and the
                // width grows only with the next entry defined.
                if (Next >= GrowAt) [[unlikely]]
                    StepWidth();
            }
            PrevOffset = At - PrevLength;
        }
        if (Bits >= Edge) {
            SaveState();
            bool Fetched = Refill(Width);
            LoadState();
            if (!Fetched) return -1;
        }
        GIF_ASSERT(CodeLoadFits(Bits, 4) && Width <= 12);
        uint32_t Code = (LoadLE32(CodeBuffer + (Bits >> 3)) >> (Bits & 7)) & Mask;
        Bits += Width;
        const bool Roomy = At < SafeAt;
        TStringRef String = Strings[Code];
        uint32_t Length;
        uint64_t Head; // the string's first values, as many as it has up to eight
        if (Code < Next && String.Length != 0) {
            Length = String.Length;
            GIF_ASSERT(At < Total && (Length <= 1 || String.Offset + Length <= At));
            if (Roomy || Length + 16 <= Total - At) {
                // The first eight values in one step; a root is its own value.
                std::memcpy(&Head, Out + String.Offset, 8);
                Head = Code < Reset ? Code : Head;
                std::memcpy(Out + At, &Head, 8);
                if (Length > 8) CopyString(Out + At + 8, Out + String.Offset + 8, Length - 8);
            } else if (Code < Reset) {
                Out[At] = uint8_t(Code);
                Head = Code;
            } else {
                EmitTail(Out + At, Total - At, Out + String.Offset, Length, false);
                Head = LoadHead(String.Offset, Length);
            }
        } else if (Code == Next) {
            // The string being defined: the previous one plus its own first value.
            Length = PrevLength + 1;
            GIF_ASSERT(At < Total && PrevOffset + PrevLength == At && Length <= LongestString);
            Head = Extended();
            if (Roomy || Length + 16 <= Total - At) {
                if (PrevLength < 8) {
                    std::memcpy(Out + At, &Head, 8);
                } else {
                    CopyString(Out + At, Out + PrevOffset, PrevLength);
                    Out[At + PrevLength] = Out[PrevOffset];
                }
            } else
                EmitTail(Out + At, Total - At, Out + PrevOffset, Length, true);
        } else {
            SaveState();
            if (Code != Reset)
                return Code == uint32_t(EndCode) ? FinishData() : ExpandDataCode(int(Code));
            int First = Restart();
            if (!Regular) return First;
            LoadState();
            GIF_ASSERT(At < Total);
            Out[At] = uint8_t(First);
            PrevOffset = At;
            PrevLength = 1;
            PrevHead = uint8_t(First);
            if (++At == Total) break;
            continue;
        }
        // Written also when the table is full, into the spare entry behind it.
        GIF_ASSERT(Next <= TableSize);
        Strings[Next] = {PrevOffset, PrevLength + 1};
        if (++Next >= GrowAt) [[unlikely]]
            StepWidth();
        Previous = Code;
        PrevOffset = At;
        PrevLength = Length;
        PrevHead = Head;
        if (!Roomy && Length >= Total - At) {
            At = Total;
            break;
        }
        At += Length;
    }
    SaveState();
    return BufferFilled;
}

// Near the end of the pixels: what fits is stored, the rest waits on the stack.
void TGIFDecoder::EmitTail(uint8_t* Dest, int64_t Room, const uint8_t* Source, uint32_t Length,
                           bool Repeat) {
    auto ValueAt = [&](uint32_t i) { return Repeat && i + 1 == Length ? Source[0] : Source[i]; };
    uint32_t Fits = uint32_t(std::min<int64_t>(Room, Length));
    GIF_ASSERT(Room > 0 && uint32_t(StackPointer) + (Length - Fits) <= uint32_t(StackSize));
    if (Fits == Length) {
        // The whole string fits: copied at once. It ends where Dest begins, or before.
        const uint32_t Copied = Repeat ? Length - 1 : Length;
        std::memcpy(Dest, Source, Copied);
        if (Repeat) Dest[Copied] = Source[0];
        return;
    }
    for (uint32_t i = 0; i < Fits; ++i)
        Dest[i] = ValueAt(i);
    for (uint32_t i = Length; i > Fits; --i)
        OutputStack[StackPointer++] = ValueAt(i - 1);
}

// Moves the rows from stream order to their places, one cycle of the permutation at a time,
// with two spare rows. Rows the data did not reach hold the fill value wherever they go.
void TGIFDecoder::PlaceInterlacedRows(uint8_t* Pixels, int Width, int Height) {
    std::vector<int> Target; // stream row k belongs in row Target[k]
    Target.reserve(size_t(Height));
    ForEachInterlacedRow(Height, [&](int Row) { Target.push_back(Row); });
    std::vector<uint8_t> Spare(2 * size_t(Width));
    std::vector<bool> Placed(size_t(Height), false);
    uint8_t *Held = Spare.data(), *Displaced = Held + Width;
    auto RowAt = [&](int Row) { return Pixels + int64_t(Row) * Width; };
    for (int Start = 0; Start < Height; ++Start) {
        if (Placed[size_t(Start)] || Target[size_t(Start)] == Start) continue;
        std::memcpy(Held, RowAt(Start), size_t(Width));
        for (int From = Start; Target[size_t(From)] != Start;) {
            int To = Target[size_t(From)];
            std::memcpy(Displaced, RowAt(To), size_t(Width));
            std::memcpy(RowAt(To), Held, size_t(Width));
            Placed[size_t(To)] = true;
            std::swap(Held, Displaced);
            From = To;
        }
        std::memcpy(RowAt(Start), Held, size_t(Width));
    }
}

} // namespace

void TGIFSubImage::DecodeFrameData(TStream& Source) {
    // Each pixel is written once: by the decoder, or with the fill value where it stops.
    AllocateUndefinedPixels();
    const uint8_t Fill = FillIndex();
    std::optional<TDecoderHolder> Decoder;
    try {
        uint8_t MinCodeSize = 0;
        if (Source.Read(&MinCodeSize, 1) == 1) {
            // Sizes above 8 are taken as 8, without a report.
            MinCodeSize = std::min<uint8_t>(MinCodeSize, 8);
            Decoder.emplace(*this, Source, MinCodeSize);
        }
    } catch (...) {
        std::fill_n(PixelData.get(), PixelDataSize, Fill);
        throw;
    }
    if (!Decoder) {
        std::fill_n(PixelData.get(), PixelDataSize, Fill);
        return;
    }
    (*Decoder)->DecodePixels(PixelData.get(), PixelDataSize, Width(), Height(), IsInterlaced(),
                             Fill);
}
