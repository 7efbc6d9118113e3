// Helpers of the encoder tests: a textbook decoder that shows the codes of image data with the
// widths a standard decoder reads them at, giflib as an independent reader, and test images.
#pragma once

#include "tests/support/GIFBuilder.h"

#include <memory>
#include <string>
#include <vector>

// One code as a standard decoder meets it; NextFree is the decoder's next table entry then.
struct TCodeRead {
    int Code;
    int Width;
    int NextFree;
};

struct TCodeStream {
    int MinCodeSize = 0;
    std::vector<int> BlockSizes;  // the sub-block lengths, terminator excluded
    bool Terminated = false;      // the chain ends with a zero block at the end of the data
    std::vector<TCodeRead> Codes; // up to and including the end code
    Bytes Pixels;                 // in stream order
    std::string Fault;            // empty when every code was valid and the end code came
};

// Image data as the encoders write it: minimum code size byte, sub-blocks, terminator.
TCodeStream ReadCodeStream(const Bytes& ImageData);

// Codes (with widths) of a code stream, for comparing with hand-derived lists.
std::vector<std::pair<int, int>> CodesWithWidths(const TCodeStream& Stream);

struct TGiflibFrame {
    int Left, Top, Width, Height;
    bool Interlace;
    Bytes Pixels; // rows top to bottom
};

// Reads a whole GIF with giflib's DGifSlurp; false with the reason in Error when it fails.
bool DecodeWithGiflib(const Bytes& File, std::vector<TGiflibFrame>& Frames, std::string& Error);

// A frame of a test image; LocalColors 0 uses the global table.
struct TFrameLayout {
    int Left, Top, Width, Height;
    bool Interlaced;
    int LocalColors;
    Bytes Pixels;
};

std::unique_ptr<TGIFImage> MakeImage(int ScreenWidth, int ScreenHeight, int GlobalColors,
                                     const std::vector<TFrameLayout>& Frames);

// Count pixels drawn from the first Colors values, reproducibly from Seed.
Bytes RandomPixels(size_t Count, int Colors, unsigned Seed);

// Encodes one frame with the given encoder straight into image data bytes.
template <class TEncoder>
Bytes EncodeWith(uint8_t MinCodeSize, int Width, int Height, const Bytes& Pixels,
                 bool Interlaced = false, int ColorLimit = 256) {
    TMemoryStream Stream;
    TEncoder Encoder;
    Encoder.EncodeFrame(Stream, MinCodeSize, Width, Height, Interlaced,
                        Pixels.empty() ? nullptr : Pixels.data(), ColorLimit);
    return Stream.Bytes();
}

Bytes SaveImage(TGIFImage& Image, TEncodingMethod Method);

// The run-length encoder reading every frame run by run in row order: the reference for its
// fast path, which must write the same bytes.
class TRunByRunRLEEncoder final : public TRLEEncoder {
public:
    TRunByRunRLEEncoder() : TRLEEncoder(true) {}
};

// The LZW encoder written plainly, as the reference for the fast one: a pixel at a time through
// the base's code writer and the string dictionary's Find and Add. The width grows after a code
// written while the next free code is beyond it; the table starts afresh where code 4095 would
// be assigned or the new string's probe cycle is full.
class TPlainLZWEncoder final : public TGIFEncoder {
public:
    void EmitCode(int Code) override;
    void EmitClear() override;
    void EncodePixels() override;

private:
    THashTable Dictionary;
    int NextCode = 0;
};
