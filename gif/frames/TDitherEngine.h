// Dither engines: turn red-green-blue pixels, handed over one at a time in serpentine order,
// into palette indices through a colour lookup, the diffusing ones spreading each pixel's error
// over pixels not yet visited.
//
// Protocol: for each row, start at Column and move by Direction while Column lies within
// 0 to LineWidth - 1; hand each pixel to DitherPixel (which moves the column), or call
// AdvanceColumn to leave it out; then AdvanceRow. DitherRow does a whole row's visit at once.
#pragma once

#include "gif/frames/TColorLookup.h"

#include <cstdint>
#include <memory>

// Error sums of the buffered engines: Rows rows below and including the current one, each a
// buffer per channel (red, green, blue) with margins for the kernel's reach. All buffers move
// together, so one position serves them all.
template <int Rows> struct TErrorRows {
    int32_t* Buffer[Rows][3] = {};
    int32_t Position = 0;
};

class TDitherEngine : public TObject {
public:
    // Lookup is not owned and must outlive the engine.
    TDitherEngine(int Width, const TColorLookup* ALookup);
    TDitherEngine(const TDitherEngine&) = delete;
    TDitherEngine& operator=(const TDitherEngine&) = delete;

    // The palette index for the pixel at Column; the outputs receive the entry's colour.
    virtual uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                                uint8_t& OutGreen, uint8_t& OutBlue);
    // Reverses the direction and puts the column at the start of the next row.
    virtual void AdvanceRow();
    // Visits the rest of the row from Column, exactly as DitherPixel and AdvanceColumn would one
    // pixel at a time, and stores each index at its column. Colors holds 3 bytes per column in
    // the order blue, green, red (a 24-bit row); a column whose bit is set in Skip (a row in the
    // transparency mask layout, most significant bit first; may be null) is left out and keeps
    // its Indices byte. Each pixel's outputs start as copies of its colour, as a caller of
    // DitherPixel hands them over. The row is not ended.
    virtual void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices);

    // Leaves a pixel out: the column moves, the error state stays.
    void AdvanceColumn() { Column += Direction; }

    int32_t Direction = 1;
    int32_t Column = 0;
    const TColorLookup* Lookup; // not owned
    int32_t LineWidth;
};

// Floyd-Steinberg through running sums: one next-row buffer per channel, slot k of a row
// belonging to the k-th pixel handed over (counted from the right in right-to-left rows).
struct TFloydSteinbergState {
    int32_t* NextRow[3] = {};
    int32_t Position = 0;
    int32_t Carry[3] = {};            // error for the next pixel of the row, times 16
    int32_t BelowSum[3] = {};         // pending sum of the slot after the current one
    int32_t BelowPreviousSum[3] = {}; // pending sum of the current slot
};

class TFloydSteinbergDitherer : public TDitherEngine {
public:
    TFloydSteinbergDitherer(int Width, const TColorLookup* ALookup);
    ~TFloydSteinbergDitherer() override;

    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                        uint8_t& OutGreen, uint8_t& OutBlue) override;
    void AdvanceRow() override;
    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;

    TFloydSteinbergState State;

private:
    std::unique_ptr<int32_t[]> FStorage;
};

// The engines whose kernels reach two pixels to each side and two rows down.
class T5by3Ditherer : public TDitherEngine {
public:
    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                        uint8_t& OutGreen, uint8_t& OutBlue) override;
    void AdvanceRow() override;
    // Adds the kernel's share of Error to the three rows of one channel, each pointer at the
    // current position.
    virtual void SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) = 0;

    TErrorRows<3> Errors;
    int32_t Direction2 = 2;
    int32_t Divisor = 1;

protected:
    T5by3Ditherer(int Width, const TColorLookup* ALookup);
    ~T5by3Ditherer() override;

private:
    std::unique_ptr<int32_t[]> FStorage;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    TStuckiDitherer(int Width, const TColorLookup* ALookup);

    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;
    void SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) override;
};

class TSierraDitherer : public T5by3Ditherer {
public:
    TSierraDitherer(int Width, const TColorLookup* ALookup);

    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;
    void SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) override;
};

// Jarvis, Judice and Ninke.
class TJaJuNiDitherer : public T5by3Ditherer {
public:
    TJaJuNiDitherer(int Width, const TColorLookup* ALookup);

    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;
    void SpreadError(int32_t* Row0, int32_t* Row1, int32_t* Row2, int32_t Error) override;
};

// Stevenson and Arce: three pixels to each side, three rows down.
class TSteveArcheDitherer : public TDitherEngine {
public:
    TSteveArcheDitherer(int Width, const TColorLookup* ALookup);
    ~TSteveArcheDitherer() override;

    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                        uint8_t& OutGreen, uint8_t& OutBlue) override;
    void AdvanceRow() override;
    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;

    TErrorRows<4> Errors;
    int32_t Direction2 = 2;
    int32_t Direction3 = 3;

private:
    std::unique_ptr<int32_t[]> FStorage;
};

// Burkes: two pixels to each side, one row down.
class TBurkesDitherer : public TDitherEngine {
public:
    TBurkesDitherer(int Width, const TColorLookup* ALookup);
    ~TBurkesDitherer() override;

    uint8_t DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& OutRed,
                        uint8_t& OutGreen, uint8_t& OutBlue) override;
    void AdvanceRow() override;
    void DitherRow(const uint8_t* Colors, const uint8_t* Skip, uint8_t* Indices) override;

    TErrorRows<2> Errors;
    int32_t Direction2 = 2;

private:
    std::unique_ptr<int32_t[]> FStorage;
};
