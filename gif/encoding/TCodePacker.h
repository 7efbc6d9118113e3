// Packs runs of codes of one width into bytes for the encoders' fast paths.
#pragma once

#include "gif/document/GIFAssert.h"
#include "gif/encoding/TGIFStream.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Codes packed least significant bit first in a register that holds fewer than 8 bits between
// calls, as an encoder's BitAccumulator does; complete bytes are stored eight at a time and
// handed to the writer about a sub-block's worth at once.
struct TCodePacker {
    uint64_t Bits = 0;
    int32_t Held = 0;
    int32_t Count = 0;
    // Room for the stores of sixteen nine-bit codes at any count below 256.
    uint8_t Bytes[256 + 32];
    // The widest code a GIF decoder reads.
    static constexpr int32_t WidestCode = 12;

    // Whether Length bytes may be stored at Bytes + At: every store of the packer is.
    static constexpr bool Fits(int32_t At, int32_t Length) {
        return At >= 0 && At + Length <= int32_t(sizeof(Bytes));
    }

    void PutCode(uint32_t Code, int32_t Width, TGIFWriter& Out) {
        GIF_ASSERT(Width >= 3 && Width <= WidestCode);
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
        GIF_ASSERT(Width >= 3 && Width <= WidestCode && From <= To);
        for (; To - Code >= 4; Code += 4) {
            // Each code within its width, or it would spill into the next.
            GIF_ASSERT(((Code[0] | Code[1] | Code[2] | Code[3]) >> Width) == 0);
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
        GIF_ASSERT(From <= To);
        if (TakesWidth(Width))
            return WithWidth(
                Width, [&](auto Fixed) { PutPixelsOf<decltype(Fixed)::value>(From, To, Out); });
        PutCodes(From, To, Width, Out);
    }
    void Drain(TGIFWriter& Out) {
        GIF_ASSERT(Count >= 0 && Count <= int32_t(sizeof(Bytes)));
        if (Count > 0) Out.Write(Bytes, Count);
        Count = 0;
    }
    // Drains, the last incomplete byte too, its high bits zero.
    void Finish(TGIFWriter& Out) {
        GIF_ASSERT(Held >= 0 && Held < 8 && Fits(Count, 1));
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
            PutEight<Width>(P, B, H, C);
            if (C >= 256) {
                Out.Write(Bytes, C);
                C = 0;
            }
        }
        Bits = B;
        Count = C;
        PutCodes(P, To, Width, Out);
    }
    // Eight pixels as codes at Bytes + C: Width whole bytes, the H bits held staying as many.
    template <int Width> void PutEight(const uint8_t* P, uint64_t& B, int32_t H, int32_t& C) {
        uint64_t Eight;
        std::memcpy(&Eight, P, 8);
        // Pixels within Width - 1 bits: below the clear code of the narrowest table.
        GIF_ASSERT((Eight & 0x0101010101010101u * (0xFFu & 0xFFu << (Width - 1))) == 0);
        // Nine-bit codes reach past 64 bits with seven bits of the last pixel.
        PutSpread<Width>(Spread<Width>(Eight, std::make_index_sequence<8>()),
                         Width == 9 ? Eight >> 57 : 0, B, H, C);
    }
    // Eight codes already spread: the low 64 of their 8 * Width bits and the rest.
    template <int Width>
    void PutSpread(uint64_t Low, uint64_t High, uint64_t& B, int32_t H, int32_t& C) {
        GIF_ASSERT(H >= 0 && H < 8 && Fits(C, Width <= 7 ? 8 : 16));
        const uint64_t First = Low << H | B;
        std::memcpy(Bytes + C, &First, 8);
        if constexpr (Width <= 7) {
            B = First >> 8 * Width;
        } else {
            const uint64_t Second = High << H | (Low >> 1 >> (63 - H));
            std::memcpy(Bytes + C + 8, &Second, 8);
            B = Second >> (8 * Width - 64);
        }
        C += Width;
    }
#if defined(__SSE2__)
    // Sixteen pixels as nine-bit codes at Bytes + C, after the H bits held in B, all in vector
    // registers: a multiply-add joins neighbours, shifts join the pairs and then the fours,
    // and each group of eight (72 bits) is shifted past the held bits as one 128-bit value.
    // Writes Bytes[C] to Bytes[C + 24].
    void StoreSixteenNine(const uint8_t* P, uint64_t B, int32_t H, int32_t C) {
        const __m128i Pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        const __m128i Zero = _mm_setzero_si128();
        const __m128i LowLane = _mm_set_epi32(0, 0, -1, -1);
        const __m128i Shift = _mm_cvtsi32_si128(H);
        const __m128i Back = _mm_cvtsi32_si128(64 - H);
        // Eight pixels to 72 contiguous bits.
        auto Group = [&](__m128i Words) {
            const __m128i Pairs = _mm_madd_epi16(Words, _mm_set1_epi32(1 | 512 << 16));
            const __m128i Fours = _mm_or_si128(_mm_and_si128(Pairs, _mm_set_epi32(0, -1, 0, -1)),
                                               _mm_slli_epi64(_mm_srli_epi64(Pairs, 32), 18));
            // The upper four from bit 64 down to bit 36: three bytes, then four bits.
            const __m128i Upper = _mm_srli_si128(_mm_andnot_si128(LowLane, Fours), 3);
            const __m128i Moved = _mm_or_si128(_mm_srli_epi64(Upper, 4),
                                               _mm_slli_epi64(_mm_srli_si128(Upper, 8), 60));
            return _mm_or_si128(_mm_and_si128(Fours, LowLane), Moved);
        };
        // Up by H bits across the two lanes; 64 - H = 64 moves nothing.
        auto Raise = [&](__m128i Value) {
            return _mm_or_si128(_mm_sll_epi64(Value, Shift),
                                _mm_slli_si128(_mm_srl_epi64(Value, Back), 8));
        };
        const __m128i First = _mm_or_si128(Raise(Group(_mm_unpacklo_epi8(Pixels, Zero))),
                                           _mm_cvtsi32_si128(int32_t(B)));
        // The second eight start at byte 9, where the first end with H bits to spare.
        const __m128i Second =
            _mm_or_si128(Raise(Group(_mm_unpackhi_epi8(Pixels, Zero))), _mm_srli_si128(First, 9));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes + C), First);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes + C + 9), Second);
    }
#endif

    // Whether the paths for one code width, PutPixels' eight at a time and PutSixteen, take
    // codes of this width.
    static constexpr bool TakesWidth(int32_t Width) {
        return std::endian::native == std::endian::little && Width >= 3 && Width <= 9;
    }
    // The first Keep (0 to 16) of the sixteen pixels at P as codes of their own value. All
    // sixteen are packed, as that needs no branch, and the packer then steps back to where the
    // first Keep end: a caller that finds where a stretch of single codes ends on the way
    // pays nothing extra for it. Reads all sixteen pixels.
    void PutSixteen(const uint8_t* P, int Keep, int32_t Width, TGIFWriter& Out) {
        GIF_ASSERT(TakesWidth(Width));
        auto Put = [&](auto Fixed) {
            uint64_t B = Bits;
            int32_t H = Held, C = Count;
            PutSixteenOf<decltype(Fixed)::value>(P, Keep, B, H, C, Out);
            Bits = B;
            Held = H;
            Count = C;
        };
        WithWidth(Width, Put);
    }
    // Calls Visit with Width as a compile-time constant, one of those TakesWidth allows.
    template <class F> static void WithWidth(int32_t Width, F&& Visit) {
        switch (Width) {
        case 3:
            return Visit(std::integral_constant<int, 3>());
        case 4:
            return Visit(std::integral_constant<int, 4>());
        case 5:
            return Visit(std::integral_constant<int, 5>());
        case 6:
            return Visit(std::integral_constant<int, 6>());
        case 7:
            return Visit(std::integral_constant<int, 7>());
        case 8:
            return Visit(std::integral_constant<int, 8>());
        default:
            return Visit(std::integral_constant<int, 9>());
        }
    }
    // PutSixteen for loops that keep the packer's state in registers.
    template <int Width>
    void PutSixteenOf(const uint8_t* P, int Keep, uint64_t& B, int32_t& H, int32_t& C,
                      TGIFWriter& Out) {
        const int32_t Start = C;
        // Nine-bit codes store 25 bytes, narrower ones two groups and the bits held.
        GIF_ASSERT(Keep >= 0 && Keep <= 16 && H >= 0 && H < 8 && Start < 256 && Fits(Start, 25));
#if defined(__SSE2__)
        if constexpr (Width == 9) {
            StoreSixteenNine(P, B, H, C);
        } else
#endif
        {
            PutEight<Width>(P, B, H, C);
            PutEight<Width>(P + 8, B, H, C);
            // The held bits go into the buffer too, so that every bit kept can be read back.
            std::memcpy(Bytes + C, &B, 8);
        }
        const int32_t Kept = H + Width * Keep;
        C = Start + (Kept >> 3);
        H = Kept & 7;
        B = Bytes[C] & ((1u << H) - 1);
        if (C >= 256) {
            Out.Write(Bytes, C);
            C = 0;
        }
    }

    // Up to PushLimit bits of codes, for loops that keep the packer's state in registers.
    static constexpr int PushLimit = 48;
    void Push(uint64_t& B, int32_t& H, int32_t& C, uint64_t Codes, int32_t Length,
              TGIFWriter& Out) {
        // Fewer than 8 bits held and at most PushLimit pushed keep every bit within B.
        GIF_ASSERT(H >= 0 && H < 8 && Length <= PushLimit && (Codes >> Length) == 0);
        GIF_ASSERT(C < 256 && Fits(C, 8));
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
