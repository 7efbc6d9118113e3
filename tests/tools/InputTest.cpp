// gifimage convert's inputs: pictures the readers must take in soundly, and the messages about
// inputs that name the file they are about.
#include "tests/support/ShortTableBMPs.h"
#include "tests/tools/CliRun.h"
#include "tests/tools/TestPng.h"
#include "tools/gifimage/Png.h"

#include "gif/GIFImage.h"

#include <gtest/gtest.h>

namespace {

using namespace clirun;
using testpng::TKind;
using testpng::TPicture;
using testpng::TRgba;

TRgba Opaque(uint32_t Rgb) {
    return {uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb), 255};
}

// The first frame of Gif as the tool plays it, on a white canvas.
TPicture Shown(const TTempFolder& Folder, const std::string& Gif) {
    const std::string Frames = Folder / "frames";
    std::filesystem::remove_all(Frames);
    TResult R = RunCli("frames " + Gif + " " + Frames + " --format png");
    EXPECT_EQ(R.Status, 0) << R.Err;
    return testpng::Decode(ReadBytes(Frames + "/frame_000.png"));
}

TEST(CliInput, BmpIndicesBeyondTheColourTableBecomeBlackPixelsOfASavedFrame) {
    TTempFolder Folder("gifimage-cli-input-bmp");
    for (const TShortTableBMP& F : ShortTableBMPs()) {
        SCOPED_TRACE(F.Name);
        const std::string In = Folder.Write("short.bmp", F.File);
        const std::string Out = Folder / "short.gif";
        TResult R = RunCli("convert " + In + " " + Out);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        const TPicture Picture = Shown(Folder, Out);
        ASSERT_EQ(Picture.Width, int(F.Shown.size()));
        for (int X = 0; X < Picture.Width; ++X)
            EXPECT_EQ(Picture.At(X, 0), Opaque(F.Shown[size_t(X)])) << X;
    }
}

TPicture Plain(int Width, int Height) {
    TPicture P{Width, Height, {}};
    for (int i = 0; i < Width * Height; ++i)
        P.Pixels.push_back({uint8_t(i * 7), uint8_t(i * 3), 9, 255});
    return P;
}

// Pictures of different sizes make a screen as large as the largest; each smaller picture is
// named once, none is blamed for the screen growing.
TEST(CliInput, PicturesOfDifferentSizesNameTheSmallerOnesOnce) {
    TTempFolder Folder("gifimage-cli-input-sizes");
    const std::string Small = Folder.Write("s10.png", testpng::Encode(Plain(10, 10), TKind::Rgb8));
    const std::string Large = Folder.Write("s20.png", testpng::Encode(Plain(20, 20), TKind::Rgb8));
    const std::string Wide = Folder.Write("w30.png", testpng::Encode(Plain(30, 5), TKind::Rgb8));
    GIFBuilder B;
    B.Header("GIF89a", 20, 20, 0x80).Colors({0xFF0000, 0x00FF00});
    const std::string Gif = Folder.Write(
        "g20.gif", B.Descriptor(0, 0, 20, 20).Pixels(2, Bytes(400, 1)).Trailer().Data());
    const std::string Out = Folder / "out.gif";
    const std::string OnScreen20 = ": warning: the 10 x 10 picture covers only the top left "
                                   "corner of the 20 x 20 screen\n";
    struct Row {
        std::string Inputs;
        std::string Err;
    };
    const Row Rows[] = {
        {Small + " " + Large, Small + OnScreen20},
        {Large + " " + Small, Small + OnScreen20},
        {Large + " " + Large, ""},
        {Gif + " " + Small, Small + OnScreen20},
        {Small + " " + Gif + " " + Large, Small + OnScreen20},
        {Small + " " + Wide,
         Small +
             ": warning: the 10 x 10 picture covers only the top left corner of the 30 x 10 "
             "screen\n" +
             Wide +
             ": warning: the 30 x 5 picture covers only the top left corner of the 30 x "
             "10 screen\n"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Inputs);
        TResult Got = RunCli("convert " + R.Inputs + " " + Out);
        EXPECT_EQ(Got.Status, 0);
        EXPECT_EQ(Got.Err, R.Err);
    }
}

// Every message about an input that cannot be read names it; a folder says it is one.
TEST(CliInput, InputsThatCannotBeReadAreNamed) {
    TTempFolder Folder("gifimage-cli-input-unreadable");
    const std::string Good = Folder.Write("good.png", testpng::Encode(Plain(3, 3), TKind::Rgb8));
    const std::string Sub = Folder / "pictures";
    std::filesystem::create_directory(Sub);
    struct Row {
        std::string Input;
        std::string Err;
    };
    const Row Rows[] = {
        {Sub, Sub + ": is a folder, not a picture\n"},
        {Sub + "/", Sub + "/: is a folder, not a picture\n"},
        {Folder / "missing.png", Folder / "missing.png"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Input);
        TResult Got = RunCli("convert " + Good + " " + R.Input + " " + (Folder / "out.gif"));
        EXPECT_EQ(Got.Status, 1);
        EXPECT_NE(Got.Err.find(R.Err), std::string::npos) << Got.Err;
        EXPECT_FALSE(std::filesystem::exists(Folder / "out.gif"));
    }
}

// The mask travels as a colour no opaque pixel has. A picture can have every one of the 2^24
// colours and transparent pixels besides: the transparent ones must stay transparent and the
// opaque ones opaque, and no opaque pixel may change more than a level of one channel.
TEST(PngInput, TheTransparentColourIsExactEvenWhenEveryColourIsTaken) {
    constexpr int Side = 4096; // Side x Side pixels hold each colour once
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(pf24bit);
    Bitmap.SetSize(Side, Side + 1);
    TMonoBitmap Mask(Side, Side + 1);
    // Row 7 again below the others; each column is masked in one of the two.
    auto ColorAt = [](int X, int Y) { return uint32_t(Y == Side ? 7 : Y) * Side + uint32_t(X); };
    for (int Y = 0; Y <= Side; ++Y) {
        uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Side; ++X) {
            const uint32_t Color = ColorAt(X, Y);
            Row[3 * X] = uint8_t(Color);
            Row[3 * X + 1] = uint8_t(Color >> 8);
            Row[3 * X + 2] = uint8_t(Color >> 16);
        }
    }
    for (int X = 0; X < Side; ++X)
        Mask.SetPixel(X, X % 2 ? 7 : Side, true);

    KeyOutMask(Bitmap, Mask);
    ASSERT_TRUE(Bitmap.Transparent());
    const TMonoBitmap& Keyed = Bitmap.MaskHandle();
    EXPECT_TRUE(Keyed.Bits() == Mask.Bits()) << "the transparent colour's pixels are the masked";
    int Changed = 0;
    for (int Y = 0; Y <= Side; ++Y) {
        const uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Side; ++X) {
            if (Mask.Pixel(X, Y)) continue;
            const uint32_t Was = ColorAt(X, Y);
            const int Levels[3] = {std::abs(Row[3 * X] - int(Was & 0xFF)),
                                   std::abs(Row[3 * X + 1] - int(Was >> 8 & 0xFF)),
                                   std::abs(Row[3 * X + 2] - int(Was >> 16))};
            if (Levels[0] + Levels[1] + Levels[2] == 0) continue;
            ++Changed;
            EXPECT_EQ(Levels[0] + Levels[1] + Levels[2], 1) << X << ", " << Y;
        }
    }
    EXPECT_LE(Changed, 1) << "one colour gives way, and it is used once";
}

// A PNG of Width x Height grey pixels whose image data is an empty compressed stream: what the
// header announces costs nothing to write down.
Bytes AnnouncingPng(uint32_t Width, uint32_t Height) {
    Bytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto Chunk = [&](const char* Type, Bytes Data) {
        Bytes Typed(Type, Type + 4);
        Typed.insert(Typed.end(), Data.begin(), Data.end());
        uint32_t Crc = 0xFFFFFFFF;
        for (uint8_t Byte : Typed) {
            Crc ^= Byte;
            for (int k = 0; k < 8; ++k)
                Crc = Crc >> 1 ^ (Crc & 1 ? 0xEDB88320u : 0);
        }
        auto Put32 = [&](uint32_t V) {
            for (int Shift = 24; Shift >= 0; Shift -= 8)
                Png.push_back(uint8_t(V >> Shift));
        };
        Put32(uint32_t(Data.size()));
        Png.insert(Png.end(), Typed.begin(), Typed.end());
        Put32(~Crc);
    };
    auto Big = [](uint32_t V) {
        return Bytes{uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)};
    };
    Bytes Header = Big(Width);
    for (uint8_t Byte : Big(Height))
        Header.push_back(Byte);
    Header.insert(Header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, not interlaced
    Chunk("IHDR", Header);
    Chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    Chunk("IEND", {});
    return Png;
}

// The component's limit on the pixels of a picture, set for one test.
class TPixelLimit {
public:
    explicit TPixelLimit(int64_t Limit) : FSaved(MaxImagePixels) { MaxImagePixels = Limit; }
    ~TPixelLimit() { MaxImagePixels = FSaved; }

private:
    int64_t FSaved;
};

// The header is checked against the component's limit before any pixel is decoded or memory
// is taken for one: an empty data stream under a header within the limit is a decoding error,
// one under a header beyond it the size error.
TEST(PngInput, AHeaderAnnouncingMorePixelsThanTheLimitIsRefusedBeforeDecoding) {
    struct Row {
        int64_t Limit;
        uint32_t Width, Height;
        const char* Error;
    };
    const Row Rows[] = {
        {100, 10, 10, "bad PNG"},
        {100, 11, 10, "PNG too large: 11 x 10 is more than 100 pixels"},
        {100, 1, 101, "PNG too large: 1 x 101 is more than 100 pixels"},
        {100, 65535, 65535, "PNG too large: 65535 x 65535 is more than 100 pixels"},
        {MaxImagePixels, 16385, 16384, "PNG too large: 16385 x 16384 is more than 268435456"},
        {MaxImagePixels, 65535, 65535, "PNG too large"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.Width << " x " << R.Height << ", limit " << R.Limit);
        TPixelLimit Limit(R.Limit);
        try {
            DecodePng(AnnouncingPng(R.Width, R.Height));
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& E) {
            EXPECT_NE(std::string(E.what()).find(R.Error), std::string::npos) << E.what();
        }
    }
    // Within the limit a picture decodes.
    TPixelLimit Limit(100);
    TPicture Grey{10, 10, std::vector<TRgba>(100, TRgba{7, 7, 7, 255})};
    TPngPicture Decoded = DecodePng(testpng::Encode(Grey, TKind::Gray8));
    EXPECT_EQ(Decoded.Bitmap->Width(), 10);
}

} // namespace
