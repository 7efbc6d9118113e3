#include "gif/reduction/TRefinedQuantizer.h"

#include "platform/ByteOrder.h"
#include "platform/Workers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <numeric>

namespace {

constexpr int PaletteSize = 256;
constexpr uint32_t EmptySlot = 0xFFFFFFFF; // above every 24-bit colour
constexpr int BoxShift = 2;                // boxes of 4 levels per channel beyond the exact limit
constexpr int BoxLevels = 256 >> BoxShift;
// Refinement stops when an iteration gains less than this share of the error.
constexpr double LeastGain = 1e-4;

constexpr std::array<int, 3> Weights = {RedWeight, GreenWeight, BlueWeight};

inline int Channel(uint32_t Color, int C) {
    return int(Color >> (16 - 8 * C) & 255);
}

// The histogram of the colours found, in colour order.
void FillHistogram(std::vector<std::pair<uint32_t, uint64_t>>& Found, TColorHistogram& Histogram) {
    std::sort(Found.begin(), Found.end());
    for (const auto& [Color, Count] : Found) {
        Histogram.Colors.push_back(Color);
        Histogram.Counts.push_back(Count);
    }
}

// Open addressing over 24-bit keys; false once more than Limit distinct colours were met.
class TColorCounter {
public:
    explicit TColorCounter(size_t Limit) : FLimit(Limit) { Resize(4096); }

    bool Add(uint32_t Color, uint64_t N) {
        size_t Slot = Hash(Color);
        while (FKeys[Slot] != Color) {
            if (FKeys[Slot] == EmptySlot) {
                if (FUsed == FLimit) return false;
                FKeys[Slot] = Color;
                ++FUsed;
                if (2 * FUsed > FKeys.size()) {
                    Resize(2 * FKeys.size());
                    Slot = Find(Color);
                }
                break;
            }
            Slot = (Slot + 1) & (FKeys.size() - 1);
        }
        FCounts[Slot] += N;
        return true;
    }

    void Collect(TColorHistogram& Histogram) const {
        std::vector<std::pair<uint32_t, uint64_t>> Found;
        Found.reserve(FUsed);
        for (size_t i = 0; i < FKeys.size(); ++i)
            if (FKeys[i] != EmptySlot) Found.emplace_back(FKeys[i], FCounts[i]);
        FillHistogram(Found, Histogram);
    }

private:
    size_t Hash(uint32_t Color) const { return (Color * 0x9E3779B1u) & (FKeys.size() - 1); }
    // The slot of Color, or the empty slot where it would go.
    size_t Find(uint32_t Color) const {
        size_t Slot = Hash(Color);
        while (FKeys[Slot] != Color && FKeys[Slot] != EmptySlot)
            Slot = (Slot + 1) & (FKeys.size() - 1);
        return Slot;
    }
    void Resize(size_t Size) {
        std::vector<uint32_t> Keys(Size, EmptySlot);
        std::vector<uint64_t> Counts(Size, 0);
        std::swap(Keys, FKeys);
        std::swap(Counts, FCounts);
        for (size_t i = 0; i < Keys.size(); ++i)
            if (Keys[i] != EmptySlot) {
                const size_t Slot = Find(Keys[i]);
                FKeys[Slot] = Keys[i];
                FCounts[Slot] = Counts[i];
            }
    }

    size_t FLimit;
    size_t FUsed = 0;
    std::vector<uint32_t> FKeys;
    std::vector<uint64_t> FCounts;
};

// Visit(Add) hands every pixel's colour to Add(Color, Count), Count pixels of it.
template <class Visit> void BoxHistogram(Visit&& VisitPixels, TColorHistogram& Histogram) {
    const size_t Boxes = size_t(BoxLevels) * BoxLevels * BoxLevels;
    std::vector<uint64_t> Counts(Boxes, 0);
    std::vector<std::array<uint64_t, 3>> Sums(Boxes, {0, 0, 0});
    VisitPixels([&](uint32_t Color, uint64_t N) {
        const size_t Box = (size_t(Color >> (16 + BoxShift) & (BoxLevels - 1)) * BoxLevels +
                            size_t(Color >> (8 + BoxShift) & (BoxLevels - 1))) *
                               BoxLevels +
                           size_t(Color >> BoxShift & (BoxLevels - 1));
        Counts[Box] += N;
        Sums[Box][0] += N * (Color >> 16 & 255);
        Sums[Box][1] += N * (Color >> 8 & 255);
        Sums[Box][2] += N * (Color & 255);
        return true;
    });
    // Means lie inside their boxes, so they differ, but box order is not colour order.
    std::vector<std::pair<uint32_t, uint64_t>> Found;
    for (size_t Box = 0; Box < Boxes; ++Box) {
        const uint64_t N = Counts[Box];
        if (N == 0) continue;
        uint32_t Color = 0;
        for (int C = 0; C < 3; ++C)
            Color = Color << 8 | uint32_t((Sums[Box][size_t(C)] + N / 2) / N);
        Found.emplace_back(Color, N);
    }
    FillHistogram(Found, Histogram);
}

// The exact histogram while the colours fit, else the boxed one from a second visit.
template <class Visit> TColorHistogram GatherHistogram(Visit&& VisitPixels) {
    TColorHistogram Histogram;
    TColorCounter Counter(TColorHistogram::MaxExactColors);
    if (!VisitPixels([&](uint32_t Color, uint64_t N) { return Counter.Add(Color, N); })) {
        Histogram.Exact = false;
        BoxHistogram(VisitPixels, Histogram);
        return Histogram;
    }
    Counter.Collect(Histogram);
    return Histogram;
}

// Pixel count, channel sums and sums of squares of a run of histogram entries.
struct TStats {
    uint64_t Count = 0;
    std::array<double, 3> Sum{}, Squares{};

    void Add(uint32_t Color, uint64_t N) {
        Count += N;
        for (int C = 0; C < 3; ++C) {
            const double V = Channel(Color, C);
            Sum[size_t(C)] += double(N) * V;
            Squares[size_t(C)] += double(N) * V * V;
        }
    }
    double ChannelError(int C) const {
        if (Count == 0) return 0;
        const double S = Sum[size_t(C)];
        return std::max(0.0, Squares[size_t(C)] - S * S / double(Count));
    }
    double Error() const {
        double E = 0;
        for (int C = 0; C < 3; ++C)
            E += Weights[size_t(C)] * ChannelError(C);
        return E;
    }
};

struct TBox {
    size_t First, Last; // entries [First, Last) of the order
    double Error;
};

} // namespace

TColorHistogram ColorHistogramOf(TDIBReader* Reader) {
    const int Width = Reader->TargetBitmap->Width(), Height = Reader->TargetBitmap->Height();
    return GatherHistogram([&](auto&& Add) {
        for (int Row = 0; Row < Height; ++Row) {
            const uint8_t* Pixel = Reader->RowStart(Row);
            for (int Column = 0; Column < Width; ++Column, Pixel += 3)
                if (!Add(LoadLE24(Pixel), 1)) return false; // rows hold blue, green, red
        }
        return true;
    });
}

TColorHistogram ColorHistogramOfRows(const std::vector<const uint8_t*>& Rows, int Width,
                                     const uint8_t* Transparent) {
    return GatherHistogram([&](auto&& Add) {
        for (size_t Row = 0; Row < Rows.size(); ++Row) {
            const uint8_t* Pixel = Rows[Row];
            const uint8_t* Left = Transparent ? Transparent + Row * size_t(Width) : nullptr;
            for (int Column = 0; Column < Width; ++Column, Pixel += 3)
                if ((!Left || !Left[Column]) && !Add(LoadLE24(Pixel), 1)) return false;
        }
        return true;
    });
}

TColorHistogram MergedHistogram(const std::vector<const TColorHistogram*>& Parts) {
    return GatherHistogram([&](auto&& Add) {
        for (const TColorHistogram* Part : Parts)
            for (size_t i = 0; i < Part->Colors.size(); ++i)
                if (!Add(Part->Colors[i], Part->Counts[i])) return false;
        return true;
    });
}

TWeightedNearestSearch::TWeightedNearestSearch(const std::vector<uint32_t>& Palette)
    : FPalette(Palette) {
    for (size_t i = 0; i < Palette.size(); ++i)
        FEntries.push_back(
            {Channel(Palette[i], 1), Channel(Palette[i], 0), Channel(Palette[i], 2), int(i)});
    std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& A, const TEntry& B) {
        return A.Green != B.Green ? A.Green < B.Green : A.Index < B.Index;
    });
}

int TWeightedNearestSearch::Nearest(uint32_t Color, int* Distance, int Hint) const {
    const int Red = Channel(Color, 0), Green = Channel(Color, 1), Blue = Channel(Color, 2);
    int Best = 0, BestDistance = 1 << 30;
    // The hint is met again in the walk, as is every entry that could beat or tie it.
    if (Hint >= 0 && size_t(Hint) < FPalette.size()) {
        Best = Hint;
        BestDistance = WeightedDistance(Color, FPalette[size_t(Hint)]);
    }
    // False once the green part alone exceeds the best: the entries beyond on that side lie
    // further in green still. An equal distance is still measured for its lower index.
    auto Try = [&](const TEntry& E) {
        const int dG = E.Green - Green;
        const int GreenPart = GreenWeight * dG * dG;
        if (GreenPart > BestDistance) return false;
        const int dR = E.Red - Red, dB = E.Blue - Blue;
        const int D = GreenPart + RedWeight * dR * dR + BlueWeight * dB * dB;
        if (D < BestDistance || (D == BestDistance && E.Index < Best)) {
            BestDistance = D;
            Best = E.Index;
        }
        return true;
    };
    const int Count = int(FEntries.size());
    if (Count == 0) {
        if (Distance) *Distance = 0;
        return 0;
    }
    // Upwards from the first entry of this green or more, downwards from the one before.
    int Up = int(std::partition_point(FEntries.begin(), FEntries.end(),
                                      [&](const TEntry& E) { return E.Green < Green; }) -
                 FEntries.begin());
    int Down = Up - 1;
    while (Up < Count || Down >= 0) {
        if (Up < Count) Up = Try(FEntries[size_t(Up)]) ? Up + 1 : Count;
        if (Down >= 0) Down = Try(FEntries[size_t(Down)]) ? Down - 1 : -1;
    }
    if (Distance) *Distance = BestDistance;
    return Best;
}

uint64_t PaletteError(const TColorHistogram& Histogram, const std::vector<uint32_t>& Palette) {
    const TWeightedNearestSearch Search(Palette);
    uint64_t Total = 0;
    for (size_t i = 0; i < Histogram.Colors.size(); ++i) {
        int D = 0;
        Search.Nearest(Histogram.Colors[i], &D);
        Total += Histogram.Counts[i] * uint64_t(D);
    }
    return Total;
}

std::vector<uint32_t> MedianCutPalette(const TColorHistogram& Histogram, int Colors) {
    Colors = std::clamp(Colors, 1, PaletteSize);
    const size_t Size = Histogram.Colors.size();
    if (Size == 0) return {};
    std::vector<size_t> Order(Size);
    std::iota(Order.begin(), Order.end(), size_t(0));
    auto StatsOf = [&](size_t First, size_t Last) {
        TStats S;
        for (size_t i = First; i < Last; ++i)
            S.Add(Histogram.Colors[Order[i]], Histogram.Counts[Order[i]]);
        return S;
    };
    std::vector<TBox> Boxes{{0, Size, StatsOf(0, Size).Error()}};
    std::vector<uint64_t> Keys;
    while (int(Boxes.size()) < Colors) {
        // The box of the largest error among those of two colours or more.
        TBox* Widest = nullptr;
        for (TBox& B : Boxes)
            if (B.Last - B.First >= 2 && (!Widest || B.Error > Widest->Error)) Widest = &B;
        if (!Widest) break;
        const TBox Box = *Widest;
        const TStats S = StatsOf(Box.First, Box.Last);
        // The channel of the largest weighted variance among those whose values differ.
        int Axis = -1;
        double AxisError = -1;
        for (int C = 0; C < 3; ++C) {
            int Low = 255, High = 0;
            for (size_t i = Box.First; i < Box.Last; ++i) {
                const int V = Channel(Histogram.Colors[Order[i]], C);
                Low = std::min(Low, V);
                High = std::max(High, V);
            }
            const double E = Weights[size_t(C)] * S.ChannelError(C);
            if (Low < High && E > AxisError) {
                Axis = C;
                AxisError = E;
            }
        }
        // By the axis value, then by colour: both go into one number with the entry, which
        // sorts without looking up the colours. A histogram's colours differ, so the order is
        // the one a comparison of both gives.
        Keys.resize(Box.Last - Box.First);
        for (size_t i = Box.First; i < Box.Last; ++i) {
            const uint32_t Color = Histogram.Colors[Order[i]];
            Keys[i - Box.First] = uint64_t(Channel(Color, Axis)) << 56 |
                                  uint64_t(Color & 0xFFFFFF) << 32 | uint64_t(Order[i]);
        }
        std::sort(Keys.begin(), Keys.end());
        for (size_t i = Box.First; i < Box.Last; ++i)
            Order[i] = size_t(Keys[i - Box.First] & 0xFFFFFFFF);
        // The cut between two values of the axis that leaves the least error in both halves.
        TStats Left;
        size_t Cut = Box.First + 1;
        double CutError = -1;
        for (size_t i = Box.First; i + 1 < Box.Last; ++i) {
            Left.Add(Histogram.Colors[Order[i]], Histogram.Counts[Order[i]]);
            if (Channel(Histogram.Colors[Order[i]], Axis) ==
                Channel(Histogram.Colors[Order[i + 1]], Axis))
                continue;
            TStats Right;
            Right.Count = S.Count - Left.Count;
            for (size_t C = 0; C < 3; ++C) {
                Right.Sum[C] = S.Sum[C] - Left.Sum[C];
                Right.Squares[C] = S.Squares[C] - Left.Squares[C];
            }
            const double E = Left.Error() + Right.Error();
            if (CutError < 0 || E < CutError) {
                CutError = E;
                Cut = i + 1;
            }
        }
        *Widest = {Box.First, Cut, StatsOf(Box.First, Cut).Error()};
        Boxes.push_back({Cut, Box.Last, StatsOf(Cut, Box.Last).Error()});
    }

    std::vector<uint32_t> Palette;
    for (const TBox& B : Boxes) {
        std::array<uint64_t, 3> Sum{};
        uint64_t N = 0;
        for (size_t i = B.First; i < B.Last; ++i) {
            const uint32_t Color = Histogram.Colors[Order[i]];
            const uint64_t Count = Histogram.Counts[Order[i]];
            N += Count;
            for (int C = 0; C < 3; ++C)
                Sum[size_t(C)] += Count * uint64_t(Channel(Color, C));
        }
        uint32_t Color = 0;
        for (int C = 0; C < 3; ++C)
            Color = Color << 8 | uint32_t(N ? (Sum[size_t(C)] + N / 2) / N : 0);
        Palette.push_back(Color);
    }
    return Palette;
}

namespace {

// What one iteration adds up over the colours of a part of the histogram.
struct TRefineSums {
    explicit TRefineSums(size_t K) : Sum(K, {0, 0, 0}), Count(K, 0) {}
    std::vector<std::array<uint64_t, 3>> Sum;
    std::vector<uint64_t> Count;
    uint64_t Error = 0;
};

// Fewer colours than this are not worth starting workers for.
constexpr size_t ParallelRefineColors = 16384;

} // namespace

std::vector<uint32_t> RefinePalette(const TColorHistogram& Histogram, std::vector<uint32_t> Start,
                                    int MaxIterations, int Threads) {
    const size_t Size = Histogram.Colors.size(), K = Start.size();
    if (Size == 0 || K == 0) return Start;
    std::vector<uint32_t> Palette = Start, Best = Start;
    uint64_t BestError = UINT64_MAX, LastError = UINT64_MAX;
    std::vector<int> Distance(Size);
    // Each colour's entry in the last iteration, none at first.
    std::vector<int> Assigned(Size, -1);
    std::vector<int> Separation(K);
    for (int Iteration = 0;; ++Iteration) {
        const TWeightedNearestSearch Search(Palette);
        // The squared distance from each entry to the nearest other entry. A colour closer to
        // its former entry than half that distance has that entry, and no other, as its nearest
        // (the weighted distance is Euclidean in scaled channels), which spares most searches.
        for (size_t k = 0; k < K; ++k) {
            int Least = INT32_MAX;
            for (size_t j = 0; j < K; ++j)
                if (j != k) Least = std::min(Least, WeightedDistance(Palette[k], Palette[j]));
            Separation[k] = Least;
        }
        // Each colour's entry depends on nothing but that colour: parts of the histogram go to
        // workers, and their whole-number sums add up to those of one pass.
        const size_t Parts = Threads > 1 && Size >= ParallelRefineColors
                                 ? std::min<size_t>(size_t(4 * Threads), Size)
                                 : 1;
        std::vector<TRefineSums> PartSums(Parts, TRefineSums(K));
        auto AssignPart = [&](size_t Part) {
            TRefineSums& S = PartSums[Part];
            const size_t First = Size * Part / Parts, Last = Size * (Part + 1) / Parts;
            for (size_t i = First; i < Last; ++i) {
                const uint32_t Color = Histogram.Colors[i];
                const uint64_t N = Histogram.Counts[i];
                size_t Nearest;
                const int Former = Assigned[i];
                int D = Former >= 0 ? WeightedDistance(Color, Palette[size_t(Former)]) : 0;
                if (Former >= 0 && int64_t(4) * D < int64_t(Separation[size_t(Former)])) {
                    Nearest = size_t(Former);
                    Distance[i] = D;
                } else {
                    Nearest = size_t(Search.Nearest(Color, &Distance[i], Former));
                    Assigned[i] = int(Nearest);
                }
                S.Error += N * uint64_t(Distance[i]);
                S.Count[Nearest] += N;
                for (int C = 0; C < 3; ++C)
                    S.Sum[Nearest][size_t(C)] += N * uint64_t(Channel(Color, C));
            }
        };
        if (Parts == 1)
            AssignPart(0);
        else
            RunWorkers(
                int(Parts), Threads, [&](int Part) { AssignPart(size_t(Part)); },
                [](int) { return true; });
        std::vector<std::array<uint64_t, 3>>& Sum = PartSums[0].Sum;
        std::vector<uint64_t>& Count = PartSums[0].Count;
        uint64_t& Error = PartSums[0].Error;
        for (size_t Part = 1; Part < Parts; ++Part) {
            const TRefineSums& S = PartSums[Part];
            Error += S.Error;
            for (size_t k = 0; k < K; ++k) {
                Count[k] += S.Count[k];
                for (int C = 0; C < 3; ++C)
                    Sum[k][size_t(C)] += S.Sum[k][size_t(C)];
            }
        }
        if (Error < BestError) {
            BestError = Error;
            Best = Palette;
        }
        if (Error == 0 || Iteration == MaxIterations) break;
        if (LastError != UINT64_MAX &&
            double(LastError - std::min(LastError, Error)) < LeastGain * double(LastError))
            break;
        LastError = Error;

        std::vector<uint32_t> Next(K);
        std::vector<size_t> Empty;
        for (size_t k = 0; k < K; ++k) {
            if (Count[k] == 0) {
                Empty.push_back(k);
                Next[k] = Palette[k];
                continue;
            }
            uint32_t Color = 0;
            for (int C = 0; C < 3; ++C)
                Color = Color << 8 | uint32_t((Sum[k][size_t(C)] + Count[k] / 2) / Count[k]);
            Next[k] = Color;
        }
        // An unused colour moves to the colours that cost the most where they are.
        if (!Empty.empty()) {
            std::vector<size_t> Costly(Size);
            std::iota(Costly.begin(), Costly.end(), size_t(0));
            const size_t Take = std::min(Empty.size(), Size);
            auto Cost = [&](size_t i) { return Histogram.Counts[i] * uint64_t(Distance[i]); };
            std::partial_sort(
                Costly.begin(), Costly.begin() + std::ptrdiff_t(Take), Costly.end(),
                [&](size_t A, size_t B) { return Cost(A) != Cost(B) ? Cost(A) > Cost(B) : A < B; });
            for (size_t e = 0; e < Take; ++e)
                if (Distance[Costly[e]] > 0) Next[Empty[e]] = Histogram.Colors[Costly[e]];
        }
        if (Next == Palette) break;
        Palette = std::move(Next);
    }
    return Best;
}

HPALETTE RefinedQuantizedPalette(TDIBReader* Reader, int Colors) {
    Colors = std::clamp(Colors, 1, PaletteSize);
    const TColorHistogram Histogram = ColorHistogramOf(Reader);
    const std::vector<uint32_t> Refined =
        RefinePalette(Histogram, MedianCutPalette(Histogram, Colors));
    TLogPalette Palette;
    Palette.palPalEntry.assign(size_t(Colors), TPaletteEntry{0, 0, 0, PC_NOCOLLAPSE});
    for (size_t i = 0; i < Refined.size() && i < size_t(Colors); ++i)
        Palette.palPalEntry[i] = {uint8_t(Refined[i] >> 16), uint8_t(Refined[i] >> 8),
                                  uint8_t(Refined[i]), 0};
    return CreatePalette(Palette);
}

TWeightedColorLookup::TWeightedColorLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    const int Count = std::min(PaletteEntryCount(Palette), PaletteSize);
    if (Count > 0) {
        std::vector<TPaletteEntry> Entries(static_cast<size_t>(Count));
        const int Got = GetPaletteEntries(Palette, 0, Count, Entries.data());
        for (int i = 0; i < Got; ++i)
            FColors.push_back(uint32_t(Entries[size_t(i)].peRed) << 16 |
                              uint32_t(Entries[size_t(i)].peGreen) << 8 |
                              Entries[size_t(i)].peBlue);
    }
    ColorCount = int32_t(FColors.size());
    FSearch = std::make_unique<TWeightedNearestSearch>(FColors);
    FAnswerKey = std::make_unique<uint32_t[]>(size_t(1) << AnswerBits);
    std::fill_n(FAnswerKey.get(), size_t(1) << AnswerBits, NoKey);
    FAnswer = std::make_unique<uint8_t[]>(size_t(1) << AnswerBits);
}
