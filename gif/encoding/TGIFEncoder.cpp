#include "gif/encoding/TGIFEncoder.h"

#include "gif/document/TGIFImage.h"
#include "gif/encoding/TLZWEncoder.h"
#include "gif/encoding/TLZWLookaheadEncoder.h"
#include "gif/encoding/TRLEEncoder.h"
#include "gif/frames/Interlace.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// ---------------------------------------------------------------------------------------------
// TGIFEncoder

void TGIFEncoder::EncodeFrame(TStream& ADestination, uint8_t AMinCodeSize, int32_t AFrameWidth,
                              int32_t AFrameHeight, bool AIsInterlaced,
                              const uint8_t* ASourcePixels, int32_t AColorLimit) {
    Destination = &ADestination;
    // GIF needs 2 bits even for two colours; pixels are bytes, so 8 always suffices.
    MinCodeSize = std::clamp<uint8_t>(AMinCodeSize, 2, 8);
    FrameWidth = AFrameWidth;
    FrameHeight = AFrameHeight;
    IsInterlaced = AIsInterlaced;
    SourcePixels = ASourcePixels;
    // A pixel at the clear code or beyond cannot stand for itself, whatever the caller allows.
    ColorLimit = std::min(AColorLimit, int32_t(1) << MinCodeSize);
    StartCodeWidth = MinCodeSize + 1;
    Destination->WriteBuffer(&MinCodeSize, 1);

    CodeWidth = StartCodeWidth;
    WidthLimit = LargestCode(CodeWidth);
    ResetCode = int16_t(1 << MinCodeSize);
    EndCode = int16_t(ResetCode + 1);
    FirstFreeCode = int16_t(ResetCode + 2);
    BitAccumulator = 0;
    BitsHeld = 0;
    PixelsLeft = IsInterlaced ? FrameWidth : int64_t(FrameWidth) * FrameHeight;
    CurrentRow = 0;
    InterlacePass = 0;

    Writer = std::make_unique<TGIFWriter>(*Destination);
    try {
        if (SourcePixels != nullptr && FrameHeight > 0 && FrameWidth > 0) EncodePixels();
        EmitCode(EndCode);
    } catch (...) {
        Writer.reset(); // still emits the codes written so far
        throw;
    }
    // Flushed here rather than on release, so that a failing target is heard of.
    Writer->FlushSubBlock();
    Writer.reset();
    const uint8_t Terminator = 0;
    Destination->WriteBuffer(&Terminator, 1);
}

void TGIFEncoder::EmitClear() {
    ClearPending = true;
    EmitCode(ResetCode);
}

bool TGIFEncoder::NextPixel() {
    if (--PixelsLeft > 0) return true;
    if (!IsInterlaced) return false;
    PixelsLeft = FrameWidth;
    CurrentRow += InterlacePasses[InterlacePass].Step;
    while (CurrentRow >= FrameHeight) {
        if (++InterlacePass == int(std::size(InterlacePasses))) return false;
        CurrentRow = InterlacePasses[InterlacePass].StartRow;
    }
    PixelPos = SourcePixels + int64_t(CurrentRow) * FrameWidth;
    return true;
}

std::unique_ptr<TGIFEncoder> CreateEncoder(TEncodingMethod Method, bool Lookahead) {
    if (Method == emRunLength) return std::make_unique<TRLEEncoder>();
    if (Lookahead) return std::make_unique<TLZWLookaheadEncoder>();
    return std::make_unique<TLZWEncoder>();
}

// ---------------------------------------------------------------------------------------------
// The frame's image data

void TGIFSubImage::WriteImageData(TStream& Stream) {
    // A frame on the global table may use every index the image's deepest table allows.
    int Depth;
    int32_t ColorLimit;
    if (ColorTable->EntryCount > 0) {
        Depth = ColorTable->ColorDepth();
        ColorLimit = ColorTable->EntryCount;
    } else {
        Depth = OwnerImage != nullptr ? OwnerImage->ColorDepth() : 0;
        ColorLimit = 1 << Depth;
    }
    // Bounds written straight into the descriptor can disagree with the buffer; never read
    // beyond it.
    if (PixelData != nullptr && PixelDataSize < int64_t(Width()) * Height())
        RaiseGIFError(gifmsg::InvalidImageDimensions);
    if (NarrowCodes && PixelData != nullptr && PixelDataSize > 0)
        Depth = std::min(Depth, BitsForPixels(PixelData.get(), size_t(PixelDataSize)));

    TEncodingMethod Method =
        OwnerImage != nullptr ? OwnerImage->EncodingMethod : DefaultEncodingMethod;
    if (std::unique_ptr<TKeptCodes> Kept = std::move(KeptCodes);
        Kept != nullptr && LookaheadCodes && Method == emLZW && Kept->Width == Width() &&
        Kept->Height == Height() && Kept->Interlaced == IsInterlaced() && Kept->Depth == Depth &&
        Kept->ColorLimit == ColorLimit && PixelData != nullptr &&
        Kept->Pixels.size() == size_t(PixelDataSize) &&
        std::memcmp(Kept->Pixels.data(), PixelData.get(), Kept->Pixels.size()) == 0) {
        Stream.WriteBuffer(Kept->Bytes.data(), int64_t(Kept->Bytes.size()));
        return;
    }
    // Into memory, room for what the frame's codes can take (at most 12 bits a pixel, with
    // clear codes and block lengths) is made at once: growing step by step, the stream would
    // copy what it holds and touch fresh pages several times over.
    if (auto* Memory = dynamic_cast<TMemoryStream*>(&Stream); Memory != nullptr && PixelData) {
        const int64_t Pixels = PixelDataSize;
        try {
            Memory->Reserve(Memory->Position() + Pixels + Pixels / 2 + Pixels / 64 + 1024);
        } catch (const EOutOfMemory&) {
            // Only a hint: the stream grows as it is written.
        }
    }
    CreateEncoder(Method, LookaheadCodes)
        ->EncodeFrame(Stream, uint8_t(Depth), Width(), Height(), IsInterlaced(), PixelData.get(),
                      ColorLimit);
}
