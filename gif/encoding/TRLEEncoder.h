// The run-length encoder: LZW-compatible image data made of runs of equal pixels, without a
// string dictionary.
#pragma once

#include "gif/encoding/TCodePacker.h"
#include "gif/encoding/TGIFEncoder.h"

#include <cstdint>

// After a clear code, a decoder fills each new entry with the previous code's string plus the
// first pixel of the current one. Sending pixel P and then each time the code the decoder is
// about to assign makes those entries runs of P of length 2, 3, 4, ...: k codes cover
// k(k+1)/2 pixels. The encoder models which runs the decoder's table holds and writes each
// run the cheapest way: single pixels, codes of that table, or a fresh clear and sequence.
class TRLEEncoder : public TGIFEncoder {
public:
    // ARunByRun: every frame is read run by run in row order and every code written one by
    // one, the plain way the fast paths are checked against; the bytes are the same.
    explicit TRLEEncoder(bool ARunByRun = false) : RunByRun(ARunByRun) {}

    // Codes go through a packer of its own, which its fast path shares; the bytes are the
    // same as the base's.
    void EmitCode(int Code) final;
    void EmitClear() final;
    void EncodePixels() final;

private:
    void PutCode(int Code);
    // The code of a run of Length pixels of the table's pixel, 2 <= Length <= LongestRun.
    int RunCode(int64_t Length) const {
        // Length 1 only where RunCodeOrPixel discards it; no code beyond the table's 4095.
        GIF_ASSERT(Length >= 1 && FirstFreeCode + Length - 2 <= 4095);
        return FirstFreeCode + int(Length) - 2;
    }
    // The last of the Codes codes of a run of Length written from a fresh table: an existing
    // run for what the runs of 1 to Codes - 1 leave.
    int LastRunCode(int64_t Length, int32_t Codes, int32_t Pixel) const {
        return RunCodeOrPixel(Length - int64_t(Codes - 1) * Codes / 2, Pixel);
    }
    // The code of a run of Length pixels of Pixel, the table's pixel unless Length is 1. A
    // select rather than a branch: where runs are short, either comes as often.
    int RunCodeOrPixel(int64_t Length, int32_t Pixel) const {
        const int Run = RunCode(Length);
        return Length == 1 ? Pixel : Run;
    }
    void EmitData(int Code);
    static int64_t IntSqrt(int64_t X);
    // Data codes a run needs when written from a fresh clear, at most Limit per clear.
    static int64_t CodesForRun(int64_t Length, int64_t Limit);
    void SuspendRegularClear() { ClearAt = CodeBudget; }
    void RestoreRegularClear();
    void EmitRun(int64_t Length);
    void EmitRunAfterClear(int64_t Length);
    void EmitWholeTables(int64_t& Length);
    void EmitRunFromTable(int64_t Length);
    void EmitRunPlainOrRestart(int64_t Length);
    // Run by run in row order, or in place over the whole buffer: interlaced rows are first
    // copied into the order they are written in.
    void EncodeRunsInRowOrder();
    void EncodeRunsInPlace(int64_t From);
    void EncodeSmallCodeRuns();
    template <int Colors> void EncodeSmallCodeRunsOf();
    // Between runs at code sizes 2 and 3 the encoder's state is the codes since the last clear
    // code, the longest run the table holds and its pixel: a state's number, and back.
    int32_t SmallCodeState() const;
    void SetSmallCodeState(int32_t State);
    uint32_t WriteSmallCodeRun(uint32_t Before, int64_t Start, int64_t End);
    struct TSmallRun {
        uint64_t Bits;
        int32_t Held, Count;
        uint32_t State;
    };
    TSmallRun WriteSmallCodeRun(uint32_t Before, int64_t Start, int64_t End, uint64_t Bits,
                                int32_t Held, int32_t Count);
    int64_t FindSpecialRun(int64_t From, int64_t Stop) const;
    bool PackPlainBlocks(int64_t& At, int64_t& Quick, int64_t& Taken);
    template <int Width> bool PackPlainBlocksOf(int64_t& At, int64_t& Quick, int64_t& Taken);
    template <class F, class G>
    int32_t PutRunAfterClear(int64_t Length, int32_t Pixel, F&& Put, G&& PutRamp) const;
    void EmitRamp(int From, int To);

    int32_t CodeBudget = 0;     // data codes allowed between two clear codes
    int32_t FirstWidthStep = 0; // data codes after a clear at which the width first grows
    int32_t RegularClearAt = 0;
    int32_t RunPixel = -1;
    // While LongestRun >= 2, code FirstFreeCode + k - 2 is a run of k pixels of
    // LongestRunPixel for every k from 2 to LongestRun.
    int32_t LongestRun = 0;
    int32_t LongestRunPixel = 0;
    int32_t CodesSinceClear = 0;
    int32_t ClearAt = 0;
    int32_t NextWidthAt = 0;
    TCodePacker Packer;
    bool RunByRun;
};
