#include "gif/frames/TColorLookup.h"

#include "platform/NearestColor.h"

#include <algorithm>
#include <climits>

TColorLookup::TColorLookup(const HPALETTE&) {}

// ---------------------------------------------------------------------------------------------
// TNearestEntrySearch

namespace {

constexpr int BoxCount(int Shift) {
    return (256 >> Shift) * (256 >> Shift) * (256 >> Shift);
}

inline int BoxOf(int Red, int Green, int Blue, int Shift) {
    const int PerChannel = 256 >> Shift;
    return ((Red >> Shift) * PerChannel + (Green >> Shift)) * PerChannel + (Blue >> Shift);
}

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

TNearestEntrySearch::TNearestEntrySearch(const TPaletteEntry* Entries, int Count)
    : FCount(std::clamp(Count, 0, 256)) {
    for (int i = 0; i < FCount; ++i)
        FEntries[i] = uint32_t(i) << 24 | uint32_t(Entries[i].peRed) << 16 |
                      uint32_t(Entries[i].peGreen) << 8 | Entries[i].peBlue;
    constexpr size_t Answers = size_t(1) << AnswerBits;
    GuardAllocation([&] {
        FSmall = std::make_unique<TBoxList[]>(size_t(BoxCount(SmallShift)));
        FLarge = std::make_unique<TBoxList[]>(size_t(BoxCount(LargeShift)));
        FAnswerKey = std::make_unique<uint32_t[]>(Answers);
        FAnswer = std::make_unique<uint8_t[]>(Answers);
        return 0;
    });
    std::fill_n(FAnswerKey.get(), Answers, NoKey);
}

// An entry that is nearest to some colour of the box is no farther from the box than any entry
// is from that colour, so no farther than the bound: the least distance any of the entries has
// from the farthest point of the box. Every entry beyond the bound is left out; ties stay in.
// An entry nearest to a colour of a small box is nearest to that colour of the large box too,
// so the large box's list is all a small box needs to look at, and its bound is found among
// those entries alone (at worst a little larger, never too small).
TNearestEntrySearch::TBoxList TNearestEntrySearch::ListBox(int Red, int Green, int Blue, int Shift,
                                                           const uint32_t* From, int Count) {
    // From may lie in FCandidates, which grows below.
    uint32_t Source[256];
    std::copy_n(From, Count, Source);
    const int Size = 1 << Shift;
    const int Low[3] = {Red >> Shift << Shift, Green >> Shift << Shift, Blue >> Shift << Shift};
    int Near[256];
    int Bound = INT_MAX;
    for (int k = 0; k < Count; ++k) {
        int NearSum = 0, FarSum = 0;
        for (int c = 0; c < 3; ++c) {
            const int Level = int(Source[k] >> (16 - 8 * c) & 0xFF);
            NearSum += NearSquare(Level, Low[c], Low[c] + Size - 1);
            FarSum += FarSquare(Level, Low[c], Low[c] + Size - 1);
        }
        Near[k] = NearSum;
        Bound = std::min(Bound, FarSum);
    }
    TBoxList List;
    List.First = uint32_t(FCandidates.size());
    for (int k = 0; k < Count; ++k)
        if (Near[k] <= Bound) FCandidates.push_back(Source[k]);
    List.Length = uint32_t(FCandidates.size()) - List.First;
    return List;
}

const TNearestEntrySearch::TBoxList& TNearestEntrySearch::LargeBox(int Red, int Green, int Blue) {
    TBoxList& List = FLarge[size_t(BoxOf(Red, Green, Blue, LargeShift))];
    if (List.First == NotListed) List = ListBox(Red, Green, Blue, LargeShift, FEntries, FCount);
    return List;
}

uint8_t TNearestEntrySearch::SearchBox(int Red, int Green, int Blue) {
    TBoxList& List = FSmall[size_t(BoxOf(Red, Green, Blue, SmallShift))];
    if (List.First == NotListed)
        GuardAllocation([&] {
            const TBoxList& Large = LargeBox(Red, Green, Blue);
            List = ListBox(Red, Green, Blue, SmallShift, FCandidates.data() + Large.First,
                           int(Large.Length));
            return 0;
        });
    // The list keeps index order, so the first on ties is the lowest index.
    const uint32_t* Candidates = FCandidates.data() + List.First;
    const int Best =
        NearestColorIndex(int(List.Length), Red, Green, Blue, [&](int i) { return Candidates[i]; });
    return uint8_t(Candidates[Best] >> 24);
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
