/*
 * Turns pixels into palette indices, either by plain nearest colour or by adding the error
 * received from earlier pixels, matching the corrected colour and passing the new error on. An
 * engine is driven pixel by pixel through DitherPixel or a row at a time through DitherRow; both
 * do the same arithmetic on the same state, so they can be mixed within a row. Row visits settle
 * the lookup's concrete type once and work on local copies that are written back at the end.
 * AdvanceRow then reverses the direction and readies the error sums, which the next row depends
 * on.
 */
#include "gif/frames/TDitherEngine.h"

#include "gif/frames/DitherKernels.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a corrected value inside a byte, so that the later cast to uint8_t cannot wrap. Callers
// measure the error from the clamped value: 250 + 20 becomes 255, and the 15 levels cut off are
// dropped, not diffused.
inline int ClampByte(int Value) {
    return Value < 0 ? 0 : Value > 255 ? 255 : Value;
}

// A sum scaled by the divisor, rounded half up and then truncated toward zero, as the
// engines have always read them (-9 / 16 reads as 0).
inline int ReadSum(int32_t Sum, int Divisor) {
    // With divisor 16 a sum of 24 gives 32 / 16 = 2, while -24 gives -16 / 16 = -1.
    return (Sum + Divisor / 2) / Divisor;
}

// The lookups are final classes: calling them by their own type costs no virtual call per pixel,
// and a remembered answer of the general lookup comes without a call at all.
template <class Body> void WithLookup(const TColorLookup& Lookup, Body&& Visit) {
    // The casts run once per call, which is once per row here, and Visit is compiled separately
    // for each concrete type. A lookup of another class still works, through the virtual call in
    // the last branch.
    if (auto* General = dynamic_cast<const TSlowColorLookup*>(&Lookup))
        Visit(*General);
    else if (auto* Cube = dynamic_cast<const TNetscapeColorLookup*>(&Lookup))
        Visit(*Cube);
    else if (auto* Gray = dynamic_cast<const TGrayScaleLookup*>(&Lookup))
        Visit(*Gray);
    else if (auto* Mono = dynamic_cast<const TMonochromeLookup*>(&Lookup))
        Visit(*Mono);
    else
        Visit(Lookup);
}

// Column 10, for example, is tested in byte 1 with mask 0x80 >> 2 = 0x20.
inline bool IsLeftOut(const uint8_t* Skip, int Column) {
    return Skip != nullptr && (Skip[Column >> 3] & (0x80 >> (Column & 7))) != 0;
}

// The protocol's visit of one row; Dither(Red, Green, Blue) answers a pixel's index.
template <class Step>
void VisitRow(TDitherEngine& Engine, const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices,
              Step&& Dither) {
    const int Direction = Engine.Direction, Width = Engine.LineWidth;
    int Column = Engine.Column;
    // The range is checked before the first pixel as well, so a zero width or a row already
    // finished visits nothing.
    for (; Column >= 0 && Column < Width; Column += Direction) {
        // Dither is not called here, so an engine's error position stays put: it counts pixels
        // dithered, not columns passed.
        if (IsLeftOut(Skip, Column)) continue;
        const uint8_t* Pixel = Colors + 3 * size_t(Column);
        Indices[Column] = Dither(Pixel[2], Pixel[1], Pixel[0]);
    }
    // After a full visit this is LineWidth or -1, and nothing more is visited until AdvanceRow
    // sets a new start.
    Engine.Column = Column;
}

// ---------------------------------------------------------------------------------------------
// Floyd-Steinberg

// A zero error leaves the slot and the pending sums as they are: only the carry is cleared.
template <class Lookup>
inline uint8_t FloydSteinbergStep(TFloydSteinbergState& S, int Direction, const Lookup& Match,
                                  int Red, int Green, int Blue, uint8_t Out[3]) {
    const int In[3] = {Red, Green, Blue};
    int T[3];
    // Both sums are in sixteenths: what the previous row left in this slot and what the pixel
    // before carried over. A carry of 70 with an empty slot adds (70 + 8) / 16 = 4 levels.
    for (int c = 0; c < 3; ++c)
        T[c] = ClampByte(In[c] + (S.NextRow[c][S.Position] + S.Carry[c] + 8) / 16);
    uint8_t Index =
        Match.MatchColor(uint8_t(T[0]), uint8_t(T[1]), uint8_t(T[2]), Out[0], Out[1], Out[2]);
    // The slot's old sum has been used up in T, so the same slot can now take a sum for the next
    // row.
    for (int c = 0; c < 3; ++c) {
        int Error = T[c] - Out[c];
        if (Error == 0) {
            S.Carry[c] = 0;
            continue;
        }
        // These assignments shift a small pipeline, each reading a sum before the next line
        // replaces it. Successive errors 2, 4 and 6 in a channel store 2 + 5 * 4 + 3 * 6 = 40 at
        // the third pixel.
        S.NextRow[c][S.Position] = S.BelowPreviousSum[c] + 3 * Error;
        S.BelowPreviousSum[c] = S.BelowSum[c] + 5 * Error;
        S.BelowSum[c] = Error;
        // The weights 3, 5, 1 and 7 add up to 16, the divisor used when the sums are read.
        S.Carry[c] = 7 * Error;
    }
    S.Position += Direction;
    return Index;
}

// ---------------------------------------------------------------------------------------------
// Buffered engines

template <int Rows>
std::unique_ptr<int32_t[]> AllocateErrorRows(TErrorRows<Rows>& Errors, int Width, int Margin) {
    // The margins let a kernel write beside the first and last pixel without a bounds check. Width
    // 10 and margin 2 give 14 slots, with pixels in slots 2 to 11.
    const size_t Slots = size_t(Width) + 2 * size_t(Margin);
    // make_unique zero-fills the array, which the first row needs because it reads its sums before
    // anything was spread into them.
    auto Storage = GuardAllocation([&] { return std::make_unique<int32_t[]>(Slots * Rows * 3); });
    // One block serves all buffers, ordered by row and then channel: with 14 slots, green of row 1
    // starts at (1 * 3 + 1) * 14 = 56.
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 3; ++c)
            Errors.Buffer[r][c] = Storage.get() + (size_t(r) * 3 + size_t(c)) * Slots;
    Errors.Position = Margin;
    return Storage;
}

// Clears the finished row and makes it the last one; the next row's sums move up.
template <int Rows>
void RotateErrorRows(TErrorRows<Rows>& Errors, int Width, int Margin, int Direction) {
    const size_t Slots = size_t(Width) + 2 * size_t(Margin);
    for (int c = 0; c < 3; ++c) {
        // Only pointers move, not sums: buffers A, B, C become B, C, A with A cleared. Clearing
        // covers the margins too, so error spread beyond the edges never returns in a later row.
        int32_t* Finished = Errors.Buffer[0][c];
        std::memset(Finished, 0, Slots * sizeof(int32_t));
        for (int r = 0; r + 1 < Rows; ++r)
            Errors.Buffer[r][c] = Errors.Buffer[r + 1][c];
        Errors.Buffer[Rows - 1][c] = Finished;
    }
    // Needs the direction of the row about to start, so callers reverse it first.
    Errors.Position = Direction > 0 ? Margin : Width - 1 + Margin;
}

// Multiplying the offset by Direction mirrors the kernel in right-to-left rows, so offset 1 is the
// next pixel either way. Sums stay multiplied by the weights; the division happens once, when a
// pixel reads them.
template <class Kernel>
inline void SpreadKernel(int32_t* const* Rows, int Direction, int32_t Error) {
    for (const TKernelTap& Tap : Kernel::Taps)
        Rows[Tap.Row][Tap.Offset * Direction] += Tap.Weight * Error;
}

// One pixel of a buffered engine. Spread(Channel, Error) adds a non-zero error to the kernel's
// positions of that channel.
template <int Rows, class Lookup, class Spreader>
inline uint8_t BufferedStep(TErrorRows<Rows>& E, int Direction, int Divisor, const Lookup& Match,
                            int Red, int Green, int Blue, uint8_t Out[3], Spreader&& Spread) {
    const int In[3] = {Red, Green, Blue};
    int T[3];
    // Row 0 holds everything earlier pixels have spread to this position, from this row and the
    // ones above.
    for (int c = 0; c < 3; ++c)
        T[c] = ClampByte(In[c] + ReadSum(E.Buffer[0][c][E.Position], Divisor));
    uint8_t Index =
        Match.MatchColor(uint8_t(T[0]), uint8_t(T[1]), uint8_t(T[2]), Out[0], Out[1], Out[2]);
    // Spreading has to come before the position moves, since the spreaders take their offsets from
    // E.Position.
    for (int c = 0; c < 3; ++c) {
        int Error = T[c] - Out[c];
        if (Error != 0) Spread(c, Error);
    }
    E.Position += Direction;
    return Index;
}

// The row visit of a buffered engine, on a local copy of its error rows so that the position
// and the buffer pointers stay in registers.
template <class Kernel, class Engine>
void DitherBufferedRow(Engine& Self, const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    // The copy holds the same buffer pointers, so errors land directly in the engine's storage.
    TErrorRows<Kernel::Rows> E = Self.Errors;
    const int Direction = Self.Direction;
    WithLookup(*Self.Lookup, [&](const auto& Match) {
        VisitRow(Self, Colors, Skip, Indices, [&](int Red, int Green, int Blue) {
            // Starting from the pixel's own colour means that a lookup which leaves the outputs
            // alone produces no error of its own.
            uint8_t Out[3] = {uint8_t(Red), uint8_t(Green), uint8_t(Blue)};
            return BufferedStep(E, Direction, Kernel::Divisor, Match, Red, Green, Blue, Out,
                                [&](int c, int32_t Error) {
                                    int32_t* At[Kernel::Rows];
                                    for (int r = 0; r < Kernel::Rows; ++r)
                                        At[r] = E.Buffer[r][c] + E.Position;
                                    SpreadKernel<Kernel>(At, Direction, Error);
                                });
        });
    });
    // The position is the only member of the copy that changed; without this a later DitherPixel
    // in the same row would use the wrong slots.
    Self.Errors.Position = E.Position;
}

// DitherPixel of an engine that spreads through its own kernel.
template <class Kernel, class Engine>
uint8_t DitherBufferedPixel(Engine& Self, uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                            uint8_t& OutGreen, uint8_t& OutBlue) {
    // A reference this time, so the step moves the engine's own position and nothing needs writing
    // back.
    TErrorRows<Kernel::Rows>& E = Self.Errors;
    const int Direction = Self.Direction;
    uint8_t Out[3] = {OutRed, OutGreen, OutBlue};
    uint8_t Index = BufferedStep(E, Direction, Kernel::Divisor, *Self.Lookup, Red, Green, Blue, Out,
                                 [&](int c, int32_t Error) {
                                     int32_t* At[Kernel::Rows];
                                     for (int r = 0; r < Kernel::Rows; ++r)
                                         At[r] = E.Buffer[r][c] + E.Position;
                                     SpreadKernel<Kernel>(At, Direction, Error);
                                 });
    Self.AdvanceColumn();
    OutRed = Out[0];
    OutGreen = Out[1];
    OutBlue = Out[2];
    return Index;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TDitherEngine: nearest colour

TDitherEngine::TDitherEngine(int Width, const TColorLookup* ALookup)
    : Lookup(ALookup), LineWidth(std::max(Width, 0)) {}

// Diffuses nothing, so the outputs only inform the caller. Column is moved but not checked; the
// caller stops at the row's end.
uint8_t TDitherEngine::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                   uint8_t& OutGreen, uint8_t& OutBlue) {
    uint8_t Index = Lookup->MatchColor(Red, Green, Blue, OutRed, OutGreen, OutBlue);
    AdvanceColumn();
    return Index;
}

// A new engine already stands at column 0 going right, so this is called between rows and not
// before the first. The start depends only on the new direction, not on where the last visit
// stopped.
void TDitherEngine::AdvanceRow() {
    Direction = -Direction;
    Column = Direction > 0 ? 0 : LineWidth - 1;
}

// The colours matched are discarded, because no error is derived from them here.
void TDitherEngine::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    WithLookup(*Lookup, [&](const auto& Match) {
        VisitRow(*this, Colors, Skip, Indices, [&](int Red, int Green, int Blue) {
            uint8_t Out[3] = {uint8_t(Red), uint8_t(Green), uint8_t(Blue)};
            return Match.MatchColor(uint8_t(Red), uint8_t(Green), uint8_t(Blue), Out[0], Out[1],
                                    Out[2]);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// TFloydSteinbergDitherer

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int Width, const TColorLookup* ALookup)
    : TDitherEngine(Width, ALookup) {
    // Two slots beyond the width: a full left-to-right row leaves its last pending sum in slot
    // LineWidth, and right-to-left rows begin at slot LineWidth + 1.
    const size_t Slots = size_t(LineWidth) + 2;
    FStorage = GuardAllocation([&] { return std::make_unique<int32_t[]>(Slots * 3); });
    for (int c = 0; c < 3; ++c)
        State.NextRow[c] = FStorage.get() + size_t(c) * Slots;
}

TFloydSteinbergDitherer::~TFloydSteinbergDitherer() = default;

// Out is seeded from the caller's outputs, so they pass through unchanged if the lookup does not
// write them.
uint8_t TFloydSteinbergDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue,
                                             uint8_t& OutRed, uint8_t& OutGreen, uint8_t& OutBlue) {
    uint8_t Out[3] = {OutRed, OutGreen, OutBlue};
    uint8_t Index = FloydSteinbergStep(State, Direction, *Lookup, Red, Green, Blue, Out);
    AdvanceColumn();
    OutRed = Out[0];
    OutGreen = Out[1];
    OutBlue = Out[2];
    return Index;
}

// The last pixel's pending sum goes into the slot after it.
void TFloydSteinbergDitherer::AdvanceRow() {
    // Has to run while Position still points just past the last dithered pixel. Clearing the carry
    // keeps one row's end from leaking into the start of the next.
    for (int c = 0; c < 3; ++c) {
        State.NextRow[c][State.Position] = State.BelowPreviousSum[c];
        State.Carry[c] = State.BelowSum[c] = State.BelowPreviousSum[c] = 0;
    }
    TDitherEngine::AdvanceRow();
    // Set after the base call because it depends on the reversed direction.
    State.Position = Direction > 0 ? 0 : LineWidth + 1;
}

void TFloydSteinbergDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip,
                                        uint8_t* Indices) {
    // Running sums and position are worked on locally, while the next-row slots are written
    // through the shared pointers.
    TFloydSteinbergState S = State;
    const int D = Direction;
    WithLookup(*Lookup, [&](const auto& Match) {
        VisitRow(*this, Colors, Skip, Indices, [&](int Red, int Green, int Blue) {
            uint8_t Out[3] = {uint8_t(Red), uint8_t(Green), uint8_t(Blue)};
            return FloydSteinbergStep(S, D, Match, Red, Green, Blue, Out);
        });
    });
    // Unlike the buffered engines, the whole state goes back, since AdvanceRow still has to store
    // the pending sums.
    State = S;
}

// ---------------------------------------------------------------------------------------------
// T5by3Ditherer and its kernels

T5by3Ditherer::T5by3Ditherer(int Width, const TColorLookup* ALookup)
    : TDitherEngine(Width, ALookup) {
    // A margin of 2 matches the kernels' sideways reach; a derived kernel reaching further would
    // write outside its buffer.
    FStorage = AllocateErrorRows(Errors, LineWidth, 2);
}

T5by3Ditherer::~T5by3Ditherer() = default;

// Serves all derived engines through the run-time Divisor and the virtual SpreadError, whereas
// their DitherRow has the kernel compiled in. Both must name the same kernel, or the two ways of
// driving an engine would disagree.
uint8_t T5by3Ditherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                   uint8_t& OutGreen, uint8_t& OutBlue) {
    uint8_t Out[3] = {OutRed, OutGreen, OutBlue};
    uint8_t Index = BufferedStep(Errors, Direction, Divisor, *Lookup, Red, Green, Blue, Out,
                                 [&](int c, int32_t Error) {
                                     const int32_t P = Errors.Position;
                                     SpreadError(Errors.Buffer[0][c] + P, Errors.Buffer[1][c] + P,
                                                 Errors.Buffer[2][c] + P, Error);
                                 });
    AdvanceColumn();
    OutRed = Out[0];
    OutGreen = Out[1];
    OutBlue = Out[2];
    return Index;
}

void T5by3Ditherer::AdvanceRow() {
    TDitherEngine::AdvanceRow();
    Direction2 = 2 * Direction;
    // Direction has already been reversed by the base call, so the position lands at the new row's
    // first pixel.
    RotateErrorRows(Errors, LineWidth, 2, Direction);
}

TStuckiDitherer::TStuckiDitherer(int Width, const TColorLookup* ALookup)
    : T5by3Ditherer(Width, ALookup) {
    // Replaces the base default of 1, under which DitherPixel would add the weighted sums
    // unscaled.
    Divisor = TStuckiKernel::Divisor;
}

void TStuckiDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    DitherBufferedRow<TStuckiKernel>(*this, Colors, Skip, Indices);
}

void TStuckiDitherer::SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) {
    // The pointers already stand at the current position, so kernel offsets apply to them
    // directly.
    int32_t* const Rows[] = {Row0, Row1, Row2};
    SpreadKernel<TStuckiKernel>(Rows, Direction, Error);
}

TSierraDitherer::TSierraDitherer(int Width, const TColorLookup* ALookup)
    : T5by3Ditherer(Width, ALookup) {
    // Must agree with the kernel used in SpreadError, whose weights this divisor undoes.
    Divisor = TSierraKernel::Divisor;
}

void TSierraDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    DitherBufferedRow<TSierraKernel>(*this, Colors, Skip, Indices);
}

void TSierraDitherer::SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) {
    int32_t* const Rows[] = {Row0, Row1, Row2};
    SpreadKernel<TSierraKernel>(Rows, Direction, Error);
}

TJaJuNiDitherer::TJaJuNiDitherer(int Width, const TColorLookup* ALookup)
    : T5by3Ditherer(Width, ALookup) {
    // Read by DitherPixel only; DitherRow takes the divisor from the kernel type.
    Divisor = TJaJuNiKernel::Divisor;
}

void TJaJuNiDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    DitherBufferedRow<TJaJuNiKernel>(*this, Colors, Skip, Indices);
}

void TJaJuNiDitherer::SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) {
    int32_t* const Rows[] = {Row0, Row1, Row2};
    SpreadKernel<TJaJuNiKernel>(Rows, Direction, Error);
}

// ---------------------------------------------------------------------------------------------
// TSteveArcheDitherer

TSteveArcheDitherer::TSteveArcheDitherer(int Width, const TColorLookup* ALookup)
    : TDitherEngine(Width, ALookup) {
    // Buffer size and rotation both use the kernel's own margin; the two must stay equal for
    // positions to fit the storage.
    FStorage = AllocateErrorRows(Errors, LineWidth, TSteveArcheKernel::Margin);
}

TSteveArcheDitherer::~TSteveArcheDitherer() = default;

uint8_t TSteveArcheDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                         uint8_t& OutGreen, uint8_t& OutBlue) {
    return DitherBufferedPixel<TSteveArcheKernel>(*this, Red, Green, Blue, OutRed, OutGreen,
                                                  OutBlue);
}

void TSteveArcheDitherer::AdvanceRow() {
    TDitherEngine::AdvanceRow();
    Direction2 = 2 * Direction;
    Direction3 = 3 * Direction;
    // With four rows, the cleared buffer becomes the one three rows below the new current row.
    RotateErrorRows(Errors, LineWidth, TSteveArcheKernel::Margin, Direction);
}

void TSteveArcheDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    DitherBufferedRow<TSteveArcheKernel>(*this, Colors, Skip, Indices);
}

// ---------------------------------------------------------------------------------------------
// TBurkesDitherer

TBurkesDitherer::TBurkesDitherer(int Width, const TColorLookup* ALookup)
    : TDitherEngine(Width, ALookup) {
    FStorage = AllocateErrorRows(Errors, LineWidth, TBurkesKernel::Margin);
}

TBurkesDitherer::~TBurkesDitherer() = default;

uint8_t TBurkesDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                     uint8_t& OutGreen, uint8_t& OutBlue) {
    return DitherBufferedPixel<TBurkesKernel>(*this, Red, Green, Blue, OutRed, OutGreen, OutBlue);
}

void TBurkesDitherer::AdvanceRow() {
    TDitherEngine::AdvanceRow();
    Direction2 = 2 * Direction;
    // With two rows this amounts to a swap: the row below becomes current and the finished one,
    // cleared, takes its place.
    RotateErrorRows(Errors, LineWidth, TBurkesKernel::Margin, Direction);
}

void TBurkesDitherer::DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) {
    DitherBufferedRow<TBurkesKernel>(*this, Colors, Skip, Indices);
}
