// The LZW decoder's steps as plainly stated, the oracle the fast decoder is checked against
// (by the decoder tests and by decode_fuzzer), and the fast decoder driven the same way.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

struct DecodeOutcome {
    Bytes Pixels;
    std::vector<std::string> Issues;
    int64_t Unread = 0; // bytes of the input behind the stream position afterwards
    std::string Error;  // the message of a GIFException raised; the rest is then unset
};

// GIF interlacing stated plainly: a running row whose step halves from the third pass on.
std::vector<int> ReferenceRowOrder(int Height);

// Decodes Data as the image data of a Width x Height frame through the component
// (TGIFSubImage::DecodeFrameData); Transparent >= 0 gives the frame a graphic control
// extension with that transparent index. Exceptions pass through.
DecodeOutcome DecodeFrame(const Bytes& Data, int Width, int Height, bool Interlaced = false,
                          int Transparent = -1);

// Either decoder on the same frame, with a raised GIFException's message in Error.
DecodeOutcome ComponentOutcome(const Bytes& Data, int Width, int Height, bool Interlaced,
                               int Transparent);
DecodeOutcome ReferenceOutcome(const Bytes& Data, int Width, int Height, bool Interlaced,
                               int Transparent);

// The decoder's steps with a 258-byte sub-block buffer that keeps the last two bytes of the
// previous block: the oracle for damaged data. It reads its input byte by byte and so stands
// where the decoder must leave the stream. Where a sub-block of one byte falls under a code
// wider than 8 bits, the fast decoder reads on into the next block instead: only sub-blocks of
// at least two bytes (or a last one the data cuts short) are compared.
class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const Bytes& AInput) : Input(AInput) {}

    DecodeOutcome Decode(int Width, int Height, bool Interlaced, uint8_t Fill);

    int64_t Position = 0;

private:
    struct Stop {};

    bool ReadByte(uint8_t& Value);
    int FetchCode(int Width);
    void Push(int Value);
    int ExpandCode();
    int NextIndex() { return StackPointer > 0 ? OutputStack[--StackPointer] : ExpandCode(); }

    const Bytes& Input;
    std::vector<std::string> Issues;
    uint8_t MinCodeSize = 0;
    int CodeWidth = 0, ResetCode = 0, EndCode = 0, NextFreeCode = 0, GrowThreshold = 0;
    int PrefixTable[4096] = {}, SuffixTable[4096] = {}, OutputStack[8192] = {};
    int StackPointer = 0, FirstValue = 0, PreviousCode = 0;
    uint8_t CodeBuffer[258] = {};
    int BufferBytes = 2, BitPosition = 0, BitLimit = 0;
    bool Exhausted = false, TerminatorSeen = false, StartPending = true;
};
