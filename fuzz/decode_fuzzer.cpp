// Decodes frames made from arbitrary bytes with the fast LZW decoder and with the reference
// decoder of the decoder tests: both must give the same pixels, warnings and stream position,
// or raise the same error.
//
// Input: width (2 bytes), height (2 bytes), flags, transparent index, minimum code size (as
// the stream holds it), sub-block size, two bit positions to flip, where to cut the data, then
// the payload. Flags: bit 0 interlaced, bit 1 transparent, bits 2-3 what the payload is (codes,
// pixels, pixels kept with a full table, the sub-blocks themselves), bit 4 no terminator, bit 5
// cut, bit 6 a block behind the terminator, bit 7 flip the two bits.
#include "tests/support/ReferenceDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t HeaderBytes = 14;
// Enough for the decoder's batched codes, which start this far from a frame's end.
constexpr int MaxPixels = 1 << 15;

enum TPayload { plCodes, plPixels, plPixelsFullTable, plSubBlocks };

struct TFrameInput {
    int Width, Height;
    bool Interlaced;
    int Transparent;
    uint8_t MinCodeSize;
    size_t BlockSize;
    TPayload Payload;
    bool Terminator, Cut, Trailing, Flip;
    uint32_t Flips[2];
    uint32_t CutAt;
};

uint32_t Get16(const uint8_t* P) {
    return uint32_t(P[0] | P[1] << 8);
}

TFrameInput ReadHeader(const uint8_t* Data) {
    TFrameInput In;
    In.Width = int(Get16(Data) & 0x1FF);
    In.Height = int(Get16(Data + 2) & 0x1FF);
    if (In.Width > 0) In.Height = std::min(In.Height, MaxPixels / In.Width);
    const uint8_t Flags = Data[4];
    In.Interlaced = Flags & 1;
    In.Transparent = Flags & 2 ? Data[5] : -1;
    In.Payload = TPayload((Flags >> 2) & 3);
    In.Terminator = !(Flags & 0x10);
    In.Cut = Flags & 0x20;
    In.Trailing = Flags & 0x40;
    In.Flip = Flags & 0x80;
    In.MinCodeSize = Data[6];
    In.BlockSize = 2 + Data[7] % 254;
    In.Flips[0] = Get16(Data + 8);
    In.Flips[1] = Get16(Data + 10);
    In.CutAt = Get16(Data + 12);
    return In;
}

// Pairs of a value and a run length, so that long strings and full tables come about.
Bytes Pixels(const uint8_t* Data, size_t Size, uint8_t MinCodeSize) {
    const int Colors = 1 << std::clamp<int>(MinCodeSize, 1, 8);
    const size_t Limit = MaxPixels + 4096;
    Bytes Out;
    for (size_t i = 0; i + 1 < Size && Out.size() < Limit; i += 2) {
        const size_t Run = Data[i + 1] < 160 ? 1 : size_t(Data[i + 1] - 158) * (Data[i + 1] - 158);
        Out.insert(Out.end(), std::min(Run, Limit - Out.size()), uint8_t(Data[i] % Colors));
    }
    return Out;
}

// Sub-blocks of BlockSize bytes; none of one byte, which the two decoders read differently
// under a wide code.
Bytes SubBlocks(Bytes Payload, size_t BlockSize) {
    if (Payload.size() == 1) Payload.push_back(0);
    Bytes Out;
    for (size_t At = 0; At < Payload.size();) {
        const size_t Left = Payload.size() - At;
        size_t Block = std::min(Left, BlockSize);
        if (Left - Block == 1) Block = Left > 255 ? Block - 1 : Left;
        Out.push_back(uint8_t(Block));
        Out.insert(Out.end(), Payload.begin() + long(At), Payload.begin() + long(At + Block));
        At += Block;
    }
    return Out;
}

// Sub-blocks as the input has them, one-byte blocks made two bytes long.
Bytes OwnSubBlocks(const uint8_t* Data, size_t Size) {
    Bytes Out(Data, Data + Size);
    for (size_t At = 0; At < Out.size(); At += size_t(Out[At]) + 1)
        if (Out[At] == 1) Out[At] = 2;
    return Out;
}

Bytes ImageData(const TFrameInput& In, const uint8_t* Data, size_t Size) {
    Bytes Blocks;
    if (In.Payload == plSubBlocks) {
        Blocks = OwnSubBlocks(Data, Size);
    } else {
        Bytes Payload;
        if (In.Payload == plCodes)
            Payload.assign(Data, Data + Size);
        else
            Payload = ReferenceLZW(uint8_t(std::clamp<int>(In.MinCodeSize, 1, 8)),
                                   Pixels(Data, Size, In.MinCodeSize), In.Payload == plPixels);
        if (In.Flip && !Payload.empty())
            for (uint32_t Bit : In.Flips)
                Payload[(Bit >> 3) % Payload.size()] ^= uint8_t(1 << (Bit & 7));
        Blocks = SubBlocks(Payload, In.BlockSize);
        if (In.Terminator) Blocks.push_back(0);
        if (In.Trailing) Blocks.insert(Blocks.end(), {2, 0x55, 0xAA, 0});
    }
    Bytes Stream{In.MinCodeSize};
    Stream.insert(Stream.end(), Blocks.begin(), Blocks.end());
    if (In.Cut) Stream.resize(In.CutAt % (Stream.size() + 1));
    Stream.push_back(0x3B);
    return Stream;
}

void Expect(bool Same, const char* What, const DecodeOutcome& Fast,
            const DecodeOutcome& Reference) {
    if (Same) return;
    std::fprintf(stderr, "the fast decoder and the reference disagree: %s\n", What);
    for (const auto& [Name, Outcome] : {std::pair{"fast", &Fast}, {"reference", &Reference}}) {
        std::fprintf(stderr, "%s: error \"%s\", %zu warnings, %lld bytes unread\n", Name,
                     Outcome->Error.c_str(), Outcome->Issues.size(),
                     static_cast<long long>(Outcome->Unread));
        for (const std::string& Issue : Outcome->Issues)
            std::fprintf(stderr, "  %s\n", Issue.c_str());
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < HeaderBytes) return 0;
    const TFrameInput In = ReadHeader(Data);
    const Bytes Stream = ImageData(In, Data + HeaderBytes, Size - HeaderBytes);
    const DecodeOutcome Reference =
        ReferenceOutcome(Stream, In.Width, In.Height, In.Interlaced, In.Transparent);
    const DecodeOutcome Fast =
        ComponentOutcome(Stream, In.Width, In.Height, In.Interlaced, In.Transparent);
    Expect(Fast.Error == Reference.Error, "error", Fast, Reference);
    if (!Reference.Error.empty()) return 0;
    Expect(Fast.Pixels == Reference.Pixels, "pixels", Fast, Reference);
    Expect(Fast.Issues == Reference.Issues, "warnings", Fast, Reference);
    Expect(Fast.Unread == Reference.Unread, "stream position", Fast, Reference);
    return 0;
}
