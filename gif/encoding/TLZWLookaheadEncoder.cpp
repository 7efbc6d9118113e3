#include "gif/encoding/TLZWLookaheadEncoder.h"

#include "gif/encoding/TStringTable.h"
#include "gif/frames/Interlace.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace {

constexpr int TableSize = TStringTable::Codes;
// Code 4095 is never assigned: the table starts afresh instead, as the other LZW encoder does.
constexpr int LastCode = TableSize - 1;
// How many of the longest string's prefixes are weighed; shorter ones seldom pay.
constexpr int Candidates = 64;
// How many strings after a prefix are followed to weigh it.
constexpr int StringsAhead = 4;

struct TLookaheadTable; // tags the thread's string table of this encoder

TStringTable& Table() {
    return TStringTable::ForThread<TLookaheadTable>();
}

} // namespace

void TLZWLookaheadEncoder::EmitCode(int Code) {
    TGIFEncoder::EmitCode(Code);
    if (ClearPending) {
        CodeWidth = StartCodeWidth;
        WidthLimit = LargestCode(CodeWidth);
        ClearPending = false;
    } else if (NextCode > WidthLimit) {
        ++CodeWidth;
        WidthLimit = CodeWidth == 12 ? int16_t(TableSize) : LargestCode(CodeWidth);
    }
}

void TLZWLookaheadEncoder::Wipe() {
    Table().Wipe();
    NextCode = FirstFreeCode;
    ++Generation;
}

int TLZWLookaheadEncoder::LongestKnown(size_t From) {
    TWalk& W = Walks[From & (Walks.size() - 1)];
    if (W.Generation != Generation || W.From != From) {
        W.From = From;
        uint16_t Last = 0;
        W.Length = uint16_t(Longest(From, nullptr, &Last));
        W.Last = Last;
        W.Generation = Generation;
        return W.Length;
    }
    const uint8_t* P = Pixels.data();
    const size_t Count = Pixels.size();
    uint32_t Code = W.Last;
    size_t At = From + W.Length;
    for (; At < Count; ++At) {
        const uint16_t Next = Codes[uint32_t(P[At]) * TableSize + Code];
        if (Next == 0) break;
        Code = uint32_t(Next - 1);
    }
    W.Length = uint16_t(At - From);
    W.Last = uint16_t(Code);
    return W.Length;
}

int TLZWLookaheadEncoder::Longest(size_t From, uint16_t* Path, uint16_t* Last) const {
    const uint8_t* P = Pixels.data();
    const size_t Count = Pixels.size();
    uint32_t Code = P[From];
    if (Path != nullptr) Path[0] = uint16_t(Code);
    int Length = 1;
    for (size_t At = From + 1; At < Count; ++At, ++Length) {
        const uint16_t Next = Codes[uint32_t(P[At]) * TableSize + Code];
        if (Next == 0) break;
        Code = uint32_t(Next - 1);
        if (Path != nullptr && Length < PathLength) Path[Length] = uint16_t(Code);
    }
    if (Last != nullptr) *Last = uint16_t(Code);
    return Length;
}

void TLZWLookaheadEncoder::EncodePixels() {
    // The pixels in the order they are written: rows, or the interlace passes' rows.
    Pixels.clear();
    Pixels.reserve(size_t(FrameWidth) * size_t(FrameHeight));
    const auto AddRow = [&](int Row) {
        const uint8_t* From = SourcePixels + int64_t(Row) * FrameWidth;
        for (int X = 0; X < FrameWidth; ++X) {
            if (From[X] >= ColorLimit) RaiseGIFError(gifmsg::ColorNotInTable);
            Pixels.push_back(From[X]);
        }
    };
    if (IsInterlaced) {
        for (const TInterlacePass& Pass : InterlacePasses)
            for (int Row = Pass.StartRow; Row < FrameHeight; Row += Pass.Step)
                AddRow(Row);
    } else {
        for (int Row = 0; Row < FrameHeight; ++Row)
            AddRow(Row);
    }

    struct TWipe {
        TLZWLookaheadEncoder& Encoder;
        ~TWipe() { Encoder.Wipe(); }
    } WipeAtEnd{*this};
    TStringTable& T = Table();
    Codes = T.Data();
    const size_t Count = Pixels.size();
    Walks.assign(std::bit_ceil(std::max<size_t>(std::min(Count, WalkRing), 1)), TWalk{0, 0, 0, 0});
    Generation = 0;
    Wipe();
    EmitClear(); // every stream starts with a clear code
    uint16_t Path[PathLength];
    for (size_t At = 0; At < Count;) {
        uint16_t Whole = 0;
        const int Length = Longest(At, Path, &Whole);
        int Chosen = Length;
        if (At + size_t(Length) < Count && Length > 1 && Length <= PathLength) {
            // Of the prefixes, the one after which the next two strings reach furthest; the
            // longest on ties.
            const auto ReachFrom = [&](size_t Then) {
                for (int Step = 0; Step < StringsAhead && Then < Count; ++Step)
                    Then += size_t(LongestKnown(Then));
                return Then;
            };
            size_t Reach = ReachFrom(At + size_t(Length));
            for (int Prefix = Length - 1; Prefix >= 1 && Prefix > Length - Candidates; --Prefix) {
                const size_t Far = ReachFrom(At + size_t(Prefix));
                if (Far > Reach) {
                    Reach = Far;
                    Chosen = Prefix;
                }
            }
        }
        const uint16_t Code = Chosen == Length ? Whole : Path[Chosen - 1];
        EmitCode(Code);
        At += size_t(Chosen);
        if (At == Count) break;
        if (NextCode < LastCode) {
            // A decoder adds the string and the next pixel whether or not the table has it: a
            // prefix chosen short gives one that is there already a second number.
            T.Add(Code, Pixels[At], NextCode);
            ++NextCode;
        } else {
            EmitClear();
            Wipe();
        }
    }
}
