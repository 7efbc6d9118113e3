// The refined colour quantizer: a variance-based median cut of a picture's colours, refined by
// k-means (Lloyd) iterations. Distances weigh green, to which the eye is the most sensitive,
// a quarter above red and blue. The lean is mild: the stronger 3, 4, 2 cost photos 0.1 to
// 0.15 dB of plain RGB error (PSNR) against the best quantizers, for no difference one sees.
#pragma once

#include "gif/frames/TColorLookup.h"
#include "gif/frames/TDIB.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int RedWeight = 4;
inline constexpr int GreenWeight = 5;
inline constexpr int BlueWeight = 4;

// Colours are 0xRRGGBB; the top byte is ignored.
inline int WeightedDistance(uint32_t A, uint32_t B) {
    const int dR = int(A >> 16 & 255) - int(B >> 16 & 255);
    const int dG = int(A >> 8 & 255) - int(B >> 8 & 255);
    const int dB = int(A & 255) - int(B & 255);
    return RedWeight * dR * dR + GreenWeight * dG * dG + BlueWeight * dB * dB;
}

// The colours of a picture, ascending, with how many pixels have each. A picture of more than
// MaxExactColors distinct colours is gathered into boxes of 4 levels per channel instead, each
// box standing as the rounded mean of its pixels, which bounds both memory and the work of
// refinement.
struct TColorHistogram {
    static constexpr size_t MaxExactColors = size_t(1) << 16;
    std::vector<uint32_t> Colors;
    std::vector<uint64_t> Counts;
    bool Exact = true;
};
// Reader rows are 24 bits (blue, green, red).
TColorHistogram ColorHistogramOf(TDIBReader* Reader);
// Rows of Width pixels of blue, green and red; a pixel whose byte in Transparent (Width a row,
// may be null) is set is not counted.
TColorHistogram ColorHistogramOfRows(const std::vector<const uint8_t*>& Rows, int Width,
                                     const uint8_t* Transparent);
// The counts of several histograms added up, boxed as a picture is when the colours are too
// many; boxed parts give their box means as colours.
TColorHistogram MergedHistogram(const std::vector<const TColorHistogram*>& Parts);

// The exact nearest of a palette's colours by weighted distance, the lowest index on ties.
// Entries are ordered by green, the heaviest channel, and searched outwards from the asked
// green until the green difference alone exceeds the best distance.
class TWeightedNearestSearch {
public:
    explicit TWeightedNearestSearch(const std::vector<uint32_t>& Palette);
    // 0 for an empty palette. Hint, an entry's index, is measured first: an entry near the
    // answer, such as the answer for a neighbouring pixel, cuts the search short.
    int Nearest(uint32_t Color, int* Distance = nullptr, int Hint = -1) const;

private:
    struct TEntry {
        int Green, Red, Blue, Index;
    };
    std::vector<TEntry> FEntries;
    std::vector<uint32_t> FPalette; // in index order, for the hint
};

// Sum over the histogram of count times weighted distance to the nearest palette colour.
uint64_t PaletteError(const TColorHistogram& Histogram, const std::vector<uint32_t>& Palette);
// At most Colors colours (1 to 256): boxes of the histogram are split, the box of the largest
// weighted squared error first, along its channel of the largest weighted variance at the place
// that leaves the least error in both halves. A histogram of at most Colors colours gives them
// all, exactly.
std::vector<uint32_t> MedianCutPalette(const TColorHistogram& Histogram, int Colors);
// Lloyd iterations from Start, which answer the palette of the least error met, Start itself
// unless an iteration did strictly better; the palette keeps Start's size. Up to Threads
// workers share each iteration's colours; the answer is that of one thread.
std::vector<uint32_t> RefinePalette(const TColorHistogram& Histogram, std::vector<uint32_t> Start,
                                    int MaxIterations = 16, int Threads = 1);

// A palette of Colors entries (clamped to 1 to 256), the refined colours first and black where
// the picture has fewer.
HPALETTE RefinedQuantizedPalette(TDIBReader* Reader, int Colors);

// Maps through TWeightedNearestSearch; recently asked colours are remembered with their answers,
// so a lookup serves one thread at a time.
class TWeightedColorLookup final : public TColorLookup {
public:
    explicit TWeightedColorLookup(const HPALETTE& Palette);

    // Without entries the outputs keep what the caller put in them.
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        if (FColors.empty()) return 0;
        const uint32_t Key = uint32_t(Red) << 16 | uint32_t(Green) << 8 | Blue;
        const uint32_t Slot = (Key * 0x9E3779B1u) >> (32 - AnswerBits);
        if (FAnswerKey[Slot] != Key) {
            FAnswerKey[Slot] = Key;
            FLastAnswer = FSearch->Nearest(Key, nullptr, FLastAnswer);
            FAnswer[Slot] = uint8_t(FLastAnswer);
        }
        const uint32_t Color = FColors[FAnswer[Slot]];
        OutRed = uint8_t(Color >> 16);
        OutGreen = uint8_t(Color >> 8);
        OutBlue = uint8_t(Color);
        return FAnswer[Slot];
    }

private:
    static constexpr int AnswerBits = 14;
    static constexpr uint32_t NoKey = 0xFFFFFFFF; // above every 24-bit colour

    std::vector<uint32_t> FColors;
    std::unique_ptr<TWeightedNearestSearch> FSearch;
    mutable int FLastAnswer = -1; // the hint of the next search
    std::unique_ptr<uint32_t[]> FAnswerKey;
    std::unique_ptr<uint8_t[]> FAnswer;
};
