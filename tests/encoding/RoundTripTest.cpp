// Whatever either encoder writes, in every way the optimizer may choose, giflib reads as exactly
// the frames' pixels, and so does the component's own loader.
#include "tests/encoding/EncodingSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds images from a list of cases, saves each with the LZW and the run-length encoder, and
// checks the bytes with two readers. Seeded generators make the pictures, so a failure repeats
// with the same pixels. The saved file goes to giflib first, then to the component's loader, whose
// image is saved once more and compared byte by byte. The pixels in the case are the reference for
// both readers. The last test checks only the size of run-length output.
struct TCase {
    std::string Name;
    int ScreenWidth, ScreenHeight, GlobalColors;
    std::vector<TFrameLayout> Frames;
};

// Colors counts only when Local is set: it is then the size of the frame's own table, while 0
// leaves the frame on the global one.
TFrameLayout Whole(int Width, int Height, int Colors, Bytes Pixels, bool Local = false) {
    return {0, 0, Width, Height, false, Local ? Colors : 0, std::move(Pixels)};
}

// Runs of random length (1 to MaxRun) and colour.
Bytes RandomRuns(size_t Count, int Colors, int MaxRun, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Pixels;
    while (Pixels.size() < Count) {
        // The last run is cut to what is left, so the result has exactly Count pixels.
        // Neighbouring runs may draw the same colour and merge, so a visible run can be longer
        // than MaxRun.
        size_t Run = std::min(Count - Pixels.size(), size_t(1 + Random() % unsigned(MaxRun)));
        Pixels.insert(Pixels.end(), Run, uint8_t(Random() % unsigned(Colors)));
    }
    return Pixels;
}

// Smooth gradients with a little noise, as in a dithered photograph.
Bytes Photo(int Width, int Height) {
    std::mt19937 Random(11);
    // At 400 x 300 the largest value is 57 + 59 + 2 = 118, so the modulo matters only for larger
    // pictures.
    Bytes Pixels(size_t(Width) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            Pixels[size_t(y) * Width + x] = uint8_t((x / 7 + y / 5 + Random() % 3) % 256);
    return Pixels;
}

std::vector<TCase> Cases() {
    std::vector<TCase> List;
    for (int Bits = 1; Bits <= 8; ++Bits) {
        // Global tables take 2, 4, 8 up to 256 colours. Local ones take one less, except that 1
        // bit keeps 2 colours: 2, 3, 7, 15 up to 255.
        int Colors = 1 << Bits;
        List.push_back({"noise, global table of " + std::to_string(Colors),
                        61,
                        37,
                        Colors,
                        {Whole(61, 37, Colors, RandomPixels(61 * 37, Colors, unsigned(Bits)))}});
        // A table that is not a power of two is written padded; pixels stay below its size.
        List.push_back(
            {"noise, local table of " + std::to_string(Colors - 1 + (Bits == 1)),
             40,
             30,
             0,
             {Whole(40, 30, Colors - 1 + (Bits == 1),
                    RandomPixels(1200, Colors - 1 + (Bits == 1), 40u + unsigned(Bits)), true)}});
    }
    // Small heights leave passes empty: the second starts at row 4, so heights below 5 have none
    // of its rows. Height 17 is the first to give the first pass a third row: 0, 8, 16.
    TCase Interlaced{"interlaced, heights 1 to 17", 23, 17, 16, {}};
    for (int Height = 1; Height <= 17; ++Height)
        Interlaced.Frames.push_back(
            {0, 0, 23, Height, true, 0, RandomRuns(size_t(23) * Height, 16, 9, unsigned(Height))});
    List.push_back(Interlaced);
    // The third frame ends exactly in the screen's corner, 87 + 33 = 120 and 73 + 17 = 90. The
    // fourth is the last pixel alone, with the highest index of the 64-colour table.
    List.push_back({"sub-frames",
                    120,
                    90,
                    64,
                    {{0, 0, 120, 90, false, 0, RandomRuns(120 * 90, 64, 30, 1)},
                     {10, 20, 33, 17, false, 0, RandomPixels(33 * 17, 64, 2)},
                     {87, 73, 33, 17, false, 8, RandomPixels(33 * 17, 8, 3)},
                     {119, 89, 1, 1, false, 0, {63}},
                     {0, 5, 120, 1, false, 0, RandomRuns(120, 64, 4, 4)},
                     {50, 0, 1, 90, true, 0, RandomRuns(90, 64, 4, 5)}}});
    TCase Many{"many frames", 16, 16, 4, {}};
    for (int i = 0; i < 80; ++i)
        Many.Frames.push_back(Whole(16, 16, 4, RandomRuns(256, 4, 1 + i % 20, unsigned(100 + i))));
    List.push_back(Many);
    List.push_back({"long runs",
                    700,
                    500,
                    8,
                    {Whole(700, 500, 8, RandomRuns(700 * 500, 8, 40000, 6)),
                     Whole(700, 500, 8, Bytes(700 * 500, 5)),
                     Whole(700, 500, 8, RandomRuns(700 * 500, 8, 300, 7))}});
    List.push_back({"photograph", 400, 300, 256, {Whole(400, 300, 256, Photo(400, 300))}});
    // Far more strings than 4094 codes: the table fills and restarts many times.
    List.push_back({"code table full",
                    512,
                    512,
                    256,
                    {Whole(512, 512, 256, RandomPixels(512 * 512, 256, 8))}});
    List.push_back({"two colours, long noise",
                    1000,
                    300,
                    2,
                    {Whole(1000, 300, 2, RandomPixels(300000, 2, 9))}});
    return List;
}

Bytes PixelsOf(TGIFSubImage& Frame) {
    return Bytes(Frame.PixelData.get(), Frame.PixelData.get() + Frame.PixelDataSize);
}

// The ways a frame's image data can be written: by either encoder, and, as the optimizer
// chooses them, with codes chosen looking ahead and at the narrowest code size.
struct TWriting {
    const char* Name;
    TEncodingMethod Method;
    bool Lookahead, Narrow;
};
constexpr TWriting Writings[] = {{"LZW", emLZW, false, false},
                                 {"run-length", emRunLength, false, false},
                                 {"LZW looking ahead", emLZW, true, false},
                                 {"LZW looking ahead, narrow codes", emLZW, true, true},
                                 {"LZW, narrow codes", emLZW, false, true}};

TEST(RoundTrip, GiflibAndOurLoaderReadBackEveryFrame) {
    for (const TCase& C : Cases()) {
        for (const TWriting& W : Writings) {
            const TEncodingMethod Method = W.Method;
            SCOPED_TRACE(C.Name + ", " + W.Name);
            auto Image = MakeImage(C.ScreenWidth, C.ScreenHeight, C.GlobalColors, C.Frames);
            for (int i = 0; i < Image->FrameCount(); ++i) {
                Image->FrameAt(i)->LookaheadCodes = W.Lookahead;
                Image->FrameAt(i)->NarrowCodes = W.Narrow;
            }
            Bytes File = SaveImage(*Image, Method);

            std::vector<TGiflibFrame> Read;
            std::string Error;
            ASSERT_TRUE(DecodeWithGiflib(File, Read, Error)) << Error;
            ASSERT_EQ(Read.size(), C.Frames.size());
            for (size_t i = 0; i < Read.size(); ++i) {
                const TFrameLayout& F = C.Frames[i];
                SCOPED_TRACE(i);
                EXPECT_EQ(Read[i].Left, F.Left);
                EXPECT_EQ(Read[i].Top, F.Top);
                EXPECT_EQ(Read[i].Width, F.Width);
                EXPECT_EQ(Read[i].Height, F.Height);
                // A local table makes a frame non-interlaced.
                EXPECT_EQ(Read[i].Interlace, F.Interlaced && F.LocalColors == 0);
                EXPECT_TRUE(Read[i].Pixels == F.Pixels);
            }

            TGIFImage Loaded;
            IssueLog Log;
            Log.Attach(Loaded);
            TMemoryStream Stream(File);
            Loaded.LoadFromStream(Stream);
            EXPECT_TRUE(Log.Messages.empty()) << Log.Messages.front();
            ASSERT_EQ(Loaded.FrameCount(), int(C.Frames.size()));
            for (int i = 0; i < Loaded.FrameCount(); ++i)
                EXPECT_TRUE(PixelsOf(*Loaded.FrameAt(i)) == C.Frames[size_t(i)].Pixels) << i;

            // Written again, the loaded image gives the same bytes.
            if (!W.Lookahead && !W.Narrow) {
                EXPECT_TRUE(SaveImage(Loaded, Method) == File);
            }
        }
    }
}

TEST(RoundTrip, LongRunsTakeFewRunLengthCodes) {
    // About the square root of twice a run's length in codes, not one per pixel.
    auto Image = MakeImage(700, 500, 8, {Whole(700, 500, 8, RandomRuns(700 * 500, 8, 5000, 3))});
    size_t Raw = 700 * 500;
    // The whole file, headers and colour table included, must stay under 350000 / 20 = 17500
    // bytes. Runs average about 2500 pixels, and strings growing by one pixel cover 1 + 2 + ... +
    // 70 = 2485 of them in 70 codes.
    EXPECT_LT(SaveImage(*Image, emRunLength).size() * 20, Raw);
}

} // namespace
