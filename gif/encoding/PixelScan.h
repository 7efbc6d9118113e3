// Scans over pixel rows that both encoders share: the end of a run, the first pixel outside
// the colour table.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Eight pixels, the first in the lowest byte.
inline uint64_t LoadLE64(const uint8_t* At) {
    uint64_t Value;
    std::memcpy(&Value, At, 8);
    if constexpr (std::endian::native == std::endian::big) Value = __builtin_bswap64(Value);
    return Value;
}

// The first pixel from From on that differs from Pixel, or To. Long runs are what the encoders
// write with the fewest codes, so their scan is most of the work there.
inline const uint8_t* RunEnd(const uint8_t* From, const uint8_t* To, uint8_t Pixel) {
    const uint8_t* P = From;
#if defined(__SSE2__)
    const __m128i Repeated = _mm_set1_epi8(char(Pixel));
    auto Same = [&](const uint8_t* At) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(At)), Repeated);
    };
    auto FirstDiffering = [&](const uint8_t* At) {
        unsigned Mask = unsigned(_mm_movemask_epi8(Same(At)));
        return Mask == 0xFFFF ? nullptr : At + __builtin_ctz(~Mask);
    };
    // Short runs, which are most, end in the first sixteen; long ones go sixty-four at a time
    // while all are the same, and sixteen at a time to where one differs.
    if (To - P >= 16) {
        if (const uint8_t* End = FirstDiffering(P)) return End;
        for (P += 16; To - P >= 64; P += 64) {
            __m128i All = _mm_and_si128(_mm_and_si128(Same(P), Same(P + 16)),
                                        _mm_and_si128(Same(P + 32), Same(P + 48)));
            if (_mm_movemask_epi8(All) != 0xFFFF) break;
        }
    }
    for (; To - P >= 16; P += 16)
        if (const uint8_t* End = FirstDiffering(P)) return End;
#endif
    while (P != To && *P == Pixel)
        ++P;
    return P;
}

// The first pixel from From on that is not below Limit, or To.
inline const uint8_t* FirstOutside(const uint8_t* From, const uint8_t* To, int32_t Limit) {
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
