// The row order of interlaced GIF frames, shared by the decoder and the encoder.
#pragma once

// One pass takes every Step-th row, starting at StartRow.
struct TInterlacePass {
    int StartRow;
    int Step;
};

inline constexpr TInterlacePass InterlacePasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// Calls Visit(Row) for each row of a frame Height rows high, in interlaced order; a pass whose
// start row lies outside the frame contributes nothing.
template <class F> void ForEachInterlacedRow(int Height, F&& Visit) {
    for (const TInterlacePass& Pass : InterlacePasses)
        for (int Row = Pass.StartRow; Row < Height; Row += Pass.Step)
            Visit(Row);
}
