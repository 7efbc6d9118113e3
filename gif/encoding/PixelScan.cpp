#include "gif/encoding/PixelScan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GIF_SCAN_AVX2 1
#endif

namespace {
#if defined(GIF_SCAN_AVX2)
const bool HasAVX2 = [] {
    __builtin_cpu_init(); // may run before the library's own initialisation
    return __builtin_cpu_supports("avx2") != 0;
}();

// 128 pixels a step: a long run is then read about as fast as memory delivers it, which
// sixteen-pixel registers fall well short of.
__attribute__((target("avx2"))) const uint8_t* SameBlocksEndAVX2(const uint8_t* P,
                                                                 const uint8_t* To, uint8_t Pixel) {
    const __m256i Repeated = _mm256_set1_epi8(char(Pixel));
    auto Same = [&](const uint8_t* At) __attribute__((target("avx2"))) {
        return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(At)),
                                 Repeated);
    };
    auto AllSame = [&](const uint8_t* At, int Blocks) __attribute__((target("avx2"))) {
        __m256i All = _mm256_and_si256(Same(At), Same(At + 32));
        if (Blocks == 2)
            All = _mm256_and_si256(All, _mm256_and_si256(Same(At + 64), Same(At + 96)));
        return unsigned(_mm256_movemask_epi8(All)) == 0xFFFFFFFFu;
    };
    constexpr int Ahead = 2048;
    for (; To - P >= 128 && AllSame(P, 2); P += 128)
        // Ahead of the hardware's own fetching, which stops at page boundaries.
        if (To - P > Ahead) _mm_prefetch(reinterpret_cast<const char*>(P + Ahead), _MM_HINT_T0);
    if (To - P >= 64 && AllSame(P, 1)) P += 64;
    return P;
}
#endif
} // namespace

#if defined(__SSE2__)
const uint8_t* SameBlocksEnd(const uint8_t* P, const uint8_t* To, uint8_t Pixel) {
#if defined(GIF_SCAN_AVX2)
    if (HasAVX2) return SameBlocksEndAVX2(P, To, Pixel);
#endif
    const __m128i Repeated = _mm_set1_epi8(char(Pixel));
    while (To - P >= 64 && AllSame64(P, Repeated))
        P += 64;
    return P;
}
#endif
