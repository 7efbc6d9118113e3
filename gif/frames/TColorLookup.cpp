#include "gif/frames/TColorLookup.h"

#include <algorithm>
#include <climits>

TColorLookup::TColorLookup(const HPALETTE&) {}

// ---------------------------------------------------------------------------------------------
// TNearestEntrySearch

TNearestEntrySearch::TNearestEntrySearch(const TPaletteEntry* Entries, int Count)
    : FCount(std::clamp(Count, 0, 256)) {
    for (int i = 0; i < FCount; ++i) {
        FRed[i] = Entries[i].peRed;
        FGreen[i] = Entries[i].peGreen;
        FBlue[i] = Entries[i].peBlue;
    }
    constexpr size_t Boxes = size_t(BoxesPerChannel) * BoxesPerChannel * BoxesPerChannel;
    constexpr size_t Answers = size_t(1) << AnswerBits;
    GuardAllocation([&] {
        FBoxFirst = std::make_unique<uint32_t[]>(Boxes);
        FBoxLength = std::make_unique<uint16_t[]>(Boxes);
        FAnswerKey = std::make_unique<uint32_t[]>(Answers);
        FAnswer = std::make_unique<uint8_t[]>(Answers);
        return 0;
    });
    std::fill_n(FBoxFirst.get(), Boxes, NotListed);
    std::fill_n(FAnswerKey.get(), Answers, NoKey);
}

namespace {

// Squared distance from a level to the nearest and to the farthest level of [Low, High].
inline int NearSquare(int Level, int Low, int High) {
    const int D = Level < Low ? Low - Level : Level > High ? Level - High : 0;
    return D * D;
}

inline int FarSquare(int Level, int Low, int High) {
    const int D = std::max(Level - Low, High - Level);
    return D * D;
}

} // namespace

// An entry that is nearest to some colour of the box is no farther from the box than the entry
// whose farthest point of the box is nearest: every entry beyond that is left out, so ties stay
// in the list too, and the list keeps the palette's order.
void TNearestEntrySearch::ListBox(int Box) {
    const int Size = 1 << BoxShift;
    const int Low[3] = {(Box / (BoxesPerChannel * BoxesPerChannel)) * Size,
                        (Box / BoxesPerChannel % BoxesPerChannel) * Size,
                        (Box % BoxesPerChannel) * Size};
    int Near[256];
    int Bound = INT_MAX;
    for (int i = 0; i < FCount; ++i) {
        Near[i] = NearSquare(FRed[i], Low[0], Low[0] + Size - 1) +
                  NearSquare(FGreen[i], Low[1], Low[1] + Size - 1) +
                  NearSquare(FBlue[i], Low[2], Low[2] + Size - 1);
        const int Far = FarSquare(FRed[i], Low[0], Low[0] + Size - 1) +
                        FarSquare(FGreen[i], Low[1], Low[1] + Size - 1) +
                        FarSquare(FBlue[i], Low[2], Low[2] + Size - 1);
        Bound = std::min(Bound, Far);
    }
    const size_t First = FCandidates.size();
    for (int i = 0; i < FCount; ++i)
        if (Near[i] <= Bound)
            FCandidates.push_back(uint32_t(FRed[i]) | uint32_t(FGreen[i]) << 8 |
                                  uint32_t(FBlue[i]) << 16 | uint32_t(i) << 24);
    FBoxFirst[Box] = uint32_t(First);
    FBoxLength[Box] = uint16_t(FCandidates.size() - First);
}

uint8_t TNearestEntrySearch::SearchBox(int Red, int Green, int Blue) {
    const int Box = ((Red >> BoxShift) * BoxesPerChannel + (Green >> BoxShift)) * BoxesPerChannel +
                    (Blue >> BoxShift);
    if (FBoxFirst[Box] == NotListed) GuardAllocation([&] { ListBox(Box); });
    const uint32_t* Candidate = FCandidates.data() + FBoxFirst[Box];
    const uint32_t* End = Candidate + FBoxLength[Box];
    uint32_t Best = *Candidate;
    int BestDistance = INT_MAX;
    for (; Candidate != End; ++Candidate) {
        const uint32_t Entry = *Candidate;
        const int dR = int(Entry & 0xFF) - Red, dG = int(Entry >> 8 & 0xFF) - Green,
                  dB = int(Entry >> 16 & 0xFF) - Blue;
        const int Distance = dR * dR + dG * dG + dB * dB;
        if (Distance < BestDistance) {
            BestDistance = Distance;
            Best = Entry;
        }
    }
    return uint8_t(Best >> 24);
}

// ---------------------------------------------------------------------------------------------
// TSlowColorLookup

TSlowColorLookup::TSlowColorLookup(const HPALETTE& Palette)
    : TColorLookup(Palette), MatchPalette(Palette) {
    ColorCount = PaletteEntryCount(Palette);
    if (ColorCount > 256) ColorCount = 256;
    if (ColorCount <= 0) return;
    EntryCopy = std::make_unique<TPaletteEntry[]>(size_t(ColorCount));
    ColorCount = GetPaletteEntries(Palette, 0, ColorCount, EntryCopy.get());
    // The search answers within the copy, which must then hold the whole palette.
    if (ColorCount > 0 && ColorCount == PaletteEntryCount(Palette))
        FSearch = std::make_unique<TNearestEntrySearch>(EntryCopy.get(), ColorCount);
}

TSlowColorLookup::~TSlowColorLookup() = default;

uint8_t TSlowColorLookup::MatchWithoutSearch(uint8_t Red, uint8_t Green, uint8_t Blue,
                                             uint8_t& OutRed, uint8_t& OutGreen,
                                             uint8_t& OutBlue) const {
    uint32_t Index = GetNearestPaletteIndex(MatchPalette, RGB(Red, Green, Blue));
    // The copy is read only within what was read into it.
    if (EntryCopy && int64_t(Index % 256) < ColorCount) {
        const TPaletteEntry& Entry = EntryCopy[Index % 256];
        OutRed = Entry.peRed;
        OutGreen = Entry.peGreen;
        OutBlue = Entry.peBlue;
    }
    return uint8_t(Index);
}

TNetscapeColorLookup::TNetscapeColorLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 216;
}

TGrayScaleLookup::TGrayScaleLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 256;
}

TMonochromeLookup::TMonochromeLookup(const HPALETTE& Palette) : TColorLookup(Palette) {
    ColorCount = 2;
}
