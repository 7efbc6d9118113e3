// The LZW encoder with its string dictionary.
#pragma once

#include "gif/encoding/TCodePacker.h"
#include "gif/encoding/TGIFEncoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The LZW string dictionary: open addressing over 8009 slots, one word per entry, the key in
// the high 20 bits and the code in the low 12.
class THashTable {
public:
    static constexpr uint32_t SlotCount = 8009;
    // Answered by Lookup when the probe cycle has no room left.
    static constexpr uint32_t NoSlot = UINT32_MAX;
    static constexpr uint32_t EmptyKey = 0xFFFFF;

    THashTable();
    THashTable(const THashTable&) = delete;
    THashTable& operator=(const THashTable&) = delete;

    void Wipe();
    // False, storing nothing, when every slot of the key's probe cycle is taken.
    bool Add(uint32_t Key, int Code);
    int Find(uint32_t Key) const {
        uint32_t Slot;
        return Lookup(Key, Slot);
    }

    // Find that also answers the slot its walk ended at: the key's, else the first empty one on
    // its path, where Add would store it, else NoSlot.
    int Lookup(uint32_t Key, uint32_t& Slot) const {
        uint32_t S = HomeSlot(Key);
        uint32_t Held = Slots[S] >> 12;
        if (Held != Key && Held != EmptyKey) S = ProbeOn(S, Key);
        Slot = S;
        if (S == NoSlot || (Slots[S] >> 12) != Key) return -1;
        return int(Slots[S] & 0xFFF);
    }
    // From slot S, which holds neither Key nor nothing, on to the slot that does; NoSlot when
    // the probe cycle has no such slot.
    uint32_t ProbeOn(uint32_t S, uint32_t Key) const { return ProbeOn(Slots.get(), S, Key); }
    static uint32_t ProbeOn(const uint32_t* Slots, uint32_t S, uint32_t Key) {
        for (int Probes = ProbeLimit - 1; Probes > 0; --Probes) {
            S = NextSlot(S);
            uint32_t Held = Slots[S] >> 12;
            if (Held == Key || Held == EmptyKey) return S;
        }
        return NoSlot;
    }
    void Store(uint32_t Slot, uint32_t Key, int Code) {
        Slots[Slot] = (Key << 12) | (uint32_t(Code) & 0xFFF);
    }

    // (Key xor (Key shr 4)) mod SlotCount. The bits above the low byte depend on the prefix
    // code alone, so their remainder comes from a table: a load instead of a division.
    static uint32_t HomeSlot(uint32_t Key) { return HomeSlotOf((Key >> 8) & 0xFFF, Key & 0xFF); }
    static uint32_t HomeSlotOf(uint32_t Prefix, uint32_t Last) {
        uint32_t S = PrefixSlots[Prefix & 0xFFF] + (Last ^ (Last >> 4) ^ (Prefix & 0xF) << 4);
        return S >= SlotCount ? S - SlotCount : S;
    }
    // Doubling modulo the prime; slot 0, which doubling would keep, steps on to the last slot.
    static constexpr uint32_t NextSlot(uint32_t S) {
        if (S == 0) return SlotCount - 1;
        return 2 * S >= SlotCount ? 2 * S - SlotCount : 2 * S;
    }

    std::unique_ptr<uint32_t[]> Slots;

private:
    static constexpr std::array<uint16_t, 4096> PrefixSlots = [] {
        std::array<uint16_t, 4096> Table{};
        for (uint32_t Prefix = 0; Prefix < 4096; ++Prefix)
            Table[Prefix] = uint16_t(((Prefix ^ (Prefix >> 4)) << 8) % SlotCount);
        return Table;
    }();
    // Doubling splits the slots into two cycles of 4004; slot 0 leads into one of them. A walk
    // of this many probes has seen every slot its key can occupy.
    static constexpr int ProbeLimit = 4005;
};

// Where the dictionary would put new strings, counted without the table itself: a string's
// slot lies on the probe cycle of its home slot (slot 0 leads into the cycle of slot 1), and a
// string whose cycle is full makes the table start afresh. Only code sizes whose tables can
// hold a full cycle's worth of strings need the count.
class TProbeCycles {
public:
    static constexpr int CycleLength = 4004;

    void Reset() {
        Filled = {};
        SlotZeroTaken = false;
    }
    // Counts the new string Prefix + Last; false, counting nothing, when it finds no room.
    bool Take(uint32_t Prefix, uint32_t Last) {
        uint32_t Home = THashTable::HomeSlotOf(Prefix, Last);
        if (Home == 0) {
            if (!SlotZeroTaken) return SlotZeroTaken = true;
            Home = THashTable::NextSlot(0);
        }
        uint16_t& Count = Filled[CycleOf[Home]];
        if (Count == CycleLength) return false;
        ++Count;
        return true;
    }

private:
    // 0 on the cycle of slot 1, 1 on the other; slot 0 is on neither.
    static constexpr std::array<uint8_t, THashTable::SlotCount> CycleOf = [] {
        std::array<uint8_t, THashTable::SlotCount> Cycle{};
        Cycle.fill(1);
        uint32_t S = 1;
        do {
            Cycle[S] = 0;
            S = THashTable::NextSlot(S);
        } while (S != 1);
        return Cycle;
    }();
    std::array<uint16_t, 2> Filled{};
    bool SlotZeroTaken = false;
};

// The LZW encoder. It holds the same strings as the dictionary above, and starts afresh at the
// same moments, in a direct table: the code of string Prefix + Pixel sits at
// Children[Pixel * Stride + Prefix], 0 when there is none. Ordered by the pixel first,
// strings made one after the other share cache lines.
class TLZWEncoder final : public TGIFEncoder {
public:
    void EmitCode(int Code) final {
        TGIFEncoder::EmitCode(Code);
        // Widened after the code that filled the current width, as a decoder does after
        // adding the entry that number belongs to.
        if (NextCode > WidthLimit || ClearPending) {
            if (ClearPending) {
                CodeWidth = StartCodeWidth;
                WidthLimit = LargestCode(CodeWidth);
                ClearPending = false;
            } else {
                ++CodeWidth;
                WidthLimit = CodeWidth == 12 ? 4096 : LargestCode(CodeWidth);
            }
        }
    }
    void EmitClear() final;
    void EncodePixels() final;

private:
    static constexpr int TableSize = 4096;
    // Code 4095 is never assigned: the table starts afresh instead.
    static constexpr uint32_t LastCode = TableSize - 1;

    void WipeTable();
    template <bool CountCycles> void EncodeSpan(const uint8_t* From, const uint8_t* To);
    // The step after the match went out as a code for the new string at Index: the width
    // grows, the string is added, or the table starts afresh.
    void AfterMiss(uint32_t Index, bool Room);
    // Match is the code for the string Match + Pixel found missing: it goes out and the
    // string is added.
    void Miss(uint32_t Match, uint32_t Pixel);
    // From At, where the match has just become the pixel there, over the run of that pixel
    // up to End; answers the last pixel taken.
    const uint8_t* EncodeRun(const uint8_t* At, const uint8_t* End);
    // Where the fast loop must hand over to AfterMiss.
    uint32_t SlowStepAt() const { return std::min<uint32_t>(uint32_t(WidthLimit) + 1, LastCode); }
    // Whether the string Match + Pixel may take code Code: its slot lies inside the table, and
    // the code below 4095 and within the width in force.
    bool MayAdd(uint32_t Match, uint32_t Pixel, uint32_t Code) const {
        return Match < Stride && Pixel < 1u << MinCodeSize && Code < LastCode &&
               Code <= uint32_t(WidthLimit);
    }
    // The packer's whole bytes to the writer, its last bits to the base's accumulator.
    void HandBitsToBase();
    void TakeBitsFromBase();

    int32_t MatchCode = 0;
    int32_t NextCode = 0;
    // Tables come zeroed from the system (calloc), so that a thread's pages no string reaches
    // are never touched: a worker that writes one small frame costs no 2 MB clear.
    struct TFreeTable {
        void operator()(uint16_t* Table) const { std::free(Table); }
    };
    using TTable = std::unique_ptr<uint16_t[], TFreeTable>;
    TTable Children;
    size_t ChildrenEntries = 0;
    // A zeroed table per thread, kept from one frame to the next.
    struct TSpareTable {
        TTable Table;
        size_t Entries = 0;
    };
    static thread_local TSpareTable SpareTable;
    // Where each code's string sits in Children, so that a clear takes out only those.
    uint32_t ChildIndex[TableSize];
    uint32_t Stride = 0; // entries per pixel value
    uint16_t* Rows[256]; // Children + Pixel * Stride
    bool CountCycles = false;
    // Counts the clears: a run hint of another generation is void.
    uint32_t Generation = 1;
    // Per pixel value, the longest run of it known in the table (its code and length), so
    // that runs cost a code's worth of work rather than a pixel's.
    struct TRunHint {
        uint32_t Generation;
        uint16_t Code;
        uint16_t Length;
    };
    TRunHint RunHints[256];
    TProbeCycles Cycles;
    uint16_t Queue[1024];
    const uint16_t* QueueFull = nullptr; // where the queue must be handed on
    const uint8_t* SpanEnd = nullptr;    // of the span being encoded
    TCodePacker Packer;
};
