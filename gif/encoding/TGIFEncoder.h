// Frame compression: the base both encoders build on (code writing, clear codes, pixel order)
// and the frame's image data routine that picks one of them.
#pragma once

#include "gif/document/GIFAssert.h"
#include "gif/document/GIFSettings.h"
#include "gif/encoding/TGIFStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>

// Base of both encoders; one object writes one frame's image data.
class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;

    // Writes the whole image data block: the minimum code size byte, the codes in sub-blocks
    // and the terminator. The terminator is left out when encoding fails. Pixels from
    // AColorLimit or from 2 to the code size on are refused.
    void EncodeFrame(TStream& ADestination, uint8_t AMinCodeSize, int32_t AFrameWidth,
                     int32_t AFrameHeight, bool AIsInterlaced, const uint8_t* ASourcePixels,
                     int32_t AColorLimit);
    static int16_t LargestCode(int Bits) { return int16_t((1 << Bits) - 1); }

    // Codes are packed least significant bit first, each at the width in force when it is
    // written; the end code also flushes the last partial byte.
    virtual void EmitCode(int Code) {
        // A code of up to 12 bits after fewer than 8 held fits the 32-bit accumulator.
        GIF_ASSERT(CodeWidth <= 12 && Code >= 0 && Code < 1 << CodeWidth);
        GIF_ASSERT(BitsHeld >= 0 && BitsHeld < 8);
        // Worked on in registers: the writer's byte stores could alias every field.
        uint32_t Bits = BitAccumulator | uint32_t(Code) << BitsHeld;
        int32_t Held = BitsHeld + CodeWidth;
        TGIFWriter& Out = *Writer;
        const int32_t Keep = Code == EndCode ? 1 : 8;
        while (Held >= Keep) {
            Out.PutByte(uint8_t(Bits));
            Bits >>= 8;
            Held -= 8;
        }
        BitAccumulator = Bits;
        BitsHeld = std::max(Held, 0);
    }
    // The clear code goes out at the width in force before it.
    virtual void EmitClear();
    virtual void EncodePixels() = 0;

protected:
    // Repositions PixelPos where an interlaced row ends; false once the frame is exhausted.
    bool NextPixel();
    // Hands every pixel after the one just read to Visit, in frame order, as spans of
    // consecutive pixels: the rest of the frame, or of a row when interlaced. NextPixel runs
    // only where a row ends.
    template <class F> void ScanSpans(F&& Visit) {
        for (;;) {
            const uint8_t* RowEnd = PixelPos + (PixelsLeft - 1);
            GIF_ASSERT(PixelPos <= RowEnd &&
                       RowEnd <= SourcePixels + int64_t(FrameWidth) * FrameHeight);
            Visit(PixelPos, RowEnd);
            PixelPos = RowEnd;
            PixelsLeft = 1;
            if (!NextPixel()) return;
            ++PixelPos;
            Visit(PixelPos - 1, PixelPos);
        }
    }
    template <class F> void ScanPixels(F&& Visit) {
        ScanSpans([&](const uint8_t* From, const uint8_t* To) {
            for (const uint8_t* P = From; P != To; ++P)
                Visit(*P);
        });
    }
    // Reads the pixel at PixelPos and moves past it.
    uint8_t TakePixel() {
        uint8_t Pixel = *PixelPos++;
        if (Pixel >= ColorLimit) RaiseGIFError(gifmsg::ColorNotInTable);
        return Pixel;
    }

    int32_t ColorLimit = 0;
    uint8_t MinCodeSize = 2;
    TStream* Destination = nullptr; // borrowed
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    bool IsInterlaced = false;
    const uint8_t* SourcePixels = nullptr; // borrowed
    std::unique_ptr<TGIFWriter> Writer;
    uint32_t BitAccumulator = 0;
    int32_t BitsHeld = 0;
    bool ClearPending = false;
    int32_t CodeWidth = 0;
    int32_t StartCodeWidth = 0;
    int16_t WidthLimit = 0;
    int16_t ResetCode = 0;
    int16_t EndCode = 0;
    int16_t FirstFreeCode = 0;
    const uint8_t* PixelPos = nullptr;
    // 64 bits: a frame of 65535 x 65535 pixels holds more than a signed 32-bit count.
    int64_t PixelsLeft = 0;
    int32_t CurrentRow = 0;
    int32_t InterlacePass = 0;
};

// The encoder that writes image data by Method; Lookahead picks, for LZW, the encoder that
// chooses its strings a step ahead.
std::unique_ptr<TGIFEncoder> CreateEncoder(TEncodingMethod Method, bool Lookahead = false);
