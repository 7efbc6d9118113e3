// Imports arbitrary bytes the ways pictures come into an image from outside: an icon file, a
// bitmap handed over by the clipboard (CF_BITMAP), a PNG read by the tool's reader, and a
// true-colour picture reduced and dithered with settings taken from the input. The first byte
// picks the way (low two bits) and, for the first three, the reduction and dither settings.
// Stated errors are fine; a picture that was imported must save and load again with the same
// frame size and pixels.
#include "gif/GIFImage.h"
#include "gif/reduction/ReduceToPalette.h"
#include "platform/Bitmaps.h"
#include "platform/Classes.h"
#include "platform/Clipboard.h"
#include "platform/Icons.h"
#include "tools/gifimage/Png.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reduction and dithering cost per pixel; this keeps a run within milliseconds.
constexpr int MaxTrueColorExtent = 64;
constexpr int64_t MaxPngPixels = 1 << 16;

void Expect(bool Holds, const char* What) {
    if (Holds) return;
    std::fprintf(stderr, "import: %s\n", What);
    std::abort();
}

// Bad input is refused with a stated error; an index or row out of range is the code's own
// fault, whatever path raised it.
void ExpectRefusal(const Exception& E) {
    if (dynamic_cast<const EListError*>(&E) == nullptr && E.Message() != SScanLine) return;
    std::fprintf(stderr, "import: an internal error: %s\n", E.what());
    std::abort();
}

void Configure(TGIFImage& Image, uint8_t Choice) {
    Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    Image.ReductionMethod = TReductionMethod(Choice % 11);
    Image.DitherKind = TDitherKind(Choice / 11 % 7);
}

// What an import made can be written, and reads back as the same frames; an empty frame (an
// empty bitmap imported) is not written.
void CheckSaves(TGIFImage& Image) {
    TMemoryStream Out;
    try {
        Image.SaveToStream(Out);
    } catch (const Exception& E) {
        std::fprintf(stderr, "import: the imported picture cannot be saved: %s\n", E.what());
        std::abort();
    }
    Out.SetPosition(0);
    TGIFImage Again;
    Again.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    Again.LoadFromStream(Out);
    std::vector<TGIFSubImage*> Written;
    for (int i = 0; i < Image.FrameCount(); ++i)
        if (!Image.FrameAt(i)->IsEmpty()) Written.push_back(Image.FrameAt(i));
    Expect(Again.FrameCount() == int(Written.size()), "saved frames lost");
    for (int i = 0; i < Again.FrameCount(); ++i) {
        TGIFSubImage& Made = *Written[size_t(i)];
        TGIFSubImage& Read = *Again.FrameAt(i);
        Expect(Made.Width() == Read.Width() && Made.Height() == Read.Height(), "frame size");
        Expect(
            Made.PixelDataSize == Read.PixelDataSize &&
                (Made.PixelDataSize == 0 || std::memcmp(Made.PixelData.get(), Read.PixelData.get(),
                                                        size_t(Made.PixelDataSize)) == 0),
            "frame pixels");
    }
}

// Imports Picture into a new image with the given settings; a stated refusal ends the run.
void Import(TPersistent& Picture, uint8_t Choice) {
    TGIFImage Image;
    Configure(Image, Choice);
    try {
        Image.Assign(&Picture);
    } catch (const Exception& E) {
        ExpectRefusal(E);
        return;
    }
    CheckSaves(Image);
}

void ImportIcon(const uint8_t* Data, size_t Size, uint8_t Choice) {
    TIcon Icon;
    TMemoryStream Stream(Bytes(Data, Data + Size));
    try {
        Icon.LoadFromStream(Stream);
    } catch (const Exception& E) {
        ExpectRefusal(E);
        return;
    }
    Import(Icon, Choice);
}

// The block is the clipboard's form of a bitmap: the BMP file format.
void PasteBitmap(const uint8_t* Data, size_t Size, uint8_t Choice) {
    struct TBlock {
        HGLOBAL Handle;
        ~TBlock() { GlobalFree(Handle); }
    } Block{GlobalAllocCopy(Data, Size)};
    if (Block.Handle == nullptr) return;
    TGIFImage Image;
    Configure(Image, Choice);
    try {
        Image.LoadFromClipboardFormat(CF_BITMAP, Block.Handle, HPALETTE());
    } catch (const Exception& E) {
        ExpectRefusal(E);
        return;
    }
    CheckSaves(Image);
}

uint32_t Get32BE(const uint8_t* P) {
    return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

void Put32BE(uint8_t* P, uint32_t V) {
    P[0] = uint8_t(V >> 24);
    P[1] = uint8_t(V >> 16);
    P[2] = uint8_t(V >> 8);
    P[3] = uint8_t(V);
}

uint32_t Crc32(const uint8_t* P, size_t Count) {
    uint32_t Crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < Count; ++i) {
        Crc ^= P[i];
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = Crc & 1 ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
    }
    return ~Crc;
}

// Every whole chunk gets the checksum of its type and data, so that mutated chunks reach the
// decoder rather than its checksum test.
void RepairChunkCrcs(Bytes& Png) {
    for (size_t At = 8; At + 12 <= Png.size();) {
        const uint32_t Length = Get32BE(&Png[At]);
        if (Length > Png.size() - At - 12) break;
        Put32BE(&Png[At + 8 + Length], Crc32(&Png[At + 4], size_t(Length) + 4));
        At += 12 + size_t(Length);
    }
}

// A header announcing more pixels than a run should decode is left alone.
bool AnnouncesSmallPicture(const Bytes& Png) {
    if (Png.size() < 24 || std::memcmp(&Png[12], "IHDR", 4) != 0) return true;
    return uint64_t(Get32BE(&Png[16])) * Get32BE(&Png[20]) <= uint64_t(MaxPngPixels);
}

void ImportPng(const uint8_t* Data, size_t Size, uint8_t Choice) {
    Bytes Png(Data, Data + Size);
    RepairChunkCrcs(Png);
    if (!AnnouncesSmallPicture(Png)) return;
    TPngPicture Picture;
    try {
        Picture = DecodePng(Png);
    } catch (const std::runtime_error&) {
        return;
    }
    Expect(Picture.Bitmap && Picture.Bitmap->PixelFormat() == pf24bit, "PNG picture format");
    if (Picture.Mask)
        Expect(Picture.Mask->Width() == Picture.Bitmap->Width() &&
                   Picture.Mask->Height() == Picture.Bitmap->Height(),
               "PNG mask size");
    Import(*Picture.Bitmap, Choice);
}

// Header: width, height, reduction method, dither kind, reduction bits, flags (bits 0-1 the
// pixel format, bit 2 transparent), entries of a custom palette, transparent colour (3 bytes);
// then the pixel bytes, repeated to fill the rows, and the custom palette's colours.
constexpr size_t TrueColorHeader = 11;

std::unique_ptr<TBitmap> TrueColorPicture(const uint8_t* Data, size_t Size) {
    constexpr TPixelFormat Formats[] = {pf24bit, pf32bit, pf16bit, pf15bit};
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(Formats[Data[5] & 3]);
    Bitmap->SetSize(1 + Data[0] % MaxTrueColorExtent, 1 + Data[1] % MaxTrueColorExtent);
    const uint8_t* Pixels = Data + TrueColorHeader - 1;
    const size_t Count = Size - (TrueColorHeader - 1);
    size_t Next = 0;
    for (int Row = 0; Row < Bitmap->Height() && Count > 0; ++Row) {
        uint8_t* Line = Bitmap->ScanLine(Row);
        for (int64_t i = 0; i < Bitmap->RowStride(); ++i, Next = (Next + 1) % Count)
            Line[i] = Pixels[Next];
    }
    if (Data[5] & 4) {
        Bitmap->SetTransparentColor(TColor(Data[7] | Data[8] << 8 | Data[9] << 16));
        Bitmap->SetTransparent(true);
    }
    return Bitmap;
}

HPALETTE CustomPalette(const uint8_t* Data, size_t Size, int Entries) {
    TLogPalette Log;
    for (int i = 0; i < Entries; ++i) {
        const size_t At = (3 * size_t(i)) % Size;
        Log.palPalEntry.push_back({Data[At], Data[(At + 1) % Size], Data[(At + 2) % Size], 0});
    }
    return CreatePalette(Log);
}

// Through the image's reduction settings, or, for a custom palette, through the reduction
// itself with a palette from the input; out-of-range settings included.
void ImportTrueColor(const uint8_t* Data, size_t Size) {
    if (Size < TrueColorHeader) return;
    std::unique_ptr<TBitmap> Picture = TrueColorPicture(Data, Size);
    const auto Method = TReductionMethod(Data[2] % 12);
    const auto Dither = TDitherKind(Data[3] % 8);
    const int Bits = Data[4] % 12 - 1;
    if (Method != rdCustomPalette) {
        TGIFImage Image;
        Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
        Image.ReductionMethod = Method;
        Image.DitherKind = Dither;
        Image.ReductionDepth = Bits;
        try {
            Image.Assign(Picture.get());
        } catch (const Exception& E) {
            ExpectRefusal(E);
            return;
        }
        CheckSaves(Image);
        return;
    }
    HPALETTE Palette = CustomPalette(Data, Size, Data[6]);
    std::unique_ptr<TBitmap> Reduced =
        ReduceToPalette(Picture.get(), Method, Dither, Bits, Palette);
    DeleteObject(Palette);
    Expect(Reduced != nullptr, "no reduced bitmap");
    // Only an empty palette or an unknown dither gives nothing.
    const bool Refused = Data[6] == 0 || Dither > dkBurkes;
    Expect(Reduced->Empty() == Refused, Refused ? "reduced in spite of bad settings"
                                                : "not reduced with a palette and a dither");
    if (Refused) return;
    Expect(Reduced->Width() == Picture->Width() && Reduced->Height() == Picture->Height(),
           "reduced size");
    Import(*Reduced, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t Choice = Data[0] >> 2;
    switch (Data[0] & 3) {
    case 0:
        ImportIcon(Data + 1, Size - 1, Choice);
        break;
    case 1:
        PasteBitmap(Data + 1, Size - 1, Choice);
        break;
    case 2:
        ImportPng(Data + 1, Size - 1, Choice);
        break;
    default:
        ImportTrueColor(Data + 1, Size - 1);
        break;
    }
    return 0;
}
