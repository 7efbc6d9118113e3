/*
 * Helpers for the encoding tests. ReadCodeStream takes LZW image data apart code by code, and
 * DecodeWithGiflib decodes a whole file with a separate library. MakeImage, RandomPixels and
 * SaveImage produce the images and bytes to check. TPlainLZWEncoder is a straightforward encoder
 * on top of TGIFEncoder: EncodePixels finds the matches, and its EmitCode and EmitClear keep width
 * and dictionary in step.
 */
#include "tests/encoding/EncodingSupport.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <random>

// Expects the minimum code size, the sub-blocks and a zero byte. Problems are reported in Fault,
// and the codes and pixels read up to that point stay in the result.
TCodeStream ReadCodeStream(const Bytes& ImageData) {
    TCodeStream Result;
    if (ImageData.empty()) {
        Result.Fault = "no minimum code size";
        return Result;
    }
    Result.MinCodeSize = ImageData[0];
    Bytes Data;
    size_t At = 1;
    while (At < ImageData.size() && ImageData[At] != 0) {
        size_t N = ImageData[At];
        // A block that claims more bytes than are left is dropped. At then stays on its length
        // byte, which is not zero, so Terminated becomes false.
        if (At + 1 + N > ImageData.size()) break;
        Result.BlockSizes.push_back(int(N));
        Data.insert(Data.end(), ImageData.begin() + long(At + 1),
                    ImageData.begin() + long(At + 1 + N));
        At += 1 + N;
    }
    Result.Terminated = At + 1 == ImageData.size() && ImageData[At] == 0;

    // With a minimum code size of 2, clear is 4, end is 5, the first free code is 6 and codes
    // start 3 bits wide.
    const int Clear = 1 << Result.MinCodeSize, End = Clear + 1;
    std::vector<Bytes> Table(4096);
    int Width = 0, Next = 0, Previous = -1;
    // Old strings above the end code are not erased: Next alone decides which codes are valid.
    auto Restart = [&] {
        for (int i = 0; i < Clear; ++i)
            Table[size_t(i)] = Bytes{uint8_t(i)};
        Width = Result.MinCodeSize + 1;
        Next = Clear + 2;
        Previous = -1;
    };
    Restart();
    size_t Bit = 0;
    for (;;) {
        if (Bit + size_t(Width) > Data.size() * 8) {
            Result.Fault = "data ended before the end code";
            return Result;
        }
        int Code = 0;
        // Codes are packed from the lowest bit up and may cross byte borders, so they are
        // collected bit by bit.
        for (int i = 0; i < Width; ++i, ++Bit)
            Code |= ((Data[Bit / 8] >> (Bit % 8)) & 1) << i;
        Result.Codes.push_back({Code, Width, Next});
        if (Code == Clear) {
            Restart();
            continue;
        }
        if (Code == End) break;
        // A code equal to Next is not in the table yet. It stands for the previous string plus
        // that string's own first pixel: after code 1, code 6 means 1, 1.
        Bytes Entry;
        if (Code < Clear || (Code > End && Code < Next))
            Entry = Table[size_t(Code)];
        else if (Code == Next && Previous >= 0)
            Entry = Table[size_t(Previous)], Entry.push_back(Table[size_t(Previous)][0]);
        else {
            Result.Fault = "undefined code " + std::to_string(Code);
            return Result;
        }
        Result.Pixels.insert(Result.Pixels.end(), Entry.begin(), Entry.end());
        // The first code after a clear has no predecessor and adds nothing. Once 4096 entries
        // exist the table stays as it is.
        if (Previous >= 0 && Next < 4096) {
            Table[size_t(Next)] = Table[size_t(Previous)];
            Table[size_t(Next)].push_back(Entry[0]);
            // The width grows as soon as Next no longer fits: when it reaches 8, 3-bit codes
            // become 4-bit ones. It stops at 12.
            if (++Next == 1 << Width && Width < 12) ++Width;
        }
        Previous = Code;
    }
    // Unused bits in the last byte are allowed, a whole unused byte is not.
    if (Bit / 8 + (Bit % 8 ? 1 : 0) != Data.size()) Result.Fault = "bytes after the end code";
    return Result;
}

std::vector<std::pair<int, int>> CodesWithWidths(const TCodeStream& Stream) {
    std::vector<std::pair<int, int>> Out;
    for (const TCodeRead& C : Stream.Codes)
        Out.push_back({C.Code, C.Width});
    return Out;
}

namespace {
struct TMemoryReader {
    const Bytes* Data;
    size_t At;
};

int ReadMemory(GifFileType* File, GifByteType* Buffer, int Count) {
    auto* Reader = static_cast<TMemoryReader*>(File->UserData);
    // Near the end fewer bytes are handed over than asked for, and the returned count tells giflib
    // so.
    size_t Part = std::min(size_t(Count), Reader->Data->size() - Reader->At);
    std::memcpy(Buffer, Reader->Data->data() + Reader->At, Part);
    Reader->At += Part;
    return int(Part);
}
} // namespace

bool DecodeWithGiflib(const Bytes& File, std::vector<TGiflibFrame>& Frames, std::string& Error) {
    TMemoryReader Reader{&File, 0};
    int Code = 0;
    GifFileType* Gif = DGifOpen(&Reader, ReadMemory, &Code);
    if (Gif == nullptr) {
        Error = GifErrorString(Code);
        return false;
    }
    bool Ok = DGifSlurp(Gif) == GIF_OK;
    // Must be read before DGifCloseFile frees Gif.
    if (!Ok) Error = GifErrorString(Gif->Error);
    for (int i = 0; Ok && i < Gif->ImageCount; ++i) {
        const SavedImage& Image = Gif->SavedImages[i];
        const GifImageDesc& D = Image.ImageDesc;
        // The pixels are copied because closing the file frees the raster. Frames are added to
        // whatever the caller's list already holds.
        Frames.push_back({D.Left, D.Top, D.Width, D.Height, D.Interlace,
                          Bytes(Image.RasterBits, Image.RasterBits + size_t(D.Width) * D.Height)});
    }
    DGifCloseFile(Gif, &Code);
    return Ok;
}

namespace {
// Blue wraps at 256, but red alone keeps up to 256 colours distinct.
void AddColors(TGIFColorMap& Table, int Count) {
    for (int i = 0; i < Count; ++i)
        Table.AppendColor(
            TGIFColorMap::TripleToColor(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
}
} // namespace

std::unique_ptr<TGIFImage> MakeImage(int ScreenWidth, int ScreenHeight, int GlobalColors,
                                     const std::vector<TFrameLayout>& Frames) {
    auto Image = std::make_unique<TGIFImage>();
    Image->SetWidth(ScreenWidth);
    Image->SetHeight(ScreenHeight);
    AddColors(*Image->GlobalTable(), GlobalColors);
    for (const TFrameLayout& Layout : Frames) {
        auto* Frame = new TGIFSubImage(Image.get());
        Image->AddFrame(Frame);
        Frame->UpdateBounds(Layout.Left, Layout.Top, Layout.Width, Layout.Height);
        AddColors(*Frame->ColorTable, Layout.LocalColors);
        if (Layout.Interlaced) Frame->Descriptor.PackedFlags |= idInterlaced;
        // Needs the buffer that UpdateBounds made. Layout.Pixels may hold at most Width * Height
        // bytes, as the copy checks no length.
        if (!Layout.Pixels.empty())
            std::memcpy(Frame->PixelData.get(), Layout.Pixels.data(), Layout.Pixels.size());
    }
    return Image;
}

// The same seed gives the same pixels, so a failing case can be repeated. Colors must be from 1 to
// 256.
Bytes RandomPixels(size_t Count, int Colors, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Pixels(Count);
    for (uint8_t& P : Pixels)
        P = uint8_t(Random() % unsigned(Colors));
    return Pixels;
}

Bytes SaveImage(TGIFImage& Image, TEncodingMethod Method) {
    Image.EncodingMethod = Method;
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

// The code goes out at the current width first, and only then is the width set for the next one:
// back to the start after a clear, or one bit more when NextCode has outgrown it.
void TPlainLZWEncoder::EmitCode(int Code) {
    TGIFEncoder::EmitCode(Code);
    if (ClearPending) {
        CodeWidth = StartCodeWidth;
        ClearPending = false;
    } else if (CodeWidth < 12 && NextCode > LargestCode(CodeWidth)) {
        ++CodeWidth;
    }
}

void TPlainLZWEncoder::EmitClear() {
    TGIFEncoder::EmitClear();
    Dictionary.Wipe();
    // Skips the clear code and the end code after it.
    NextCode = ResetCode + 2;
}

// Needs at least one pixel, because the first is taken before NextPixel is asked.
void TPlainLZWEncoder::EncodePixels() {
    EmitClear();
    PixelPos = SourcePixels;
    int Match = TakePixel();
    while (NextPixel()) {
        int Pixel = TakePixel();
        // Joins the string matched so far and the next pixel into one number: match 6 and pixel 1
        // give 0x601.
        uint32_t Key = uint32_t(Match) << 8 | uint32_t(Pixel);
        int Code = Dictionary.Find(Key);
        if (Code >= 0) {
            Match = Code;
            continue;
        }
        EmitCode(Match);
        // The highest code handed out is 4094. On the next miss, or when the dictionary refuses a
        // key, a clear starts over.
        if (NextCode < 4095 && Dictionary.Add(Key, NextCode))
            ++NextCode;
        else
            EmitClear();
        // The pixel that broke the match is not written yet, so it begins the next one, also after
        // a clear.
        Match = Pixel;
    }
    // The last match is still pending when the pixels run out. The end code is not written here.
    EmitCode(Match);
}
