// Frames taken in from 4-bit bitmaps, from metafiles with the places they leave unpainted, and
// from true-colour pictures quantized to a whole colour table.
#include "gif/GIFImage.h"
#include "platform/Metafiles.h"
#include "tests/support/TestBitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Not a colour: what a transparent pixel shows.
constexpr uint32_t Hidden = 0xFF000000;

// The frame's pixels, row by row, as the colours of their table entries (0xRRGGBB) or Hidden.
std::vector<uint32_t> Shown(TGIFSubImage& Frame) {
    const int Transparent =
        Frame.ControlExtension != nullptr && Frame.ControlExtension->HasTransparency()
            ? Frame.ControlExtension->TransparentIndex()
            : -1;
    std::vector<uint32_t> Result;
    for (int i = 0; i < Frame.Width() * Frame.Height(); ++i) {
        const int Index = Frame.PixelData[size_t(i)];
        const TColor C = Frame.ColorTable->ColorAt(Index);
        Result.push_back(Index == Transparent ? Hidden
                                              : uint32_t(GetRValue(C)) << 16 |
                                                    uint32_t(GetGValue(C)) << 8 | GetBValue(C));
    }
    return Result;
}

// A frame of its own image, which reduces true colour by the method given.
struct Importer {
    TGIFImage Image;
    TGIFSubImage* Frame;

    explicit Importer(TReductionMethod Method) {
        Image.ReductionMethod = Method;
        Image.ReductionDepth = 8;
        Image.DitherKind = dkNearest;
        Frame = new TGIFSubImage(&Image);
        Image.AddFrame(Frame);
    }
};

std::vector<uint32_t> VGAColors() {
    TPaletteEntry Entries[16];
    EXPECT_EQ(GetPaletteEntries(VGAPalette(), 0, 16, Entries), 16);
    std::vector<uint32_t> Result;
    for (const TPaletteEntry& E : Entries)
        Result.push_back(uint32_t(E.peRed) << 16 | uint32_t(E.peGreen) << 8 | E.peBlue);
    return Result;
}

// Each byte holds two pixels, the left one in its high nibble. Rows of five pixels end in half
// a byte that is not a pixel.
TEST(ImportFormat, FourBitRowsGiveTheLeftPixelFromTheHighNibble) {
    struct Row {
        const char* Name;
        int Width;
        std::vector<std::vector<uint8_t>> Bytes; // per row
        std::vector<int> Indices;
    };
    const Row Rows[] = {
        {"one row", 4, {{0x12, 0x34}}, {1, 2, 3, 4}},
        {"odd width", 5, {{0x1F, 0xE2, 0x3D}}, {1, 15, 14, 2, 3}},
        {"two rows", 3, {{0x0A, 0xB0}, {0xC5, 0x6F}}, {0, 10, 11, 12, 5, 6}},
    };
    const std::vector<uint32_t> VGA = VGAColors();
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBitmap Bitmap;
        Bitmap.SetPixelFormat(pf4bit);
        Bitmap.SetSize(R.Width, int(R.Bytes.size()));
        Bitmap.SetPalette(VGAPalette());
        for (size_t Y = 0; Y < R.Bytes.size(); ++Y)
            std::copy(R.Bytes[Y].begin(), R.Bytes[Y].end(), Bitmap.ScanLine(int(Y)));
        Importer I(rdNone);
        I.Frame->Assign(&Bitmap);
        ASSERT_EQ(I.Frame->Width(), R.Width);
        EXPECT_EQ(I.Frame->ColorTable->EntryCount, 16);
        EXPECT_EQ(
            std::vector<int>(I.Frame->PixelData.get(), I.Frame->PixelData.get() + R.Indices.size()),
            R.Indices);
        std::vector<uint32_t> Colors;
        for (int Index : R.Indices)
            Colors.push_back(VGA[size_t(Index)]);
        EXPECT_EQ(Shown(*I.Frame), Colors);
    }
}

// A metafile paints some places and leaves the others; the frame hides what it left, also
// where the places it painted are black or white like the backgrounds it is tried on.
TEST(ImportFormat, WhatAMetafileLeavesUnpaintedBecomesTransparent) {
    constexpr uint32_t Red = 0xFF0000, Blue = 0x0000FF, White = 0xFFFFFF, Black = 0x000000;
    TBitmap Dot; // a transparent bitmap drawn through its mask leaves its blue places only
    Dot.SetPixelFormat(pf24bit);
    Dot.SetSize(2, 1);
    Dot.Canvas()->SetPixels(0, 0, RGB(0, 0, 255));
    Dot.Canvas()->SetPixels(1, 0, RGB(0, 255, 0));
    Dot.SetTransparentColor(RGB(0, 255, 0));
    Dot.SetTransparent(true);
    struct Row {
        const char* Name;
        std::function<void(TMetafile&)> Record;
        std::vector<uint32_t> Expected; // 4 x 2
    };
    const Row Rows[] = {
        {"filled rectangles",
         [](TMetafile& M) {
             M.RecordFillRect({0, 0, 2, 1}, RGB(255, 0, 0));
             M.RecordFillRect({2, 0, 3, 1}, clBlack);
             M.RecordFillRect({0, 1, 1, 2}, clWhite);
         },
         {Red, Red, Black, Hidden, White, Hidden, Hidden, Hidden}},
        {"a transparent bitmap",
         [&Dot](TMetafile& M) {
             M.RecordFillRect({0, 0, 1, 1}, clWhite);
             M.RecordDraw(1, 1, &Dot);
         },
         {White, Hidden, Hidden, Hidden, Hidden, Blue, Hidden, Hidden}},
        {"everything painted",
         [](TMetafile& M) {
             M.RecordFillRect({0, 0, 4, 2}, clBlack);
             M.RecordFillRect({1, 0, 2, 2}, clWhite);
         },
         {Black, White, Black, Black, Black, White, Black, Black}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TMetafile Metafile;
        Metafile.SetWidth(4);
        Metafile.SetHeight(2);
        R.Record(Metafile);
        Importer I(rdNone);
        I.Frame->Assign(&Metafile);
        ASSERT_EQ(I.Frame->Width(), 4);
        ASSERT_EQ(I.Frame->Height(), 2);
        EXPECT_EQ(Shown(*I.Frame), R.Expected);
        const bool AnyHidden =
            std::find(R.Expected.begin(), R.Expected.end(), Hidden) != R.Expected.end();
        EXPECT_EQ(I.Frame->ControlExtension != nullptr, AnyHidden);
    }
}

// 256 distinct colours fit a whole table: quantized at 8 bits, every one keeps its own entry and
// every pixel its exact colour.
TEST(ImportFormat, AQuantizedPictureOf256ColoursKeepsEachColour) {
    auto Colour = [](int X, int Y) {
        const uint32_t N = uint32_t(Y * 16 + X);
        return N << 16 | (255 - N) << 8 | (N * 37 % 256);
    };
    auto Picture = TrueColorBitmap(16, 16, Colour);
    Importer I(rdQuantize);
    I.Frame->Assign(Picture.get());
    EXPECT_EQ(I.Frame->ColorTable->EntryCount, 256);
    std::vector<uint32_t> Expected;
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 16; ++X)
            Expected.push_back(Colour(X, Y));
    EXPECT_EQ(Shown(*I.Frame), Expected);
}

} // namespace
