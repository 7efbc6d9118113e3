// An LZW encoder that looks ahead: of the prefixes of the longest string at hand it writes the
// one after which the next few strings, taken greedily, reach furthest, so that few codes cover
// the most pixels. Its codes follow the same rules of widths, table and clear codes as every
// LZW stream, and decode as any do; the optimizer writes a frame with it where that is smaller.
#pragma once

#include "gif/encoding/TGIFEncoder.h"

#include <cstdint>
#include <vector>

class TLZWLookaheadEncoder final : public TGIFEncoder {
public:
    // Widened after the code that filled the current width, as a decoder does after adding the
    // entry that number belongs to; back to the start after a clear code.
    void EmitCode(int Code) final;
    void EncodePixels() final;

private:
    // The length of the longest string at From that the table holds. With Path, the codes of
    // its first PathLength prefixes go there, and the code of the whole string to Last.
    int Longest(size_t From, uint16_t* Path = nullptr, uint16_t* Last = nullptr) const;
    // Longest without the path, from what an earlier call at From found: the table only
    // grows until it is wiped, so that walk still holds and only its end need be carried on.
    int LongestKnown(size_t From);
    void Wipe();

    // The strings weighed for a shorter prefix: longer ones, of flat areas, gain little from
    // one and would cost the most.
    static constexpr int PathLength = 256;

    std::vector<uint8_t> Pixels; // in the order they are written
    // The ends of recent walks, by their start modulo the ring's size; one holds while the
    // table has not been wiped since it was made (Generation). The lookahead reads at most a
    // few strings beyond where it stands, so a small ring serves a frame of any size.
    struct TWalk {
        size_t From;
        uint32_t Generation;
        uint16_t Length;
        uint16_t Last;
    };
    static constexpr size_t WalkRing = 1 << 15;
    std::vector<TWalk> Walks;
    uint32_t Generation = 0;
    const uint16_t* Codes = nullptr; // the thread's string table
    int32_t NextCode = 0;
};
