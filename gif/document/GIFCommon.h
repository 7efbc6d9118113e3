// Shared services of the component: its exception, issue reports, stream primitives and
// small arithmetic helpers.
#pragma once

#include "gif/document/GIFMessages.h"
#include "platform/Bitmaps.h"
#include "platform/ByteOrder.h" // the little-endian file fields
#include "platform/Classes.h"
#include "platform/Graphics.h"

#include <cstdint>
#include <functional>
#include <string>

class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

[[noreturn]] void RaiseGIFError(const std::string& Message);

// Only ilWarning is ever reported.
enum TIssueLevel : uint8_t { ilInformation = 0, ilWarning = 1 };

// Ordered: an image needs the largest version any of its frames needs.
enum TFormatVersion : uint8_t { fvUnknown = 0, fv87a = 1, fv89a = 2 };

using TIssueEvent =
    std::function<void(TObject* Sender, TIssueLevel Level, const std::string& Message)>;

// Stream primitives.
void ReadExact(TStream& Stream, void* Buffer, int64_t Count); // "Premature end of data"
uint8_t ReadByte(TStream& Stream);                            // 0 when no byte is left
void WriteByte(TStream& Stream, uint8_t Value);
void WriteTextSubBlocks(TStream& Stream, const TStringList& Lines);
void ReadTextSubBlocks(TStream& Stream, TStringList& Lines);

// 0 for no colours, else the smallest n >= 1 with 2^n >= Count.
int BitsForColors(int Count);
// The bits that hold every one of Count pixel indices: BitsForColors of the largest plus one.
int BitsForPixels(const uint8_t* Pixels, size_t Count);
// Bytes of one pixel row rounded up to a multiple of Alignment bits (a power of two).
int AlignedRowBytes(int Width, int BitsPerPixel, int Alignment);

[[noreturn]] void RaiseOutOfResources();
// Answers a non-empty graphics result; an empty one raises EOutOfResources.
template <class T> T CheckGDIResult(T Value) {
    if (!Value) RaiseOutOfResources();
    return Value;
}

// Rendering and import read and set a bitmap's pixel format only through these.
inline TPixelFormat GetPixelFormat(TBitmap* Bitmap) {
    return Bitmap->PixelFormat();
}
inline void SetPixelFormat(TBitmap* Bitmap, TPixelFormat Value) {
    Bitmap->SetPixelFormat(Value);
}

// Progress reports carry no rectangle.
inline constexpr TRect NoProgressRect{0, 0, 0, 0};
