// TBitmap: pixel formats and their conversions, rows, palettes, the BMP file format, copying,
// transparency masks and change notification.
#include "platform/Bitmaps.h"
#include "platform/Canvas.h"
#include "tests/support/ShortTableBMPs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes colours as 0xRRGGBB, so 0x102030 becomes the entry {0x10, 0x20, 0x30, 0}. List order is
// index order, which the tests that write raw indices into rows depend on.
HPALETTE MakePalette(std::initializer_list<uint32_t> Rgb) {
    TLogPalette Log;
    for (uint32_t C : Rgb)
        Log.palPalEntry.push_back({uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C), 0});
    return CreatePalette(Log);
}

// Reads through PixelColor and repacks as 0xRRGGBB, so one expected value serves every pixel
// format; for indexed formats it is the palette's colour that comes back, not the index.
uint32_t Rgb(TBitmap& B, int X, int Y) {
    TColor C = B.PixelColor(X, Y);
    return uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
}

// The inverse of the packing in Rgb: both keep red in the top byte of the number, whatever order
// TColor uses.
TColor ColorOf(uint32_t Rgb) {
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

// A 24-bit bitmap of one row holding Colors.
std::unique_ptr<TBitmap> RowOf(std::initializer_list<uint32_t> Colors,
                               TPixelFormat Format = pf24bit) {
    auto B = std::make_unique<TBitmap>();
    // The format is set before the size, so the pixels are created in it and each colour is fitted
    // to it as it is drawn.
    B->SetPixelFormat(Format);
    B->SetSize(int(Colors.size()), 1);
    int X = 0;
    for (uint32_t C : Colors)
        B->Canvas()->SetPixels(X++, 0, ColorOf(C));
    return B;
}

Bytes Saved(TBitmap& B) {
    TMemoryStream S;
    B.SaveToStream(S);
    return S.Bytes();
}

// Reads from the start of a fresh stream. Exceptions pass through to the caller, which the tests
// of malformed files rely on.
void Load(TBitmap& B, const Bytes& Data) {
    TMemoryStream S(Data);
    B.LoadFromStream(S);
}

// Puts the number together from bytes, so host byte order and alignment do not matter. The top
// byte is widened to uint32_t before the shift, because 0x80 or more shifted by 24 does not fit in
// an int. At + 3 must lie inside B; nothing here checks it.
uint32_t Le32(const Bytes& B, size_t At) {
    return uint32_t(B[At] | B[At + 1] << 8 | B[At + 2] << 16) | uint32_t(B[At + 3]) << 24;
}

// ---------------------------------------------------------------------------------------------

TEST(BitmapFormat, ConversionKeepsOrApproximatesEachColour) {
    struct Row {
        TPixelFormat Format;
        uint32_t In, Expected;
    };
    // Worked for 0xC86432 in 5-6-5: red 200 >> 3 = 25, widened to 25 << 3 | 25 >> 2 = 206 (0xCE);
    // green 100 >> 2 = 25 gives 101 (0x65); blue 50 >> 3 = 6 gives 49 (0x31). With 5 bits green is
    // 12, which widens to 99 (0x63). The halftone cube has steps of 0x33, hence 0xCC6633.
    const Row Rows[] = {
        {pf32bit, 0xC86432, 0xC86432}, {pfDevice, 0x123456, 0x123456},
        {pf16bit, 0xC86432, 0xCE6531}, // 5-6-5 bits, widened again
        {pf15bit, 0xC86432, 0xCE6331}, // 5-5-5 bits
        {pf8bit, 0xC86432, 0xCC6633},  // the halftone cube's nearest entry
        {pf4bit, 0xC86432, 0x808000},  // olive, the nearest VGA colour
        {pf1bit, 0xC86432, 0x000000},  {pf1bit, 0xC0C0C0, 0xFFFFFF},
    };
    for (const Row& R : Rows) {
        // The second pixel is a control: white exists exactly in each of these formats and must
        // come back unchanged.
        auto B = RowOf({R.In, 0xFFFFFF});
        B->SetPixelFormat(R.Format);
        EXPECT_EQ(B->PixelFormat(), R.Format);
        // Going back to 24 bits cannot restore what the narrower format lost, so the colour read
        // next shows that loss.
        B->SetPixelFormat(pf24bit);
        EXPECT_EQ(Rgb(*B, 0, 0), R.Expected) << "format " << int(R.Format);
        EXPECT_EQ(Rgb(*B, 1, 0), 0xFFFFFFu) << "format " << int(R.Format);
    }
}

TEST(BitmapFormat, IndexedFormatsKeepAPaletteThatFits) {
    HPALETTE Four = MakePalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    TBitmap B;
    B.SetPixelFormat(pf8bit);
    B.SetPalette(Four);
    B.SetSize(4, 1);
    // Writes indices straight into the row, so the test knows each one without depending on colour
    // matching.
    for (int i = 0; i < 4; ++i)
        B.ScanLine(0)[i] = uint8_t(i);
    B.SetPixelFormat(pf4bit);
    EXPECT_EQ(B.GetPalette(), Four); // four colours fit in 4 bits
    // Two pixels share a byte, the left one in the high nibble: indices 0, 1 give 0x01 and 2, 3
    // give 0x23.
    EXPECT_EQ(B.ScanLine(0)[0], 0x01);
    EXPECT_EQ(B.ScanLine(0)[1], 0x23);
    B.SetPixelFormat(pf1bit); // four do not fit in 1 bit: black and white
    EXPECT_EQ(PaletteEntryCount(B.GetPalette()), 2);
    // Only the top four bits belong to the four pixels; the mask leaves the unused low bits out of
    // the comparison.
    EXPECT_EQ(B.ScanLine(0)[0] & 0xF0, 0x00); // red, green and blue are all nearer to black
    // Widening needs no new colours, so the two-entry palette stays instead of growing to the 256
    // entries that 8 bits allow.
    B.SetPixelFormat(pf8bit);
    EXPECT_EQ(PaletteEntryCount(B.GetPalette()), 2);
    EXPECT_THROW(B.SetPixelFormat(pfCustom), EInvalidGraphic);
}

TEST(BitmapRows, RowZeroIsTheTopAndOtherRowsAreRefused) {
    TBitmap B;
    B.SetPixelFormat(pf8bit);
    B.SetSize(3, 2);
    B.Canvas()->SetPixels(0, 0, clWhite);
    // The positive difference also shows that rows lie top-down in memory, whatever order a file
    // stores them in.
    EXPECT_EQ(B.ScanLine(1) - B.ScanLine(0), 4); // rows padded to 4 bytes
    EXPECT_EQ(Rgb(B, 0, 0), 0xFFFFFFu);
    // The cube has 6 x 6 x 6 = 216 entries, so white, the last of them, is 5 * 36 + 5 * 6 + 5 =
    // 215.
    EXPECT_EQ(B.ScanLine(0)[0], 215); // white's entry in the halftone palette
    // The nearest rows outside the valid range of 0 to 1, one on each side.
    for (int Row : {-1, 2}) {
        try {
            B.ScanLine(Row);
            ADD_FAILURE() << Row;
        } catch (const EInvalidGraphicOperation& E) {
            EXPECT_STREQ(E.what(), SScanLine);
        }
    }
}

TEST(BitmapSize, KeepsTheOverlapAndRefusesImpossibleSizes) {
    auto B = RowOf({0x112233, 0x445566, 0x778899});
    // Shrinks the width and grows the height in one call, so both cutting off and filling in are
    // covered.
    B->SetSize(2, 2);
    EXPECT_EQ(Rgb(*B, 0, 0), 0x112233u);
    EXPECT_EQ(Rgb(*B, 1, 0), 0x445566u);
    EXPECT_EQ(Rgb(*B, 1, 1), 0u); // new pixels are 0
    EXPECT_THROW(B->SetSize(-1, 2), EInvalidGraphicOperation);
    // Each side alone is a valid int, but the product is 2^40 pixels, so the size check has to
    // work in more than 32 bits.
    EXPECT_THROW(B->SetSize(1 << 20, 1 << 20), EOutOfResources);
    EXPECT_EQ(B->Width(), 2); // unchanged by the refusals
}

TEST(BitmapCopy, AssignCopiesPixelsPaletteAndTransparency) {
    auto Source = RowOf({0x010203, 0x040506}, pf8bit);
    Source->SetTransparent(true);
    TBitmap Copy;
    Copy.Assign(Source.get());
    EXPECT_EQ(Copy.PixelFormat(), pf8bit);
    // Compares handles, not colours: both bitmaps refer to the same palette object while their
    // pixels are separate.
    EXPECT_EQ(Copy.GetPalette(), Source->GetPalette());
    EXPECT_TRUE(Copy.Transparent());
    Copy.Canvas()->SetPixels(0, 0, clWhite);
    EXPECT_NE(Rgb(*Source, 0, 0), 0xFFFFFFu); // the copy has pixels of its own

    // Assigning null is a valid way to empty a bitmap, unlike assigning an object of a type that
    // cannot be converted, which throws.
    Copy.Assign(nullptr);
    EXPECT_TRUE(Copy.Empty());
    TStringList NotAGraphic;
    EXPECT_THROW(Copy.Assign(&NotAGraphic), EConvertError);
}

TEST(BitmapChange, EveryChangeOfContentIsAnnounced) {
    TBitmap B;
    int Changes = 0;
    B.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &B);
        ++Changes;
    };
    B.SetSize(2, 2);
    B.SetSize(2, 2); // no change
    B.SetPixelFormat(pf8bit);
    B.SetPalette(MakePalette({0x000000}));
    B.Canvas()->FillRect(Rect(0, 0, 1, 1));
    TMemoryStream S;
    B.SaveToStream(S);
    // Saving leaves the stream at its end, so it must be rewound before the same data can be
    // loaded.
    S.SetPosition(0);
    B.LoadFromStream(S);
    // One notice each for the first SetSize, the format, the palette, the drawing and the load.
    // The repeated SetSize and the save change nothing and add none. Loading counts once, although
    // it replaces size, format and pixels together.
    EXPECT_EQ(Changes, 5);
}

TEST(BitmapMask, MarksThePixelsOfTheTransparentColour) {
    auto B = RowOf(
        {0xFF0000, 0x00FF00, 0xFF0000, 0x0000FF, 0, 0, 0, 0, 0xFF0000, 0, 0, 0, 0, 0, 0, 0, 0});
    // Adds a second row of zeros, so the bottom-left pixel is no longer the one in row 0.
    B->SetSize(17, 2);
    B->Canvas()->SetPixels(0, 1, ColorOf(0xFF0000)); // the bottom-left pixel decides by default
    EXPECT_EQ(B->TransparentColor(), ColorOf(0xFF0000));
    const TMonoBitmap& Mask = B->MaskHandle();
    ASSERT_EQ(Mask.RowBytes(), 4); // 17 pixels take two 16-bit words
    // A set bit marks a transparent pixel, leftmost pixel in the highest bit. Red at columns 0 and
    // 2 gives 1010 0000 = 0xA0, and red at column 8 is the top bit of the second byte, 0x80.
    EXPECT_EQ(Mask.ScanLine(0)[0], 0xA0);
    EXPECT_EQ(Mask.ScanLine(0)[1], 0x80);
    EXPECT_EQ(Mask.ScanLine(1)[0], 0x80);
    B->SetTransparentColor(ColorOf(0x0000FF));
    // The mask has to follow the new colour, not stay as first built: the only blue pixel is
    // column 3, which is bit 0x10.
    EXPECT_EQ(B->MaskHandle().ScanLine(0)[0], 0x10);
}

// ---------------------------------------------------------------------------------------------
// The BMP file format

// A bitmap of Format, 13 x 5 (rows need padding at every depth), with varied pixel bytes.
std::unique_ptr<TBitmap> Patterned(TPixelFormat Format) {
    auto B = std::make_unique<TBitmap>();
    B->SetPixelFormat(Format);
    if (Format == pf1bit) B->SetPalette(MakePalette({0x102030, 0xF0E0D0}));
    if (Format == pf4bit) B->SetPalette(VGAPalette());
    if (Format == pf8bit)
        B->SetPalette(MakePalette({0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456}));
    B->SetSize(13, 5);
    // Bytes that hold pixels, rounded up: 13 pixels take 2 bytes at 1 bit and 7 at 4 bits. The row
    // padding after them is left alone.
    int Bytes = int((13 * BitsPerPixel(Format) + 7) / 8);
    // The value depends on both column and row and wraps at 256, so swapped rows or shifted
    // columns show up in a comparison.
    for (int Y = 0; Y < 5; ++Y)
        for (int X = 0; X < Bytes; ++X)
            B->ScanLine(Y)[X] = uint8_t(X * 37 + Y * 11 + 5);
    // Only row 0 is brought inside the five-colour table. The other rows keep high indices; the
    // highest is row 2, column 6: 6 * 37 + 2 * 11 + 5 = 249, which is why a reloaded copy has 250
    // colours.
    if (Format == pf8bit)
        for (int X = 0; X < 13; ++X)
            B->ScanLine(0)[X] %= 5;
    // Zeroed because the round-trip test compares whole rows byte by byte, this byte included.
    if (Format == pf32bit || Format == pfDevice) // the fourth byte is unused
        for (int Y = 0; Y < 5; ++Y)
            for (int X = 0; X < 13; ++X)
                B->ScanLine(Y)[4 * X + 3] = 0;
    return B;
}

TEST(BitmapAdopt, TakesBottomUpRowsOverWithoutCopying) {
    struct Row {
        TPixelFormat Format;
        int Width, Height;
    };
    // Covers rows with and without padding (3 and 4 bytes at 8 bits, 15 and 3 at 24 bits) and
    // even, odd and single heights; with an odd height the middle row stays where it is.
    const Row Rows[] = {{pf8bit, 3, 4}, {pf8bit, 4, 1}, {pf24bit, 5, 3}, {pf24bit, 1, 2}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message()
                     << BitsPerPixel(R.Format) << " bits " << R.Width << "x" << R.Height);
        const int64_t Stride = BytesPerScanline(R.Width, BitsPerPixel(R.Format));
        // The part of each row that holds pixels. It is at most 15 bytes here, so Y * 16 + X below
        // is different for every byte of the picture.
        const int64_t Used = (int64_t(R.Width) * BitsPerPixel(R.Format) + 7) / 8;
        auto Rows = std::make_unique<uint8_t[]>(size_t(Stride * R.Height));
        // Stored bottom-up: the first row in memory is the picture's last. Padding holds junk.
        for (int Y = 0; Y < R.Height; ++Y) {
            uint8_t* Stored = Rows.get() + (R.Height - 1 - Y) * Stride;
            std::memset(Stored, 0xEE, size_t(Stride));
            for (int64_t X = 0; X < Used; ++X)
                Stored[X] = uint8_t(Y * 16 + X);
        }
        // Remembers the address now, because Rows is null once it has been moved into the bitmap.
        const uint8_t* Block = Rows.get();
        TBitmap B;
        // Gives the bitmap other contents first, so the adoption has to replace a size, a format
        // and pixels, yet announce it only once.
        B.SetSize(9, 9);
        int Changes = 0;
        B.OnChange = [&](TObject*) { ++Changes; };
        B.TakeBottomUpRows(R.Width, R.Height, R.Format, MakePalette({0x102030, 0x405060}),
                           std::move(Rows));
        EXPECT_EQ(Changes, 1);
        EXPECT_EQ(B.Width(), R.Width);
        EXPECT_EQ(B.Height(), R.Height);
        EXPECT_EQ(B.PixelFormat(), R.Format);
        EXPECT_EQ(B.RowStride(), Stride);
        // Row 0 now starts the block although it was stored last, so the rows are reversed in
        // place.
        EXPECT_EQ(B.ScanLine(0), Block); // the very memory handed over
        for (int Y = 0; Y < R.Height; ++Y) {
            for (int64_t X = 0; X < Used; ++X)
                EXPECT_EQ(B.ScanLine(Y)[X], uint8_t(Y * 16 + X)) << Y << "," << X;
            // The 0xEE junk must be gone: padding is cleared during the adoption.
            for (int64_t X = Used; X < Stride; ++X)
                EXPECT_EQ(B.ScanLine(Y)[X], 0) << "padding " << Y << "," << X;
        }
        if (R.Format == pf8bit) {
            EXPECT_EQ(PaletteEntryCount(B.GetPalette()), 2);
            EXPECT_EQ(B.ColorTable()[1], 0x405060u);
        }
    }
}

TEST(BitmapAdopt, RefusesRowsItCannotHold) {
    struct Row {
        int Width, Height;
        TPixelFormat Format;
    };
    // A zero side is refused here, although loading a file with a zero side works.
    const Row Rows[] = {{0, 1, pf8bit}, {1, 0, pf8bit}, {-1, 1, pf8bit}, {1, 1, pfCustom}};
    for (const Row& R : Rows) {
        TBitmap B;
        B.SetSize(2, 2);
        EXPECT_ANY_THROW(B.TakeBottomUpRows(R.Width, R.Height, R.Format, nullptr,
                                            std::make_unique<uint8_t[]>(4)))
            << R.Width << "x" << R.Height;
        // A refusal leaves the earlier bitmap as it was.
        EXPECT_EQ(B.Width(), 2);
    }
    // Beyond the largest bitmap the system creates.
    TBitmap B;
    // 1.6 billion bytes still fit in an int, so this meets the size limit and not an overflow. The
    // buffer holds only 4 bytes, so the refusal must come before any row is touched.
    EXPECT_THROW(B.TakeBottomUpRows(40000, 40000, pf8bit, nullptr, std::make_unique<uint8_t[]>(4)),
                 EOutOfResources);
    EXPECT_EQ(B.Width(), 0);
}

TEST(BitmapFile, EveryDepthRoundTrips) {
    struct Row {
        // Loaded differs from Format only for pfDevice: the file records just 32 bits, so it comes
        // back as pf32bit.
        TPixelFormat Format, Loaded;
        int Bits;
        // Compression 3 means that colour masks follow the header. 5-6-5 needs them, because an
        // uncompressed 16-bit BMP is read as 5-5-5.
        uint32_t Compression, ColorsUsed;
        int LoadedColors;
    };
    // The 8-bit rows below the first use indices up to 249 beyond the table's 5 colours; they
    // read as black entries added up to the highest index.
    const Row Rows[] = {
        {pf1bit, pf1bit, 1, 0, 2, 2},    {pf4bit, pf4bit, 4, 0, 16, 16},
        {pf8bit, pf8bit, 8, 0, 5, 250},  {pf15bit, pf15bit, 16, 0, 0, 0},
        {pf16bit, pf16bit, 16, 3, 0, 0}, {pf24bit, pf24bit, 24, 0, 0, 0},
        {pf32bit, pf32bit, 32, 0, 0, 0}, {pfDevice, pf32bit, 32, 0, 0, 0},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Bits);
        auto Original = Patterned(R.Format);
        Bytes File = Saved(*Original);
        // The two headers take 14 + 40 bytes. Stopping here keeps the reads at fixed offsets below
        // inside the file.
        ASSERT_GE(File.size(), 54u);
        EXPECT_EQ(Le32(File, 2), File.size());
        EXPECT_EQ(Le32(File, 22), 5u); // positive height: bottom-up
        EXPECT_EQ(File[28], R.Bits);
        EXPECT_EQ(Le32(File, 30), R.Compression);
        EXPECT_EQ(Le32(File, 46), R.ColorsUsed);

        TBitmap Copy;
        Load(Copy, File);
        ASSERT_EQ(Copy.PixelFormat(), R.Loaded);
        ASSERT_EQ(Copy.Width(), 13);
        ASSERT_EQ(Copy.Height(), 5);
        EXPECT_EQ(PaletteEntryCount(Copy.GetPalette()), R.LoadedColors);
        for (int Y = 0; Y < 5; ++Y) {
            // Colours are compared as well as bytes, since equal indices with a different palette
            // would pass the byte comparison alone.
            for (int X = 0; X < 13; ++X)
                EXPECT_EQ(Rgb(Copy, X, Y), Rgb(*Original, X, Y));
            EXPECT_EQ(std::memcmp(Copy.ScanLine(Y), Original->ScanLine(Y), (13 * R.Bits + 7) / 8),
                      0);
        }
    }
}

// A BMP file built field by field.
struct BMPFile {
    int32_t Width = 2, Height = 2;
    uint16_t Planes = 1, Bits = 24;
    uint32_t Compression = 0, ColorsUsed = 0, HeaderSize = 40;
    int32_t PixelOffsetDelta = 0; // added to the true offset
    Bytes Extra;                  // masks or colour table
    Bytes Pixels;

    // Writes the 14-byte file header, the info header, Extra and the pixels without checking any
    // of them, so a test can build contradictory files by changing single fields.
    Bytes Data() const {
        Bytes D = {'B', 'M'};
        auto Put32 = [&](uint32_t V) {
            for (int i = 0; i < 4; ++i)
                D.push_back(uint8_t(V >> (8 * i)));
        };
        auto Put16 = [&](uint16_t V) {
            D.push_back(uint8_t(V));
            D.push_back(uint8_t(V >> 8));
        };
        uint32_t Offset = 14 + HeaderSize + uint32_t(Extra.size());
        Put32(Offset + uint32_t(Pixels.size()));
        Put32(0);
        // Added as signed numbers so that the delta may be negative: 54 - 20 = 34 points into the
        // info header. The file size written above ignores the delta.
        Put32(uint32_t(int32_t(Offset) + PixelOffsetDelta));
        Put32(HeaderSize);
        Put32(uint32_t(Width));
        Put32(uint32_t(Height));
        Put16(Planes);
        Put16(Bits);
        Put32(Compression);
        Put32(uint32_t(Pixels.size()));
        Put32(0);
        Put32(0);
        Put32(ColorsUsed);
        Put32(0);
        // Also cuts: a HeaderSize of 20 shortens the data to 34 bytes, dropping the fields already
        // written after that point.
        D.resize(14 + HeaderSize, 0); // later header versions: the rest stays 0
        D.insert(D.end(), Extra.begin(), Extra.end());
        D.insert(D.end(), Pixels.begin(), Pixels.end());
        return D;
    }
};

// Two rows of two 24-bit pixels, each row padded to 8 bytes, first stored row first.
const Bytes TwoRows = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};

TEST(BitmapFile, ReadsBottomUpAndTopDownRows) {
    // A negative height marks a file whose first stored row is the top one; the loaded bitmap
    // reports 2 in both cases.
    for (int32_t Height : {2, -2}) {
        BMPFile F;
        F.Height = Height;
        F.Pixels = TwoRows;
        TBitmap B;
        Load(B, F.Data());
        ASSERT_EQ(B.Height(), 2);
        int FirstStored = Height > 0 ? 1 : 0; // bottom-up files store the bottom row first
        EXPECT_EQ(B.ScanLine(FirstStored)[0], 1) << Height;
        EXPECT_EQ(B.ScanLine(1 - FirstStored)[3], 4) << Height;
    }
}

TEST(BitmapFile, ReadsOtherHeadersAndBitFields) {
    BMPFile V5;
    // The 84 bytes beyond the basic 40-byte header are zero, so the pixels are found only if the
    // larger header size is taken into account.
    V5.HeaderSize = 124;
    V5.Pixels = TwoRows;
    TBitmap B;
    Load(B, V5.Data());
    EXPECT_EQ(B.ScanLine(1)[3], 2);

    BMPFile Masked;
    Masked.Bits = 32;
    Masked.Compression = 3;
    Masked.Width = 1;
    Masked.Height = 1;
    // Little-endian masks for red 0x00FF0000, green 0x0000FF00 and blue 0x000000FF. That is the
    // usual 32-bit layout, so the stored bytes 0x30, 0x20, 0x10 read as 0x102030.
    Masked.Extra = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
    Masked.Pixels = {0x30, 0x20, 0x10, 0};
    Load(B, Masked.Data());
    EXPECT_EQ(B.PixelFormat(), pf32bit);
    EXPECT_EQ(Rgb(B, 0, 0), 0x102030u);

    // The oldest header: 16-bit sizes and three-byte colour entries.
    Bytes Core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0,    0,    32,   0,    0,    0,    12,   0, 0, 0,
                  2,   0,   1, 0, 1, 0, 1, 0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0, 0, 0};
    // The table's entries are blue first: entry 0 is red and entry 1 is blue. The pixel byte 0x40
    // starts with the bits 0 and 1. The file size field is 0, and the file still has to load.
    Load(B, Core);
    EXPECT_EQ(B.PixelFormat(), pf1bit);
    EXPECT_EQ(Rgb(B, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(B, 1, 0), 0x0000FFu);
}

// A colour table shorter than the depth allows may meet pixels beyond it. They read as black,
// as browsers show them, through black entries added up to the highest index the pixels use,
// so that every pixel has an entry; bits and nibbles beyond the width are no pixels.
TEST(BitmapFile, IndicesBeyondTheTableReadAsAddedBlackEntries) {
    struct Row {
        std::string Name;
        Bytes File;
        int Colors;
        std::vector<uint32_t> Shown;
    };
    // Builds a one-row file whose table entry i is 0x408001 + 0x10 * i. No entry is black, so a
    // black pixel can only come from an added entry.
    auto Short = [](uint16_t Bits, int32_t Width, uint32_t Colors, Bytes Pixels) {
        BMPFile F;
        F.Bits = Bits;
        F.Width = Width;
        F.Height = 1;
        F.ColorsUsed = Colors;
        for (uint32_t i = 0; i < Colors; ++i)
            F.Extra.insert(F.Extra.end(), {uint8_t(0x10 * i + 1), 0x80, 0x40, 0});
        F.Pixels = std::move(Pixels);
        return F.Data();
    };
    // In the second row the bytes 0x07, 0x10 hold the indices 0, 7 and 1; 7 needs entries 0 to 7,
    // hence 8 colours, with entries 2 to 7 black. In the third, width 1 makes only the 2 of 0x2F a
    // pixel, so the 15 beside it adds nothing.
    std::vector<Row> Rows = {
        {"8 bits, three colours, all inside",
         Short(8, 3, 3, {2, 0, 1, 0xFF}),
         3,
         {0x408021, 0x408001, 0x408011}},
        {"4 bits, two colours, index 7",
         Short(4, 3, 2, {0x07, 0x10, 0, 0}),
         8,
         {0x408001, 0, 0x408011}},
        {"4 bits, three colours, padding nibble 15",
         Short(4, 1, 3, {0x2F, 0xFF, 0, 0}),
         3,
         {0x408021}},
        {"1 bit, one colour, index 1", Short(1, 2, 1, {0x40, 0, 0, 0}), 2, {0x408001, 0}},
        {"1 bit, one colour, padding bits set", Short(1, 1, 1, {0x7F, 0xFF, 0, 0}), 1, {0x408001}},
    };
    // Needs an entry for every file ShortTableBMPs returns, since the loop below uses the file's
    // position as the index.
    const int Colors[] = {5, 8, 2}; // of the shared files, in their order
    const std::vector<TShortTableBMP> Files = ShortTableBMPs();
    for (size_t i = 0; i < Files.size(); ++i)
        Rows.push_back({Files[i].Name, Files[i].File, Colors[i], Files[i].Shown});
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TBitmap B;
        Load(B, R.File);
        // Stops on a wrong width, because the loop below uses each column as an index into Shown.
        ASSERT_EQ(B.Width(), int(R.Shown.size()));
        EXPECT_EQ(PaletteEntryCount(B.GetPalette()), R.Colors);
        for (int X = 0; X < B.Width(); ++X)
            EXPECT_EQ(Rgb(B, X, 0), R.Shown[size_t(X)]) << X;
        // The pixels keep their indices.
        EXPECT_EQ(std::memcmp(B.ScanLine(0), R.File.data() + R.File.size() - 4, 1), 0);
    }
}

// Rows without columns (or columns without rows) hold no bytes, so neither the reader nor the
// writer may spend a step on each of the two billion rows a header can name. (A step per row
// takes seconds for each of these rows, which together run past the test's time limit.)
TEST(BitmapFile, SizesWithoutPixelsLoadAndSaveWithoutVisitingRows) {
    struct Row {
        int32_t Width, Height;
        uint16_t Bits;
    };
    // Negative heights stop at -INT_MAX, whose positive counterpart still fits in an int. INT_MIN
    // has none and is refused as malformed.
    const Row Rows[] = {
        {0, INT_MAX, 1},  {0, -INT_MAX, 4},  {0, INT_MAX, 8}, {0, -INT_MAX, 16},
        {0, INT_MAX, 24}, {0, -INT_MAX, 32}, {INT_MAX, 0, 1}, {0, 0, 32},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.Width << " x " << R.Height << " x " << R.Bits);
        BMPFile F;
        F.Width = R.Width;
        F.Height = R.Height;
        F.Bits = R.Bits;
        // Indexed files get a single colour; its four bytes are what Extra.size() adds to the
        // expected size of the saved file.
        if (R.Bits <= 8) {
            F.ColorsUsed = 1;
            F.Extra = {0x30, 0x20, 0x10, 0};
        }
        TBitmap B;
        Load(B, F.Data());
        EXPECT_EQ(B.Width(), R.Width);
        EXPECT_EQ(B.Height(), R.Height < 0 ? -R.Height : R.Height);
        EXPECT_TRUE(B.Empty());

        Bytes File = Saved(B);
        EXPECT_EQ(File.size(), 54u + F.Extra.size()); // the headers and the table only
        TBitmap Again;
        Load(Again, File);
        EXPECT_EQ(Again.Width(), B.Width());
        EXPECT_EQ(Again.Height(), B.Height());
        EXPECT_EQ(Again.PixelFormat(), B.PixelFormat());
    }
}

TEST(BitmapFile, MalformedStreamsAreRefusedAndChangeNothing) {
    // Starts from a valid 2 x 2 file and applies one change, so each refusal can be traced to that
    // change.
    auto With = [](auto Change) {
        BMPFile F;
        F.Pixels = TwoRows;
        Change(F);
        return F.Data();
    };
    struct Row {
        const char* Name;
        Bytes Data;
        const char* Message;
    };
    Bytes BadSignature = With([](BMPFile&) {});
    BadSignature[1] = 'X';
    Bytes CutHeader = With([](BMPFile&) {});
    // Ends right after the depth field, in the middle of the info header.
    CutHeader.resize(30);
    Bytes CutRows = With([](BMPFile&) {});
    // The byte removed is only padding of the last row, yet the file counts as incomplete.
    CutRows.pop_back();
    const Row Rows[] = {
        {"empty stream", {}, SInvalidBitmap},
        {"signature", BadSignature, SInvalidBitmap},
        {"header cut short", CutHeader, SInvalidBitmap},
        {"rows cut short", CutRows, SInvalidBitmap},
        {"header size", With([](BMPFile& F) { F.HeaderSize = 20; }), SInvalidBitmap},
        {"planes", With([](BMPFile& F) { F.Planes = 2; }), SInvalidBitmap},
        {"depth", With([](BMPFile& F) { F.Bits = 3; }), SInvalidBitmap},
        {"negative width", With([](BMPFile& F) { F.Width = -2; }), SInvalidBitmap},
        {"height INT_MIN", With([](BMPFile& F) { F.Height = INT_MIN; }), SInvalidBitmap},
        {"huge size, little data", With([](BMPFile& F) { F.Width = F.Height = 0x7FFFFFFF; }),
         SInvalidBitmap},
        {"pixels beyond the end", With([](BMPFile& F) { F.PixelOffsetDelta = 100; }),
         SInvalidBitmap},
        {"pixels inside the header", With([](BMPFile& F) { F.PixelOffsetDelta = -20; }),
         SInvalidBitmap},
        {"too many colours", With([](BMPFile& F) {
             F.Bits = 1;
             // One bit can address two colours, so a table of three contradicts the depth.
             F.ColorsUsed = 3;
         }),
         SInvalidBitmap},
        {"run-length coded", With([](BMPFile& F) {
             F.Bits = 8;
             // This file and the next are refused with a different message: they use features of
             // the format that the reader does not support.
             F.Compression = 1;
         }),
         SUnsupportedBitmapFormat},
        {"unusual bit fields", With([](BMPFile& F) {
             F.Bits = 16;
             F.Compression = 3;
             // The masks are 0x000F, 0x00F0 and 0x0F00, four bits per colour, which matches
             // neither 5-5-5 nor 5-6-5.
             F.Extra = {0x0F, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0x0F, 0, 0};
         }),
         SUnsupportedBitmapFormat},
    };
    for (const Row& R : Rows) {
        // Holds a known pixel before the load, so a load that fails halfway and has already
        // altered the bitmap is noticed below.
        auto B = RowOf({0x123456});
        try {
            Load(*B, R.Data);
            ADD_FAILURE() << R.Name;
        } catch (const EInvalidGraphic& E) {
            EXPECT_STREQ(E.what(), R.Message) << R.Name;
        }
        EXPECT_EQ(B->Width(), 1) << R.Name;
        EXPECT_EQ(Rgb(*B, 0, 0), 0x123456u) << R.Name;
    }
}

} // namespace
