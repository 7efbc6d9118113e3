// Enumerations and program-wide settings that each new image copies.
#pragma once

#include "platform/Classes.h"
#include "platform/Graphics.h"

#include <cstdint>
#include <initializer_list>

enum TPaintOption : uint8_t {
    poBackgroundPaint = 0,         // animate in a background painter thread
    poUseTransparency = 1,         // honour frame transparency
    poAnimateFrames = 2,           // animate instead of showing one frame
    poRepeat = 3,                  // repeat as the loop extension says
    poRepeatForever = 4,           // repeat without end
    poCheckCanvasDC = 5,           // stop when the target's device context is gone
    poPaintDirect = 6,             // paint straight onto the target
    poClearOnRepeat = 7,           // clear the area when the sequence restarts
    poTiled = 8,                   // tile instead of stretch
    poDitherEnabled = 9,           // frames may be rendered dithered
    poDitherOnPaletteDisplay = 10, // with poDitherEnabled: only on a paletted display
};

// A set of enumerators held as bits, bit n for enumerator n; bits without meaning are carried.
template <typename TElement, typename TStorage> struct TBitSet {
    TStorage Bits = 0;

    constexpr TBitSet() = default;
    constexpr explicit TBitSet(TStorage ABits) : Bits(ABits) {}
    constexpr TBitSet(std::initializer_list<TElement> Elements) {
        for (TElement E : Elements)
            Bits |= TStorage(1u << E);
    }
    constexpr bool Contains(TElement E) const { return (Bits >> E) & 1u; }
    constexpr void Include(TElement E) { Bits |= TStorage(1u << E); }
    constexpr void Exclude(TElement E) { Bits &= TStorage(~(1u << E)); }
    friend constexpr bool operator==(TBitSet, TBitSet) = default;
};

// A 16-bit set of paint options.
using TPaintOptions = TBitSet<TPaintOption, uint16_t>;

enum TReductionMethod : uint8_t {
    rdNone,
    rdSystem20,
    rdHalftone256,
    rdGray4,
    rdMonochrome,
    rdGray256,
    rdWebCube,
    rdQuantize,
    rdQuantizeSystem,
    rdCustomPalette,
    rdRefinedQuantize
};

enum TDitherKind : uint8_t {
    dkNearest,
    dkFloydSteinberg,
    dkStucki,
    dkSierra,
    dkJarvisJudiceNinke,
    dkStevensonArce,
    dkBurkes
};

enum TEncodingMethod : uint8_t { emLZW, emRunLength };

inline constexpr TPaintOptions InitialPaintOptions{
    poBackgroundPaint, poUseTransparency, poAnimateFrames,         poRepeat,
    poClearOnRepeat,   poDitherEnabled,   poDitherOnPaletteDisplay};
static_assert(InitialPaintOptions.Bits == 1679);

// Program-wide settings; the first eight are copied by each new image. Written at start-up or
// by the host before images are used.
inline TPaintOptions DefaultPaintOptions = InitialPaintOptions;
inline TReductionMethod DefaultReductionMethod = rdWebCube;
inline int32_t DefaultReductionBits = 8;
inline TDitherKind DefaultDitherKind = dkNearest;
inline TEncodingMethod DefaultEncodingMethod = emLZW;
inline TThreadPriority DefaultPainterPriority = tpNormal;
inline int32_t DefaultAnimationSpeed = 100;
// The worker threads that loading and saving an image of many frames may use, copied by each
// new image: 0 means as many as the hardware runs at once, 1 keeps all work on the calling
// thread.
inline int32_t DefaultWorkerThreads = 0;
// Loads of fewer bytes, and saves of fewer pixels, stay on the calling thread: starting workers
// would cost more than they gain.
inline int64_t WorkerMinimumBytes = 65536;
inline bool DisplayIsPaletted = false; // set by the start-up display test
inline bool RenderOnLoad = false;
inline bool OptimizeOnStore = false;
inline uint16_t GIFClipboardFormat = 0; // set at start-up
// The pixels of all frames of one image together that a load may allocate: a tiny file can
// announce frames of 65535 x 65535 pixels, and filling a few of them would exhaust memory.
// A 16384 x 16384 screen, far beyond real GIFs; rendering and drawing need a few times as much.
inline int64_t MaxImagePixels = 268435456;
