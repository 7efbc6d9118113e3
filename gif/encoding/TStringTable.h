// An LZW string table as codes by prefix and pixel: the code of string Prefix + Pixel, plus one,
// at Pixel * 4096 + Prefix (0: none), so that strings made one after the other share cache
// lines and a lookup is one read. Its 2 MB come zeroed from the system, so pages no string
// reaches are never touched, and it is wiped entry by entry: a small frame costs no 2 MB clear.
// Each user keeps one per thread (ForThread of its own tag), so that two never share one.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class TStringTable {
public:
    static constexpr int Codes = 4096;

    TStringTable()
        : Entries(GuardAllocation([] {
              void* Block = std::calloc(size_t(Codes) * 256, sizeof(uint16_t));
              if (Block == nullptr) throw std::bad_alloc();
              return static_cast<uint16_t*>(Block);
          })) {}
    TStringTable(const TStringTable&) = delete;
    TStringTable& operator=(const TStringTable&) = delete;

    // The table of the calling thread for the user Tag names.
    template <class Tag> static TStringTable& ForThread() {
        thread_local TStringTable Table;
        return Table;
    }

    // The code of Prefix + Pixel, -1 when the table has none.
    int Find(int Prefix, int Pixel) const { return int(Entries.get()[Slot(Prefix, Pixel)]) - 1; }
    // As a decoder's table, a string that is there keeps its code.
    void Add(int Prefix, int Pixel, int Code) {
        uint16_t& Entry = Entries.get()[Slot(Prefix, Pixel)];
        if (Entry != 0) return;
        Entry = uint16_t(Code + 1);
        Used.push_back(Slot(Prefix, Pixel));
    }
    void Wipe() {
        for (uint32_t At : Used)
            Entries.get()[At] = 0;
        Used.clear();
    }
    // The entries as laid out above, for a hot loop.
    const uint16_t* Data() const { return Entries.get(); }

private:
    struct TFree {
        void operator()(uint16_t* Block) const { std::free(Block); }
    };
    static uint32_t Slot(int Prefix, int Pixel) { return uint32_t(Pixel) << 12 | uint32_t(Prefix); }

    std::unique_ptr<uint16_t, TFree> Entries;
    std::vector<uint32_t> Used;
};
