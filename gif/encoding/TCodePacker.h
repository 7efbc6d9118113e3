// Packs runs of codes of one width into bytes for the encoders' fast paths.
#pragma once

#include "gif/encoding/TGIFStream.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Codes packed least significant bit first in a register that holds fewer than 8 bits between
// calls, as an encoder's BitAccumulator does; complete bytes are stored eight at a time and
// handed to the writer about a sub-block's worth at once.
struct TCodePacker {
    uint64_t Bits = 0;
    int32_t Held = 0;
    int32_t Count = 0;
    uint8_t Bytes[256 + 8];

    void PutCode(uint32_t Code, int32_t Width, TGIFWriter& Out) {
        uint64_t B = Bits;
        int32_t H = Held, C = Count;
        Push(B, H, C, Code, Width, Out);
        Bits = B;
        Held = H;
        Count = C;
    }
    // Four codes at a time, worked on in registers.
    template <class TCode>
    void PutCodes(const TCode* From, const TCode* To, int32_t Width, TGIFWriter& Out) {
        uint64_t B = Bits;
        int32_t H = Held, C = Count;
        const TCode* Code = From;
        for (; To - Code >= 4; Code += 4) {
            uint64_t Four = uint64_t(Code[0]) | uint64_t(Code[1]) << Width |
                            uint64_t(Code[2]) << 2 * Width | uint64_t(Code[3]) << 3 * Width;
            Push(B, H, C, Four, 4 * Width, Out);
        }
        for (; Code != To; ++Code)
            Push(B, H, C, *Code, Width, Out);
        Bits = B;
        Held = H;
        Count = C;
    }
    void Drain(TGIFWriter& Out) {
        if (Count > 0) Out.Write(Bytes, Count);
        Count = 0;
    }
    // Drains, the last incomplete byte too, its high bits zero.
    void Finish(TGIFWriter& Out) {
        if (Held > 0) Bytes[Count++] = uint8_t(Bits);
        Bits = 0;
        Held = 0;
        Drain(Out);
    }

    // Up to 48 bits of codes, for loops that keep the packer's state in registers.
    void Push(uint64_t& B, int32_t& H, int32_t& C, uint64_t Codes, int32_t Length,
              TGIFWriter& Out) {
        B |= Codes << H;
        H += Length;
        // All eight bytes in one store, the lowest first; only the complete ones count.
        uint64_t Le = B;
        if constexpr (std::endian::native == std::endian::big) Le = __builtin_bswap64(Le);
        std::memcpy(Bytes + C, &Le, 8);
        C += H >> 3;
        B >>= H & ~7;
        H &= 7;
        if (C >= 256) {
            Out.Write(Bytes, C);
            C = 0;
        }
    }
};
