// Icons from .ico files, metafiles played onto canvases, and a bitmap's colour table read
// through its device context.
#include "platform/Canvas.h"
#include "platform/Icons.h"
#include "platform/Metafiles.h"
#include "tests/support/IconBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Turns a TColor into 0xRRGGBB, so that expected values can be written the way the icon builder
// takes its colours.
uint32_t Rgb(TColor C) {
    return uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
}

std::unique_ptr<TIcon> LoadIcon(const IconBytes& Data) {
    auto Icon = std::make_unique<TIcon>();
    TMemoryStream Stream(Data);
    Icon->LoadFromStream(Stream);
    return Icon;
}

// A 3 x 2 icon whose top-left pixel is red, the others blue, the top-right one transparent.
IconImageLayout ThreeByTwo(int Bits) {
    // Indexed depths get a palette of just two colours, blue at 0 and red at 1, so the same
    // picture fits even one bit per pixel.
    IconImageLayout S;
    S.Width = 3;
    S.Height = 2;
    S.Bits = Bits;
    const bool Indexed = Bits <= 8;
    if (Indexed) S.Palette = {0x0000FF, 0xFF0000};
    // Captures by value, because the function object is called after this function has returned.
    S.Pixel = [Indexed](int X, int Y) -> uint32_t {
        const bool Red = X == 0 && Y == 0;
        if (Indexed) return Red ? 1 : 0;
        const uint32_t Alpha = X == 2 && Y == 0 ? 0 : 0xFF000000u; // what a 32-bit image uses
        return Alpha | (Red ? 0xFF0000u : 0x0000FFu);
    };
    // The same pixel that has alpha 0 above, so every depth is expected to give one and the same
    // mask.
    S.Transparent = [](int X, int Y) { return X == 2 && Y == 0; };
    return S;
}

struct DepthCase {
    int Bits;
    TPixelFormat Format;
};

class IconDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(IconDepthTest, LoadsPixelsTopDownAndTheMask) {
    auto Icon = LoadIcon(IconFile({IconImage(ThreeByTwo(GetParam().Bits))}));
    ASSERT_FALSE(Icon->Empty());
    EXPECT_EQ(Icon->Width(), 3);
    EXPECT_EQ(Icon->Height(), 2);
    EXPECT_EQ(Icon->Pixels()->PixelFormat(), GetParam().Format);
    // Icon images are stored with the bottom row first. Without turning the rows over, red would
    // appear at (0, 1) and blue here.
    EXPECT_EQ(Rgb(Icon->Pixels()->PixelColor(0, 0)), 0xFF0000u);
    EXPECT_EQ(Rgb(Icon->Pixels()->PixelColor(1, 0)), 0x0000FFu);
    EXPECT_EQ(Rgb(Icon->Pixels()->PixelColor(0, 1)), 0x0000FFu);
    ASSERT_NE(Icon->Mask(), nullptr);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 3; ++X)
            EXPECT_EQ(Icon->Mask()->Pixel(X, Y), X == 2 && Y == 0) << X << "," << Y;
}

INSTANTIATE_TEST_SUITE_P(Depths, IconDepthTest,
                         ::testing::Values(DepthCase{1, pf1bit}, DepthCase{4, pf4bit},
                                           DepthCase{8, pf8bit}, DepthCase{24, pf24bit},
                                           DepthCase{32, pf32bit}));

// As in a BMP file, indices beyond a short colour table read as black entries added up to the
// highest index the pixels use.
TEST(IconTest, IndicesBeyondTheColourTableGetBlackEntries) {
    struct Row {
        int Bits;
        uint32_t Beyond;
    };
    // The tables must grow to 2, 10 and 201 entries: just as far as the highest index used, not to
    // the full 16 or 256 of the depth.
    for (const Row& R : {Row{1, 1}, Row{4, 9}, Row{8, 200}}) {
        SCOPED_TRACE(R.Bits);
        IconImageLayout S = ThreeByTwo(R.Bits);
        // With a single entry, any index from 1 up lies beyond the table.
        S.Palette = {0x0000FF};
        S.Pixel = [&](int X, int Y) { return X == 1 && Y == 1 ? R.Beyond : 0u; };
        auto Icon = LoadIcon(IconFile({IconImage(S)}));
        TBitmap& Pixels = *Icon->Pixels();
        EXPECT_EQ(PaletteEntryCount(Pixels.GetPalette()), int(R.Beyond) + 1);
        EXPECT_EQ(Rgb(Pixels.PixelColor(1, 1)), 0x000000u);
        // Filling up the table must leave the entry from the file alone.
        EXPECT_EQ(Rgb(Pixels.PixelColor(0, 1)), 0x0000FFu);
    }
}

TEST(IconTest, ThirtyTwoBitAlphaZeroIsTheMaskAndTheAndRowsMayBeMissing) {
    IconImageLayout S = ThreeByTwo(32);
    // Alpha 0x80 still counts as opaque; only the pixel at (1, 1) with alpha 0 is masked, whatever
    // its colour.
    S.Pixel = [](int X, int Y) -> uint32_t { return X == 1 && Y == 1 ? 0x00123456u : 0x80FF0000u; };
    S.Transparent = [](int X, int) { return X == 0; }; // ignored: alpha decides
    for (bool WithMask : {true, false}) {
        // With the rows present they contradict the alpha, and without them the image ends early;
        // both must give the same mask.
        S.WithMask = WithMask;
        auto Icon = LoadIcon(IconFile({IconImage(S)}));
        for (int Y = 0; Y < 2; ++Y)
            for (int X = 0; X < 3; ++X)
                EXPECT_EQ(Icon->Mask()->Pixel(X, Y), X == 1 && Y == 1) << WithMask;
    }
}

TEST(IconTest, TheLargestImageIsChosenAndPNGEntriesAreSkipped) {
    // The larger image has the lower depth, so the choice is seen to go by size before depth. It
    // also stands last in the file, where taking the first usable entry would miss it.
    IconImageLayout Small = ThreeByTwo(8), Large = ThreeByTwo(4);
    Large.Width = 5;
    Large.Height = 4;
    // The PNG signature and four more bytes, enough for the entry to be recognised and passed
    // over.
    const IconBytes PNG = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    auto Icon = LoadIcon(IconFile({IconImage(Small), PNG, IconImage(Large)}));
    EXPECT_EQ(Icon->Width(), 5);
    EXPECT_EQ(Icon->Height(), 4);
    EXPECT_EQ(Icon->Pixels()->PixelFormat(), pf4bit);
}

TEST(IconTest, ThePictureContainerLoadsIconFiles) {
    const IconBytes Data = IconFile({IconImage(ThreeByTwo(8))});
    // The capital extension shows that the format is found whatever the case of the letters.
    const std::string Path = ::testing::TempDir() + "icon_" + std::to_string(getpid()) + ".ICO";
    {
        // The block closes the file, so that its bytes are written out before the picture reads
        // it.
        TFileStream File(Path, fmCreate);
        File.WriteBuffer(Data.data(), int64_t(Data.size()));
    }
    TPicture Picture;
    Picture.LoadFromFile(Path);
    // Removed before the checks, since a failing ASSERT would leave the test and the file behind.
    std::remove(Path.c_str());
    // The container chooses the class from the file's extension; the cast gives null if it chose
    // another one.
    auto* Icon = dynamic_cast<TIcon*>(Picture.Graphic());
    ASSERT_NE(Icon, nullptr);
    EXPECT_EQ(Icon->Width(), 3);
    EXPECT_EQ(TPicture::FileFormatDescription("ico"), "Icon");
}

TEST(IconTest, DrawingLeavesTheMaskedPixelsAlone) {
    auto Icon = LoadIcon(IconFile({IconImage(ThreeByTwo(24))}));
    TBitmap Target;
    Target.SetPixelFormat(pf24bit);
    Target.SetSize(3, 2);
    // Green occurs nowhere in the icon. The masked pixel is blue in the icon, so finding green at
    // (2, 0) proves that it was not drawn.
    Target.Canvas()->Brush()->SetColor(RGB(0, 255, 0));
    Target.Canvas()->FillRect({0, 0, 3, 2});
    Target.Canvas()->Draw(0, 0, Icon.get());
    EXPECT_EQ(Rgb(Target.PixelColor(0, 0)), 0xFF0000u);
    EXPECT_EQ(Rgb(Target.PixelColor(1, 0)), 0x0000FFu);
    EXPECT_EQ(Rgb(Target.PixelColor(2, 0)), 0x00FF00u);
}

TEST(IconTest, CopiesAreIndependentAndTheSizeIsFixed) {
    auto Icon = LoadIcon(IconFile({IconImage(ThreeByTwo(8))}));
    TIcon Copy;
    Copy.Assign(Icon.get());
    // Assigning null empties the source; pixels or a mask shared with the copy would be lost to it
    // as well.
    Icon->Assign(nullptr);
    EXPECT_TRUE(Icon->Empty());
    EXPECT_EQ(Copy.Width(), 3);
    EXPECT_TRUE(Copy.Mask()->Pixel(2, 0));
    EXPECT_THROW(Copy.SetWidth(4), EInvalidGraphicOperation);
    TMemoryStream Out;
    EXPECT_THROW(Copy.SaveToStream(Out), EInvalidGraphicOperation);
    TIconInfo Info;
    // The icon emptied above has no information to give, and the answer is false rather than an
    // exception.
    EXPECT_FALSE(GetIconInfo(Icon.get(), Info));
    ASSERT_TRUE(GetIconInfo(&Copy, Info));
    // Info refers to the icon's own mask and not to a duplicate, so it must not be used after the
    // icon is gone.
    EXPECT_EQ(Info.Mask, Copy.Mask());
}

// Bad files: each row spoils a good two-image file in one way.
struct BadIconCase {
    const char* Name;
    std::function<void(IconBytes&)> Spoil;
    const char* Message;
};

void Set32(IconBytes& B, size_t At, uint32_t V) {
    // Lowest byte first, as the file format stores its numbers. The four bytes from At must
    // already exist, since nothing is added to the vector.
    for (int k = 0; k < 4; ++k)
        B[At + size_t(k)] = uint8_t(V >> (8 * k));
}

// Where the first image's header starts in the good file; it takes 64 bytes (header, two
// colours, two rows of colour indices and two of the AND mask).
constexpr size_t FirstImage = IconDirectorySize + 2 * IconEntrySize;

class BadIconTest : public ::testing::TestWithParam<BadIconCase> {};

TEST_P(BadIconTest, IsRefusedWithAClearError) {
    IconImageLayout Second = ThreeByTwo(24);
    Second.Width = 2; // the first image is the larger and is the one decoded
    IconBytes Data = IconFile({IconImage(ThreeByTwo(8)), IconImage(Second)});
    // Works on bytes built afresh for this case, so no damage carries over to another.
    GetParam().Spoil(Data);
    TIcon Icon;
    TMemoryStream Stream(Data);
    try {
        Icon.LoadFromStream(Stream);
        FAIL() << "loaded";
    } catch (const EInvalidGraphic& E) {
        // Compares the whole text, so a file refused for a different reason than the intended one
        // fails the test.
        EXPECT_STREQ(E.what(), GetParam().Message);
    }
    // A failed load must not leave a half-filled icon.
    EXPECT_TRUE(Icon.Empty());
}

// Offsets below FirstImage change the directory, where an entry holds the image's size at 8 and
// its position at 12. Later ones change the first image's header. Its height counts colour and
// mask rows together, so ZeroHeight writes 1, which halves to 0. AndMaskMissing takes 8 bytes off
// the size: two mask rows, each three bits padded to four bytes.
const BadIconCase BadIcons[] = {
    {"Empty", [](IconBytes& B) { B.clear(); }, SIconTruncated},
    {"CursorType", [](IconBytes& B) { B[2] = 2; }, SIconInvalidDirectory},
    {"NoImages", [](IconBytes& B) { B[4] = 0; }, SIconInvalidDirectory},
    {"DirectoryCutShort", [](IconBytes& B) { B.resize(IconDirectorySize + 20); }, SIconTruncated},
    {"MoreEntriesThanTheFileHolds", [](IconBytes& B) { B[4] = 200; }, SIconTruncated},
    {"ImageBeyondTheEnd",
     [](IconBytes& B) { Set32(B, IconDirectorySize + 12, uint32_t(B.size())); },
     SIconInvalidDirectory},
    {"ImageSizeBeyondTheEnd", [](IconBytes& B) { Set32(B, IconDirectorySize + 8, 0x7FFFFFFF); },
     SIconInvalidDirectory},
    {"ImageInsideTheDirectory", [](IconBytes& B) { Set32(B, IconDirectorySize + 12, 6); },
     SIconInvalidDirectory},
    {"FileCutInTheLastImage", [](IconBytes& B) { B.resize(B.size() - 1); }, SIconInvalidDirectory},
    {"OnlyPNGImages",
     [](IconBytes& B) {
         const uint8_t Sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
         std::memcpy(&B[FirstImage], Sig, 8);
         // The first image takes 64 bytes, so this is where the second starts. Both have to be
         // marked, or the other one would be decoded.
         std::memcpy(&B[FirstImage + 64], Sig, 8);
     },
     SIconPNGUnsupported},
    {"SixteenBits", [](IconBytes& B) { B[FirstImage + 14] = 16; }, SIconUnsupportedDepth},
    {"Compressed", [](IconBytes& B) { B[FirstImage + 16] = 1; }, SIconInvalidImage},
    {"ZeroWidth", [](IconBytes& B) { Set32(B, FirstImage + 4, 0); }, SIconInvalidImage},
    {"ZeroHeight", [](IconBytes& B) { Set32(B, FirstImage + 8, 1); }, SIconInvalidImage},
    {"HugeWidth", [](IconBytes& B) { Set32(B, FirstImage + 4, 0x7FFFFFFF); }, SIconTruncated},
    {"HugeHeight", [](IconBytes& B) { Set32(B, FirstImage + 8, 0x7FFFFFFE); }, SIconTruncated},
    {"TooManyColours", [](IconBytes& B) { Set32(B, FirstImage + 32, 257); }, SIconInvalidImage},
    {"AndMaskMissing", [](IconBytes& B) { Set32(B, IconDirectorySize + 8, 64 - 8); },
     SIconTruncated},
    {"HeaderLargerThanTheImage", [](IconBytes& B) { Set32(B, FirstImage, 100000); },
     SIconInvalidImage},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Files, BadIconTest, ::testing::ValuesIn(BadIcons),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------------------------

struct MetafileTest : ::testing::Test {
    // Recorded coordinates refer to the metafile's own size of 4 by 2, which drawing maps onto the
    // target rectangle.
    TMetafile Metafile;
    TBitmap Target;
    void SetUp() override {
        Metafile.SetWidth(4);
        Metafile.SetHeight(2);
        Target.SetPixelFormat(pf24bit);
    }
    // Row by row from the top, so that a test can list the expected picture as it looks.
    std::vector<uint32_t> Colors() {
        std::vector<uint32_t> Result;
        for (int Y = 0; Y < Target.Height(); ++Y)
            for (int X = 0; X < Target.Width(); ++X)
                Result.push_back(Rgb(Target.PixelColor(X, Y)));
        return Result;
    }
};

TEST_F(MetafileTest, PlaysFilledRectanglesAndBitmapsInOrder) {
    TBitmap Dot;
    Dot.SetPixelFormat(pf24bit);
    Dot.SetSize(1, 1);
    Dot.Canvas()->SetPixels(0, 0, RGB(0, 0, 255));
    Metafile.RecordFillRect({0, 0, 2, 2}, RGB(255, 0, 0));
    // Lies inside the red rectangle. Its blue shows only if the records are played in the order
    // they were made.
    Metafile.RecordDraw(1, 1, &Dot);
    Dot.Canvas()->SetPixels(0, 0, RGB(0, 255, 0)); // the record keeps its own copy
    Target.SetSize(4, 2);
    // The metafile fills with red on this same canvas. White must neither appear in the area
    // without records, which stays black, nor be lost as the brush's colour afterwards.
    Target.Canvas()->Brush()->SetColor(clWhite);
    Target.Canvas()->Draw(0, 0, &Metafile);
    EXPECT_EQ(Colors(), (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0, 0, //
                                               0xFF0000, 0x0000FF, 0, 0}));
    EXPECT_EQ(Target.Canvas()->Brush()->Color(), clWhite); // the canvas's brush is restored
}

TEST_F(MetafileTest, IsScaledToTheTargetRectangle) {
    Metafile.RecordFillRect({2, 0, 4, 1}, RGB(255, 0, 0));
    Target.SetSize(8, 4);
    Target.Canvas()->StretchDraw({0, 0, 8, 4}, &Metafile);
    std::vector<uint32_t> Expected(32, 0);
    // Both directions double, so {2, 0, 4, 1} becomes {4, 0, 8, 2}: columns 4 to 7 of rows 0 and
    // 1.
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 4; X < 8; ++X)
            Expected[size_t(Y * 8 + X)] = 0xFF0000;
    EXPECT_EQ(Colors(), Expected);
}

TEST_F(MetafileTest, BadSizesAndStreamsAreRefused) {
    EXPECT_THROW(Metafile.SetWidth(-1), EInvalidGraphicOperation);
    // The refused width must leave the old one in place.
    EXPECT_EQ(Metafile.Width(), 4);
    TMemoryStream Stream;
    EXPECT_THROW(Metafile.LoadFromStream(Stream), EInvalidGraphicOperation);
    EXPECT_THROW(Metafile.SaveToStream(Stream), EInvalidGraphicOperation);
}

// ---------------------------------------------------------------------------------------------

TEST(DIBColorTableTest, AnswersTheIndexedBitmapsEntries) {
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(pf8bit);
    TLogPalette Log;
    Log.palPalEntry = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    Bitmap.SetPalette(CreatePalette(Log));
    uint8_t Quads[256 * 4] = {};
    // Starting at entry 1 of three, only two are left. The answer is the number of entries
    // written, not the 256 asked for.
    ASSERT_EQ(GetDIBColorTable(Bitmap.Canvas()->Handle(), 1, 256, Quads), 2);
    // The table has blue first and a zero fourth byte, so entry 1 with red 4, green 5 and blue 6
    // reads 6, 5, 4, 0.
    EXPECT_EQ(std::vector<uint8_t>(Quads, Quads + 8),
              (std::vector<uint8_t>{6, 5, 4, 0, 9, 8, 7, 0}));
    Bitmap.SetPixelFormat(pf24bit);
    // A true-colour bitmap has no table, and the handle 0 below names no device context; both
    // answer 0 entries.
    EXPECT_EQ(GetDIBColorTable(Bitmap.Canvas()->Handle(), 0, 256, Quads), 0);
    EXPECT_EQ(GetDIBColorTable(0, 0, 256, Quads), 0);
}

TEST(CopyImageTest, AMonochromeMaskBecomesABlackAndWhiteBitmap) {
    // A width of 17 is not a whole number of bytes and reaches one pixel into the third byte of a
    // row, so a mistake in row length or padding would show at column 16.
    TMonoBitmap Mask(17, 2);
    Mask.SetPixel(16, 0, true);
    Mask.SetPixel(0, 1, true);
    std::unique_ptr<TBitmap> Copy = CopyImage(Mask);
    ASSERT_EQ(Copy->PixelFormat(), pf1bit);
    ASSERT_EQ(Copy->Width(), 17);
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < 17; ++X)
            EXPECT_EQ(Rgb(Copy->PixelColor(X, Y)), Mask.Pixel(X, Y) ? 0xFFFFFFu : 0u);
}

} // namespace
