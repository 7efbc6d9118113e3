/*
 * Turns rows of pixels into palette indices and spreads each pixel's colour error over pixels
 * still to come. The constructor turns the chosen kernel into fractional taps and sets up the
 * error rows. MapRow adds the carried error to a pixel, has Nearest find the entry and adds the
 * new error to the rows ahead. Nearest tries a cache of answers first, then a small cell's
 * candidate list, built on first use from the large cell around it. Errors and direction persist
 * between calls, so rows must be mapped one after another in picture order.
 */
#include "gif/reduction/TRefinedDitherer.h"

#include "gif/frames/DitherKernels.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

struct TKernel {
    int Divisor;
    std::vector<std::array<int, 3>> Taps; // row, offset, weight
};

template <class Kernel> TKernel Taken() {
    TKernel K{Kernel::Divisor, {}};
    for (const TKernelTap& Tap : Kernel::Taps)
        K.Taps.push_back({Tap.Row, Tap.Offset, Tap.Weight});
    return K;
}

// The classic kernels, each adding up to its divisor.
TKernel KernelOf(TDitherKind Kind) {
    switch (Kind) {
    case dkFloydSteinberg:
        return Taken<TFloydSteinbergKernel>();
    case dkStucki:
        return Taken<TStuckiKernel>();
    case dkSierra:
        return Taken<TSierraKernel>();
    case dkJarvisJudiceNinke:
        return Taken<TJaJuNiKernel>();
    case dkStevensonArce:
        return Taken<TSteveArcheKernel>();
    case dkBurkes:
        return Taken<TBurkesKernel>();
    case dkNearest:
        break;
    }
    // Without taps MapRow stops at the index, and its single error row stays zero.
    return {1, {}};
}

inline float Clamp255(float V) {
    return V < 0 ? 0 : V > 255 ? 255 : V;
}

} // namespace

TRefinedDitherer::TRefinedDitherer(TDitherKind Kind, int Width,
                                   const std::vector<uint32_t>& Palette)
    : FPalette(Palette), FWidth(std::max(Width, 0)) {
    // Indices are handed out as bytes, and List keeps its distances in an array of 256, so further
    // colours are dropped.
    FPalette.resize(std::min(FPalette.size(), size_t(256)));
    for (size_t i = 0; i < FPalette.size(); ++i)
        FAll.push_back(uint8_t(i));
    const TKernel Kernel = KernelOf(Kind);
    for (const auto& [Row, Offset, Weight] : Kernel.Taps) {
        FTaps.push_back({Row, Offset, float(Weight) / float(Kernel.Divisor)});
        // A tap two rows down needs three rows, the current one included.
        FRows = std::max(FRows, Row + 1);
    }
    // The margin lets taps reach past either edge without a bounds check; what lands there is
    // never read back.
    FErrors.assign(size_t(FRows), std::vector<float>(size_t(FWidth + 2 * Margin) * 3, 0.0f));
    // No 24-bit colour equals this key, so an unused slot cannot match.
    FAnswerKey.assign(size_t(1) << AnswerBits, 0xFFFFFFFF);
    FAnswer.assign(size_t(1) << AnswerBits, 0);
}

TRefinedDitherer::TCells::TCells(int AShift) : Shift(AShift) {
    const size_t Levels = size_t(256) >> Shift;
    First.assign(Levels * Levels * Levels, NotListed);
    Length.assign(First.size(), 0);
}

uint32_t TRefinedDitherer::TCells::CellOf(uint32_t Color) const {
    const int Bits = 8 - Shift;
    const uint32_t Mask = (uint32_t(1) << Bits) - 1;
    // With Shift 5, 0xFF8020 gives levels 7, 4 and 1, so cell 7 * 64 + 4 * 8 + 1 = 481.
    return (Color >> (16 + Shift) & Mask) << (2 * Bits) | (Color >> (8 + Shift) & Mask) << Bits |
           (Color >> Shift & Mask);
}

void TRefinedDitherer::TCells::List(uint32_t Color, const std::vector<uint32_t>& Palette,
                                    const uint8_t* From, int Count) {
    const uint32_t Cell = CellOf(Color);
    const int Span = (1 << Shift) - 1;
    const uint32_t Corner =
        Color & ~((uint32_t(Span) << 16) | (uint32_t(Span) << 8) | uint32_t(Span));
    const int Low[3] = {int(Corner >> 16 & 255), int(Corner >> 8 & 255), int(Corner & 255)};
    constexpr int Weight[3] = {RedWeight, GreenWeight, BlueWeight};
    // An entry nearest to a colour of the cell lies no further from the cell than the cell's
    // farthest colour lies from any of the entries.
    int Least[256];
    int Bound = INT32_MAX;
    for (int k = 0; k < Count; ++k) {
        const uint32_t E = Palette[From[k]];
        const int V[3] = {int(E >> 16 & 255), int(E >> 8 & 255), int(E & 255)};
        int Near = 0, Far = 0;
        for (int C = 0; C < 3; ++C) {
            const int Below = Low[C] - V[C], Above = V[C] - (Low[C] + Span);
            // Distance to the cell's nearest and farthest level, per channel. For levels 32 to 63,
            // a value of 20 gives In 12 and Out 43; a value of 40 lies inside and gives 0 and 23.
            const int In = Below > 0 ? Below : Above > 0 ? Above : 0;
            const int Out = std::max(std::abs(V[C] - Low[C]), std::abs(V[C] - Low[C] - Span));
            Near += Weight[C] * In * In;
            Far += Weight[C] * Out * Out;
        }
        Least[k] = Near;
        Bound = std::min(Bound, Far);
    }
    // Candidates and Entries grow in step, so one offset serves both. An offset also stays valid
    // when the vectors reallocate.
    First[Cell] = uint32_t(Candidates.size());
    // Entries exactly at the bound are kept, since they may tie. The entry that set the bound
    // always passes, so a non-empty palette never yields an empty list.
    for (int k = 0; k < Count; ++k)
        if (Least[k] <= Bound) {
            const uint32_t E = Palette[From[k]];
            Candidates.push_back(From[k]);
            Entries.push_back({int16_t(E >> 16 & 255), int16_t(E >> 8 & 255), int16_t(E & 255),
                               int16_t(From[k]), Least[k]});
        }
    Length[Cell] = uint16_t(Candidates.size() - First[Cell]);
    // Only the new cell's tail is sorted; the ranges of cells listed earlier must stay in place.
    std::stable_sort(Entries.begin() + First[Cell], Entries.end(),
                     [](const TEntry& A, const TEntry& B) { return A.Least < B.Least; });
}

int TRefinedDitherer::Nearest(uint32_t Color) {
    // The product's top 14 bits pick the slot. Colours sharing a slot overwrite each other, so the
    // full colour is compared before an answer is used.
    const uint32_t Slot = (Color * 0x9E3779B1u) >> (32 - AnswerBits);
    if (FAnswerKey[Slot] == Color) return FAnswer[Slot];
    const uint32_t Cell = FSmall.CellOf(Color);
    if (FSmall.First[Cell] == NotListed) {
        const uint32_t Large = FLarge.CellOf(Color);
        if (FLarge.First[Large] == NotListed)
            FLarge.List(Color, FPalette, FAll.data(), int(FAll.size()));
        // A small cell lies wholly inside one large cell, so that list holds every entry it could
        // need. From points into FLarge while List appends to FSmall, so the pointer stays valid.
        FSmall.List(Color, FPalette, FLarge.Candidates.data() + FLarge.First[Large],
                    FLarge.Length[Large]);
    }
    const TCells::TEntry* Entry = FSmall.Entries.data() + FSmall.First[Cell];
    const int Red = int(Color >> 16 & 255), Green = int(Color >> 8 & 255), Blue = int(Color & 255);
    // Nearest to the cell first: once an entry's least distance exceeds the best, so do all
    // that follow. A tie goes to the lowest index.
    int Best = 0, BestDistance = INT32_MAX;
    for (int i = 0, Count = FSmall.Length[Cell]; i < Count && Entry[i].Least <= BestDistance; ++i) {
        const int dR = Entry[i].Red - Red, dG = Entry[i].Green - Green, dB = Entry[i].Blue - Blue;
        const int D = RedWeight * dR * dR + GreenWeight * dG * dG + BlueWeight * dB * dB;
        if (D < BestDistance || (D == BestDistance && Entry[i].Index < Best)) {
            BestDistance = D;
            Best = Entry[i].Index;
        }
    }
    FAnswerKey[Slot] = Color;
    FAnswer[Slot] = uint8_t(Best);
    return Best;
}

void TRefinedDitherer::MapRow(const uint8_t* Colors, const int16_t* Fixed, uint8_t* Indices) {
    if (FPalette.empty()) return;
    const int Direction = FDirection;
    float* Current = FErrors[0].data();
    for (int Step = 0, X = Direction > 0 ? 0 : FWidth - 1; Step < FWidth; ++Step, X += Direction) {
        const int16_t How = Fixed ? Fixed[X] : Free;
        // The error that reached this column is dropped simply by not being read; the row is
        // cleared at the end.
        if (How == LeftOut) continue;
        const uint8_t* Pixel = Colors + size_t(X) * 3;
        const float* Carried = Current + size_t(X + Margin) * 3;
        // Red, green, blue.
        float Want[3] = {float(Pixel[2]), float(Pixel[1]), float(Pixel[0])};
        int Index;
        // Free and any index outside the palette go on to the search.
        if (How >= 0 && size_t(How) < FPalette.size()) {
            Index = How;
        } else {
            uint32_t Key = 0;
            for (int C = 0; C < 3; ++C) {
                // With 250 in the picture and 20 carried, 255 is wanted; an entry of 240 then
                // passes on 15, not 30.
                Want[C] = Clamp255(Want[C] + Carried[C]);
                // Rounding serves the search only: at most 255.5 is cut to 255, and the error
                // below is taken from the unrounded value.
                Key = Key << 8 | uint32_t(Want[C] + 0.5f); // Want lies in 0 to 255
            }
            Index = Nearest(Key);
        }
        Indices[X] = uint8_t(Index);
        if (FTaps.empty()) continue;
        const uint32_t Got = FPalette[size_t(Index)];
        const float Error[3] = {Want[0] - float(Got >> 16 & 255), Want[1] - float(Got >> 8 & 255),
                                Want[2] - float(Got & 255)};
        for (const TTap& Tap : FTaps) {
            // Offsets are mirrored on leftward rows: offset 1 then reaches X - 1, the pixel
            // visited next.
            float* To =
                FErrors[size_t(Tap.Row)].data() + size_t(X + Margin + Tap.Offset * Direction) * 3;
            for (int C = 0; C < 3; ++C)
                To[C] += Error[C] * Tap.Weight;
        }
    }
    // The current row's errors are spent; it comes back cleared as the last row.
    std::vector<float> Spent = std::move(FErrors[0]);
    std::fill(Spent.begin(), Spent.end(), 0.0f);
    // Rows move up by one without copying their floats. With a single row the loop does nothing
    // and the cleared row returns to its own place.
    for (size_t R = 1; R < FErrors.size(); ++R)
        FErrors[R - 1] = std::move(FErrors[R]);
    FErrors.back() = std::move(Spent);
    FDirection = -Direction;
}
