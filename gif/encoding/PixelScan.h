// Scans over pixel rows that both encoders share: the end of a run, the first pixel outside
// the colour table.
#pragma once

#include "gif/document/GIFAssert.h"
#include "platform/ByteOrder.h" // LoadLE64: eight pixels, the first in the lowest byte

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
// Whether the 64 pixels at At all equal the pixel repeated in Repeated.
inline bool AllSame64(const uint8_t* At, __m128i Repeated) {
    auto Same = [&](int Offset) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(At + Offset)),
                              Repeated);
    };
    __m128i All =
        _mm_and_si128(_mm_and_si128(Same(0), Same(16)), _mm_and_si128(Same(32), Same(48)));
    return _mm_movemask_epi8(All) == 0xFFFF;
}

// From P on, while all of them equal Pixel, blocks of 64 pixels, in wider steps where the
// processor has them: where the first block that does not begins, or where fewer than 64 are
// left.
const uint8_t* SameBlocksEnd(const uint8_t* P, const uint8_t* To, uint8_t Pixel);
#endif

// The first pixel from From on that differs from Pixel, or To. Long runs are what the encoders
// write with the fewest codes, so their scan is most of the work there.
inline const uint8_t* RunEnd(const uint8_t* From, const uint8_t* To, uint8_t Pixel) {
    GIF_ASSERT(From <= To);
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
    // Short runs, which are most, end in the first sixteen; longer ones go sixty-four at a time
    // while all are the same, and sixteen at a time to where one differs. Those that go on past
    // a few blocks are likely to be long, as in flat areas, and take the widest steps.
    if (To - P >= 16) {
        if (const uint8_t* End = FirstDiffering(P)) return End;
        P += 16;
        for (int Blocks = 1; To - P >= 64 && AllSame64(P, Repeated); ++Blocks) {
            P += 64;
            if (Blocks == 4) {
                P = SameBlocksEnd(P, To, Pixel);
                GIF_ASSERT(P <= To);
                break;
            }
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
    GIF_ASSERT(From <= To);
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
