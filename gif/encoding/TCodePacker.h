// Packs runs of codes of one width into bytes for the encoders' fast paths.
#pragma once

#include "gif/encoding/TGIFStream.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

// Codes packed least significant bit first in a register that holds fewer than 8 bits between
// calls, as an encoder's BitAccumulator does; complete bytes are stored eight at a time and
// handed to the writer about a sub-block's worth at once.
struct TCodePacker {
    uint64_t Bits = 0;
    int32_t Held = 0;
    int32_t Count = 0;
    // Room for a sixteen-byte store at any count below 256.
    uint8_t Bytes[256 + 16];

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
    // Pixels as codes of their own value, Width bits each: eight of them fill exactly Width
    // bytes, so the bits held stay as many, and each group of eight is made without the one
    // before. Pixels must fit in Width - 1 bits.
    void PutPixels(const uint8_t* From, const uint8_t* To, int32_t Width, TGIFWriter& Out) {
        if constexpr (std::endian::native == std::endian::little) {
            switch (Width) {
            case 3:
                return PutPixelsOf<3>(From, To, Out);
            case 4:
                return PutPixelsOf<4>(From, To, Out);
            case 5:
                return PutPixelsOf<5>(From, To, Out);
            case 6:
                return PutPixelsOf<6>(From, To, Out);
            case 7:
                return PutPixelsOf<7>(From, To, Out);
            case 8:
                return PutPixelsOf<8>(From, To, Out);
            case 9:
                return PutPixelsOf<9>(From, To, Out);
            default:
                break;
            }
        }
        PutCodes(From, To, Width, Out);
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

    // Byte i of Eight moved to bit Width * i, as far as 64 bits reach.
    template <int Width, size_t... I>
    static uint64_t Spread(uint64_t Eight, std::index_sequence<I...>) {
        return ((((Eight >> 8 * I) & 0xFF) << Width * I) | ...);
    }
    template <int Width> void PutPixelsOf(const uint8_t* From, const uint8_t* To, TGIFWriter& Out) {
        uint64_t B = Bits;
        const int32_t H = Held;
        int32_t C = Count;
        const uint8_t* P = From;
        for (; To - P >= 8; P += 8) {
            uint64_t Eight;
            std::memcpy(&Eight, P, 8);
            const uint64_t Low = Spread<Width>(Eight, std::make_index_sequence<8>());
            const uint64_t First = Low << H | B;
            std::memcpy(Bytes + C, &First, 8);
            if constexpr (Width <= 7) {
                B = First >> 8 * Width;
            } else {
                // Nine-bit codes reach past 64 bits with seven bits of the last pixel.
                const uint64_t High = Width == 9 ? Eight >> 57 : 0;
                const uint64_t Second = High << H | (Low >> 1 >> (63 - H));
                std::memcpy(Bytes + C + 8, &Second, 8);
                B = Second >> (8 * Width - 64);
            }
            C += Width;
            if (C >= 256) {
                Out.Write(Bytes, C);
                C = 0;
            }
        }
        Bits = B;
        Count = C;
        PutCodes(P, To, Width, Out);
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
