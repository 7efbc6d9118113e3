#include "gif/encoding/TLZWEncoder.h"

#include "gif/encoding/PixelScan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// THashTable

THashTable::THashTable()
    : Slots(GuardAllocation([] { return std::make_unique<uint32_t[]>(SlotCount); })) {
    Wipe();
}

void THashTable::Wipe() {
    std::memset(Slots.get(), 0xFF, SlotCount * sizeof(uint32_t));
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

thread_local TLZWEncoder::TSpareTable TLZWEncoder::SpareTable;

void TLZWEncoder::EmitClear() {
    TGIFEncoder::EmitClear();
    WipeTable();
}

void TLZWEncoder::WipeTable() {
    uint16_t* Table = Children.get();
    int32_t Code = FirstFreeCode;
    // Four at a time: a full table takes out some four thousand strings.
    for (; NextCode - Code >= 4; Code += 4) {
        Table[ChildIndex[Code]] = 0;
        Table[ChildIndex[Code + 1]] = 0;
        Table[ChildIndex[Code + 2]] = 0;
        Table[ChildIndex[Code + 3]] = 0;
    }
    for (; Code < NextCode; ++Code)
        Table[ChildIndex[Code]] = 0;
    NextCode = FirstFreeCode;
    Cycles.Reset();
    ++Generation;
}

void TLZWEncoder::HandBitsToBase() {
    GIF_ASSERT(Packer.Held >= 0 && Packer.Held < 8);
    Packer.Drain(*Writer);
    BitAccumulator = uint32_t(Packer.Bits);
    BitsHeld = Packer.Held;
}

void TLZWEncoder::TakeBitsFromBase() {
    Packer.Bits = BitAccumulator;
    Packer.Held = BitsHeld;
}

void TLZWEncoder::AfterMiss(uint32_t Index, bool Room) {
    // The width grows after the code written while NextCode is WidthLimit + 1.
    if (NextCode > WidthLimit) {
        ++CodeWidth;
        WidthLimit = CodeWidth == 12 ? 4096 : LargestCode(CodeWidth);
    }
    GIF_ASSERT(CodeWidth <= 12);
    if (uint32_t(NextCode) < LastCode && Room) {
        GIF_ASSERT(MayAdd(Index % Stride, Index / Stride, uint32_t(NextCode)));
        Children[Index] = uint16_t(NextCode);
        ChildIndex[NextCode++] = Index;
        return;
    }
    // A full probe cycle is handled as a full table: the decoder would still add the string.
    Packer.PutCode(uint32_t(ResetCode), CodeWidth, *Writer);
    CodeWidth = StartCodeWidth;
    WidthLimit = LargestCode(CodeWidth);
    WipeTable();
}

void TLZWEncoder::Miss(uint32_t Match, uint32_t Pixel) {
    Packer.PutCode(Match, CodeWidth, *Writer);
    const uint32_t Index = Pixel * Stride + Match;
    const bool Room = !CountCycles || Cycles.Take(Match, Pixel);
    if (uint32_t(NextCode) < SlowStepAt() && Room) {
        GIF_ASSERT(MayAdd(Match, Pixel, uint32_t(NextCode)));
        Children[Index] = uint16_t(NextCode);
        ChildIndex[NextCode++] = Index;
    } else {
        AfterMiss(Index, Room);
    }
}

// The same steps as pixel by pixel, but where the table holds a longer run of the pixel, the
// match jumps to it at once: a run string's prefixes are all in the table too.
const uint8_t* TLZWEncoder::EncodeRun(const uint8_t* At, const uint8_t* End) {
    const uint32_t Pixel = *At;
    // The run scan ends inside the span, at its end or at the first other pixel.
    GIF_ASSERT(At < End && End <= SpanEnd && (End == SpanEnd || *End != Pixel));
    const uint16_t* Table = Children.get();
    TRunHint& Hint = RunHints[Pixel];
    uint32_t Match = Pixel, Length = 1;
    int64_t Left = End - At - 1; // pixels of the run not yet taken
    while (Left > 0) {
        if (Hint.Generation == Generation && Hint.Length > Length && Hint.Length - Length <= Left) {
            Left -= Hint.Length - Length;
            Match = Hint.Code;
            Length = Hint.Length;
        }
        for (uint32_t Code; Left > 0 && (Code = Table[Pixel * Stride + Match]) != 0;
             --Left, ++Length)
            Match = Code;
        if (Hint.Generation != Generation || Length > Hint.Length)
            Hint = {Generation, uint16_t(Match), uint16_t(Length)};
        if (Left == 0) break;
        const uint32_t Before = Generation;
        const int32_t Added = NextCode;
        // A string of the table is no longer than the table has codes.
        GIF_ASSERT(Length < TableSize);
        Miss(Match, Pixel);
        if (Generation == Before && NextCode > Added)
            Hint = {Generation, uint16_t(Added), uint16_t(Length + 1)};
        Match = Pixel;
        Length = 1;
        --Left;
    }
    MatchCode = int32_t(Match);
    return End - 1;
}

void TLZWEncoder::EncodePixels() {
    // Room for every code the frame can reach; zeroed once, afterwards a clear takes out only
    // the strings it defined.
    // Each pixel's part is a cache line longer than the codes need, so that the parts do not
    // all meet in the same cache sets.
    Stride =
        uint32_t(std::min<int64_t>(TableSize, FirstFreeCode + int64_t(FrameWidth) * FrameHeight)) +
        32;
    // A zeroed table the thread's last frame left, when it is large enough: zeroing two
    // megabytes for every frame, in pages touched for the first time, is much of a save.
    const size_t Entries = size_t(Stride) << MinCodeSize;
    if (SpareTable.Table != nullptr && SpareTable.Entries >= Entries) {
        Children = std::move(SpareTable.Table);
        ChildrenEntries = SpareTable.Entries;
    } else {
        Children = GuardAllocation([&] {
            void* Table = std::calloc(Entries, sizeof(uint16_t));
            if (Table == nullptr) throw std::bad_alloc();
            return TTable(static_cast<uint16_t*>(Table));
        });
        ChildrenEntries = Entries;
    }
    for (uint32_t Pixel = 0; Pixel < 1u << MinCodeSize; ++Pixel)
        Rows[Pixel] = Children.get() + Pixel * Stride;
    NextCode = FirstFreeCode;
    Cycles.Reset();
    // A table the frame was written with to the end is zeroed again and kept, the larger of
    // two; after a failure, strings may be in it that no code lists, and it goes.
    struct TRelease {
        TLZWEncoder& Encoder;
        bool Wiped = false;
        ~TRelease() {
            if (Wiped &&
                (SpareTable.Table == nullptr || SpareTable.Entries < Encoder.ChildrenEntries)) {
                SpareTable.Table = std::move(Encoder.Children);
                SpareTable.Entries = Encoder.ChildrenEntries;
            }
            Encoder.Children.reset();
        }
    } Release{*this};

    EmitClear(); // every stream starts with a clear code
    TakeBitsFromBase();
    PixelPos = SourcePixels;
    MatchCode = TakePixel();
    // Only tables that can outgrow a probe cycle count their strings on the cycles.
    CountCycles = TableSize - 1 - FirstFreeCode >= TProbeCycles::CycleLength;
    Generation = 1;
    for (TRunHint& Hint : RunHints)
        Hint = {0, 0, 0};
    ScanSpans([&](const uint8_t* From, const uint8_t* To) {
        const uint8_t* Outside = FirstOutside(From, To, ColorLimit);
        if (CountCycles)
            EncodeSpan<true>(From, Outside);
        else
            EncodeSpan<false>(From, Outside);
        if (Outside != To) {
            HandBitsToBase();
            RaiseGIFError(gifmsg::ColorNotInTable);
        }
    });
    HandBitsToBase();
    EmitCode(MatchCode);
    WipeTable();
    Release.Wiped = true;
}

// The loop of EncodePixels, with the match, the next code and the packer in registers. A
// string found moves the match on; a new one writes the match as a code and is added, unless
// the width grows, the table is full or the string's probe cycle is: AfterMiss sees to those.
template <bool CountCycles> void TLZWEncoder::EncodeSpan(const uint8_t* From, const uint8_t* To) {
    uint32_t Match = uint32_t(MatchCode);
    uint32_t Next;
    // Codes wait in the queue, all of one width, and are packed together. The queue ends at
    // QueueFull where the width grows, the table is full or the queue is. What the hot loops
    // use rarely stays in the object, so that what they use always keeps its register.
    uint16_t* Tail;
    uint64_t CodesSaved = 0;
    SpanEnd = To;
    auto Save = [&] {
        Packer.PutCodes(Queue, Tail, CodeWidth, *Writer);
        CodesSaved += uint64_t(Tail - Queue);
        NextCode = int32_t(Next);
    };
    auto Load = [&] {
        Next = uint32_t(NextCode);
        Tail = Queue;
        GIF_ASSERT(Next <= SlowStepAt());
        QueueFull = Queue + std::min<uint32_t>(std::size(Queue), SlowStepAt() - Next + 1);
    };
    // Codes written from the queue so far.
    auto CodesOut = [&] { return CodesSaved + uint64_t(Tail - Queue); };
    Load();
    // Match + Pixel is new: the match goes out and the string is added. Answers false where
    // the slow step ran, which may have changed more of the table than the string's slot.
    auto AddString = [&](uint32_t Pixel) {
        GIF_ASSERT(Tail < QueueFull);
        *Tail++ = uint16_t(Match);
        const uint32_t Index = Pixel * Stride + Match;
        const bool Room = !CountCycles || Cycles.Take(Match, Pixel);
        if (Tail != QueueFull && Room) [[likely]] {
            GIF_ASSERT(MayAdd(Match, Pixel, Next));
            Rows[Pixel][Match] = uint16_t(Next);
            ChildIndex[Next++] = Index;
            return true;
        }
        Save();
        AfterMiss(Index, Room);
        Load();
        return false;
    };
    // Where the match has just become the pixel at P, a run ahead goes a code at a time. Nine
    // pixels are compared at once, as eight against the eight one further: whether a single
    // one repeats is too irregular in a photograph to be predicted. Answers whether it took
    // one; P is then its last pixel. The run's end is looked for only after Save: with the
    // wide run scan inline before it, GCC kept fewer of the look-ahead loop's values in
    // registers, about 2.5% on the photo (measured with bd46aa9).
    auto TakeRun = [&](const uint8_t*& P) {
        GIF_ASSERT(P + 9 <= SpanEnd);
        if (LoadLE64(P) != LoadLE64(P + 1)) [[likely]]
            return false;
        Save();
        P = EncodeRun(P, RunEnd(P + 9, SpanEnd, *P));
        Load();
        Match = uint32_t(MatchCode);
        return true;
    };

    // The plain loop from P to End, at most eight pixels before To; answers where it stopped,
    // past End where a run ahead took it there.
    auto Plainly = [&](const uint8_t* P, const uint8_t* End) {
        for (; P < End; ++P) {
            const uint32_t Pixel = *P;
            if (const uint32_t Code = Rows[Pixel][Match]) {
                Match = Code;
                continue;
            }
            AddString(Pixel);
            Match = Pixel;
            TakeRun(P);
        }
        return P;
    };
    // The same, with the lookup that follows a new string made before the branch: where the
    // processor foresaw a found string instead, it starts again with the answer at hand.
    auto LookingAhead = [&](const uint8_t* P, const uint8_t* End) {
        // What the table holds for Match + the pixel at P. Found strings chain each lookup to
        // the one before: only the load stands between.
        uint32_t Code = Rows[*P][Match];
        for (;;) {
            const uint32_t Pixel = *P;
            const uint16_t* const AheadRow = Rows[P[1]];
            const uint32_t Root = AheadRow[Pixel];
            if (Code != 0) {
                Match = Code;
                if (++P == End) break;
                Code = AheadRow[Match];
                continue;
            }
            const bool Added = AddString(Pixel);
            // The string just added is that next one where the match was this pixel alone and
            // the next pixel repeats it.
            Code = Match == Pixel && P[1] == Pixel ? Next - 1 : Root;
            Match = Pixel;
            const bool Moved = TakeRun(P);
            if (++P >= End) break;
            if (!Added || Moved) Code = Rows[*P][Match];
        }
        return P;
    };
    // Where the strings found and the new ones alternate unforeseeably, as in a photograph,
    // the loop that looks ahead wins; where nearly every pixel starts a new string, as in noise,
    // the branch is foreseen and the plain loop's fewer steps win. Both take the same steps;
    // each stretch goes by what the one before showed.
    constexpr ptrdiff_t Stretch = 4096;
    const uint8_t* P = From;
    // Where fewer than nine pixels are left, as a bound the loops compare with; the span ends
    // eight pixels after it.
    const uint8_t* const LastWatched = To - std::min<ptrdiff_t>(To - From, 8);
    bool Foreseen = false;
    while (P < LastWatched) {
        const uint8_t* End = LastWatched - P > Stretch ? P + Stretch : LastWatched;
        const uint8_t* Start = P;
        const uint64_t Before = CodesOut();
        P = Foreseen ? Plainly(P, End) : LookingAhead(P, End);
        Foreseen = (CodesOut() - Before) * 4 > uint64_t(P - Start) * 3;
    }
    for (; P != To; ++P) {
        const uint32_t Pixel = *P;
        if (const uint32_t Code = Rows[Pixel][Match]) {
            Match = Code;
            continue;
        }
        AddString(Pixel);
        Match = Pixel;
    }
    Save();
    MatchCode = int32_t(Match);
}
