// Colour lookups: which entry of a target palette stands for a colour, and what colour that
// entry really has, so that a dither engine can work out the error it made.
#pragma once

#include "platform/Graphics.h"

#include <cstdint>
#include <memory>
#include <vector>

class TColorLookup : public TObject {
public:
    explicit TColorLookup(const HPALETTE& Palette);

    // Answers the entry's index; the outputs receive the entry's colour.
    virtual uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                               uint8_t& OutGreen, uint8_t& OutBlue) const = 0;

    int32_t ColorCount = 0; // 0: the lookup cannot answer at all
};

// The platform's nearest-entry answer for a palette of up to 256 entries (smallest squared RGB
// distance, the lowest index on ties), without measuring every entry for every colour. Colour
// space is cut into boxes; a box lists, when first asked, only the entries that can be nearest
// to some colour inside it, in index order, so that searching the list gives the same answer as
// searching the palette. Small boxes take their lists from the large boxes that hold them, so
// that the whole palette is measured only once per large box. Recently asked colours are
// remembered with their answers.
class TNearestEntrySearch {
public:
    TNearestEntrySearch(const TPaletteEntry* Entries, int Count);

    uint8_t Nearest(uint8_t Red, uint8_t Green, uint8_t Blue) {
        const uint32_t Key = uint32_t(Red) << 16 | uint32_t(Green) << 8 | Blue;
        const uint32_t Slot = (Key * 0x9E3779B1u) >> (32 - AnswerBits);
        if (FAnswerKey[Slot] != Key) {
            FAnswerKey[Slot] = Key;
            FAnswer[Slot] = SearchBox(Red, Green, Blue);
        }
        return FAnswer[Slot];
    }

    // Small boxes of 8 levels per channel, whose lists hold a few entries for a palette spread
    // over the colours of a picture; large ones of 32.
    static constexpr int SmallShift = 3;
    static constexpr int LargeShift = 5;
    static constexpr int AnswerBits = 14;

private:
    // Where a box's list starts in FCandidates and how many entries it has.
    struct TBoxList {
        uint32_t First = NotListed;
        uint32_t Length = 0;
    };

    uint8_t SearchBox(int Red, int Green, int Blue);
    const TBoxList& LargeBox(int Red, int Green, int Blue);
    // Lists those of Count packed entries that can be nearest to a colour of the box of
    // 1 << Shift levels per channel that holds (Red, Green, Blue).
    TBoxList ListBox(int Red, int Green, int Blue, int Shift, const uint32_t* From, int Count);

    static constexpr uint32_t NotListed = 0xFFFFFFFF;
    static constexpr uint32_t NoKey = 0xFFFFFFFF; // above every 24-bit colour

    int FCount;
    uint32_t FEntries[256]; // index, red, green and blue of each entry, from the highest byte
    std::unique_ptr<TBoxList[]> FSmall;
    std::unique_ptr<TBoxList[]> FLarge;
    std::vector<uint32_t> FCandidates;      // the lists, packed as FEntries
    std::unique_ptr<uint32_t[]> FAnswerKey; // a remembered colour per slot, or NoKey
    std::unique_ptr<uint8_t[]> FAnswer;     // and its answer
};

// Any palette: the entry the platform's nearest-entry search answers, found through a
// TNearestEntrySearch. Matching fills the search's lists and memory, so a lookup serves one
// thread at a time.
class TSlowColorLookup final : public TColorLookup {
public:
    explicit TSlowColorLookup(const HPALETTE& Palette);
    ~TSlowColorLookup() override;

    // Without entries to copy the outputs keep what the caller put in them.
    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        if (!FSearch) return MatchWithoutSearch(Red, Green, Blue, OutRed, OutGreen, OutBlue);
        const uint8_t Index = FSearch->Nearest(Red, Green, Blue);
        const TPaletteEntry& Entry = EntryCopy[Index];
        OutRed = Entry.peRed;
        OutGreen = Entry.peGreen;
        OutBlue = Entry.peBlue;
        return Index;
    }

    std::unique_ptr<TPaletteEntry[]> EntryCopy; // null when the palette has no entries
    HPALETTE MatchPalette;

private:
    uint8_t MatchWithoutSearch(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                               uint8_t& OutGreen, uint8_t& OutBlue) const;

    // Null for a palette without entries.
    std::unique_ptr<TNearestEntrySearch> FSearch;
};

// The 6x6x6 colour cube, computed. Levels are (value + 3) div 51 rather than the nearest level;
// the cube palettes of the component have always matched that way.
class TNetscapeColorLookup final : public TColorLookup {
public:
    explicit TNetscapeColorLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        int R = (Red + 3) / 51, G = (Green + 3) / 51, B = (Blue + 3) / 51;
        OutRed = uint8_t(51 * R);
        OutGreen = uint8_t(51 * G);
        OutBlue = uint8_t(51 * B);
        return uint8_t(36 * R + 6 * G + B);
    }
};

// 256 greys, entry i being (i, i, i).
class TGrayScaleLookup final : public TColorLookup {
public:
    explicit TGrayScaleLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        uint8_t V = uint8_t((77 * Red + 150 * Green + 29 * Blue) >> 8);
        OutRed = OutGreen = OutBlue = V;
        return V;
    }
};

// Black (0) and white (1); the luminance midpoint itself is black.
class TMonochromeLookup final : public TColorLookup {
public:
    explicit TMonochromeLookup(const HPALETTE& Palette);

    uint8_t MatchColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed, uint8_t& OutGreen,
                       uint8_t& OutBlue) const override {
        bool White = 77 * Red + 150 * Green + 29 * Blue > 0x7F00;
        OutRed = OutGreen = OutBlue = White ? 255 : 0;
        return White ? 1 : 0;
    }
};
