// Error diffusion for the refined quantizer's palettes. The error is carried as a fraction, not
// rounded at every tap as the classic engines do, so that the local average of the pixels
// handed out stays that of the picture; rows go in serpentine order. The colour asked for is
// held to 0 to 255 per channel, which bounds the error a pixel passes on: a colour the palette
// cannot reach cannot pile up error without end and bleed into what follows.
#pragma once

#include "gif/document/GIFSettings.h"
#include "gif/reduction/TRefinedQuantizer.h"

#include <cstdint>
#include <vector>

class TRefinedDitherer {
public:
    // How MapRow treats a column: mapped freely, left out, or given its index.
    static constexpr int16_t Free = -1;
    static constexpr int16_t LeftOut = -2;

    // Kind dkNearest maps each pixel to its nearest entry. Palette holds 1 to 256 colours
    // (0xRRGGBB).
    TRefinedDitherer(TDitherKind Kind, int Width, const std::vector<uint32_t>& Palette);

    // Maps one row of Width pixels (blue, green, red) to indices, then moves to the next row.
    // Fixed (may be null) says per column: Free; LeftOut, which keeps its Indices byte and
    // drops the error that reached it; or an index the pixel must have, whose own error is
    // passed on while the error that reached it is dropped, so that an area kept from an
    // earlier frame stays as it was and its neighbours still see its average.
    void MapRow(const uint8_t* Colors, const int16_t* Fixed, uint8_t* Indices);

private:
    struct TTap {
        int Row, Offset; // Offset in the row's direction
        float Weight;
    };
    static constexpr int Margin = 3; // the widest kernel's reach past an edge

    int Nearest(uint32_t Color);

    // Colour space is cut into cells; a cell lists, when first asked, the entries that can be
    // nearest to one of its colours, so that a search measures a few entries, not the palette.
    // Small cells take their lists from the large cells that hold them, so that the whole palette
    // is measured once per large cell.
    struct TCells {
        int Shift;
        std::vector<uint32_t> First; // into Candidates; NotListed at first
        std::vector<uint16_t> Length;
        std::vector<uint8_t> Candidates; // in index order
        // The candidates again, nearest to the cell first, with their channels and their least
        // distance from the cell: the search stops at the first that cannot beat its best.
        struct TEntry {
            int16_t Red, Green, Blue, Index;
            int32_t Least;
        };
        std::vector<TEntry> Entries;

        explicit TCells(int AShift);
        uint32_t CellOf(uint32_t Color) const;
        // Lists the cell holding Color from the entries From[0 .. Count).
        void List(uint32_t Color, const std::vector<uint32_t>& Palette, const uint8_t* From,
                  int Count);
    };
    static constexpr uint32_t NotListed = 0xFFFFFFFF;

    std::vector<uint32_t> FPalette;
    std::vector<uint8_t> FAll; // every index, in order
    TCells FLarge{5};          // 8 cells per channel
    TCells FSmall{3};          // 32 cells per channel
    std::vector<TTap> FTaps;
    int FRows = 1;
    int FWidth;
    int FDirection = 1;
    // FRows rows of (Width + 2 Margin) x 3 errors, the current row first.
    std::vector<std::vector<float>> FErrors;
    // Recently asked colours and their answers.
    static constexpr int AnswerBits = 14;
    std::vector<uint32_t> FAnswerKey;
    std::vector<uint8_t> FAnswer;
};
