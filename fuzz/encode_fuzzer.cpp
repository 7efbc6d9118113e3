// Encodes frames made from arbitrary bytes with both encoders' fast paths and their plain
// counterparts: the LZW encoder against the plain reference, the run-length encoder in place
// against row by row. Each pair must write the same bytes, or refuse at the same point. The
// encoder that looks a string ahead must be read back as the pixels.
#include "gif/encoding/TLZWLookaheadEncoder.h"
#include "tests/encoding/EncodingSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t MaxPixels = 1 << 16;

struct TOutcome {
    Bytes Data;
    bool Refused = false;
    bool operator==(const TOutcome&) const = default;
};

template <class TEncoder>
TOutcome Encode(uint8_t MinCodeSize, int Width, int Height, bool Interlaced, const Bytes& Pixels,
                int32_t ColorLimit) {
    TOutcome Result;
    TMemoryStream Stream;
    TEncoder Encoder;
    try {
        Encoder.EncodeFrame(Stream, MinCodeSize, Width, Height, Interlaced, Pixels.data(),
                            ColorLimit);
    } catch (const GIFException&) {
        Result.Refused = true;
    }
    Result.Data = Stream.Bytes();
    return Result;
}

void Expect(bool Same, const char* What) {
    if (Same) return;
    std::fprintf(stderr, "%s: the fast path wrote other bytes\n", What);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4) return 0;
    const auto MinCodeSize = uint8_t(2 + Data[0] % 7);
    // Now and then one colour beyond the table, so that refusals are compared too.
    const int32_t ColorLimit = 1 + Data[1] % (1 << MinCodeSize);
    const int Colors = ColorLimit + (Data[2] % 16 == 0 ? 1 : 0);
    // Pairs of a pixel and a run length, so that runs of every length show.
    Bytes Pixels;
    for (size_t i = 4; i + 1 < Size && Pixels.size() < MaxPixels; i += 2) {
        const size_t Run = Data[i + 1] < 160 ? 1 : size_t(Data[i + 1] - 158) * (Data[i + 1] - 158);
        Pixels.insert(Pixels.end(), std::min(Run, MaxPixels - Pixels.size()),
                      uint8_t(Data[i] % Colors));
    }
    if (Pixels.empty()) return 0;
    const int Width = 1 + Data[3] % 64;
    const int Height = int(Pixels.size()) / Width;
    if (Height == 0) return 0;
    Pixels.resize(size_t(Width) * Height);
    const int All = int(Pixels.size());

    for (bool Interlaced : {false, true})
        Expect(Encode<TLZWEncoder>(MinCodeSize, Width, Height, Interlaced, Pixels, ColorLimit) ==
                   Encode<TPlainLZWEncoder>(MinCodeSize, Width, Height, Interlaced, Pixels,
                                            ColorLimit),
               "LZW");
    // The fast path against run by run in row order, on the frame as rows, interlaced or not,
    // and as one row. A refused frame is thrown away, and what was written before the refusal
    // depends on how far ahead each checked its pixels: only the refusal itself must be the same.
    auto CompareRunLength = [&](int W, int H, bool Interlaced) {
        TOutcome Fast = Encode<TRLEEncoder>(MinCodeSize, W, H, Interlaced, Pixels, ColorLimit);
        TOutcome Plain =
            Encode<TRunByRunRLEEncoder>(MinCodeSize, W, H, Interlaced, Pixels, ColorLimit);
        if (Fast.Refused && Plain.Refused) Fast.Data = Plain.Data = {};
        Expect(Fast == Plain, "run-length");
    };
    CompareRunLength(Width, Height, false);
    CompareRunLength(Width, Height, true);
    CompareRunLength(All, 1, false);
    // The encoder that looks a string ahead writes other codes: a standard decoder must read
    // them back as the pixels, in the order written (one row here, so no interlacing).
    const TOutcome Ahead =
        Encode<TLZWLookaheadEncoder>(MinCodeSize, All, 1, false, Pixels, ColorLimit);
    if (!Ahead.Refused) {
        const TCodeStream Read = ReadCodeStream(Ahead.Data);
        if (!Read.Fault.empty() || Read.Pixels != Pixels) {
            std::fprintf(stderr, "lookahead LZW: not read back (%s)\n", Read.Fault.c_str());
            std::abort();
        }
    }
    return 0;
}
