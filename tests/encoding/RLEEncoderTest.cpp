// The run-length encoder's choice of codes, checked code by code.
#include "gif/frames/Interlace.h"
#include "tests/encoding/EncodingSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Codes = std::vector<std::pair<int, int>>;

Bytes ImageData(uint8_t MinCodeSize, const Codes& List) {
    return GIFBuilder().ImageData(MinCodeSize, PackCodes(List)).Data();
}

Bytes Repeat(size_t Count, uint8_t Value) {
    return Bytes(Count, Value);
}

Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes& P : Parts)
        Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

// 256 (clear), the pixel, 258 ... 280, 257 (end), all 9 bits.
Bytes ThreeHundredOfOne(int Pixel) {
    Codes List = {{256, 9}, {Pixel, 9}};
    for (int Code = 258; Code <= 280; ++Code)
        List.push_back({Code, 9});
    List.push_back({257, 9});
    return ImageData(8, List);
}

// A pixel outside the table stops the encoder in place and run by run at the same point, with
// the same codes written.
void ExpectBothStopAlike(uint8_t MinCodeSize, const Bytes& Pixels, int Limit) {
    Bytes Refused[2];
    for (bool RunByRun : {false, true}) {
        TMemoryStream Out;
        TRLEEncoder Encoder(RunByRun);
        EXPECT_THROW(Encoder.EncodeFrame(Out, MinCodeSize, int(Pixels.size()), 1, false,
                                         Pixels.data(), Limit),
                     GIFException);
        Refused[RunByRun] = Out.Bytes();
    }
    EXPECT_EQ(Refused[0], Refused[1]);
}

TEST(RLEEncoder, RunsAreWrittenByteForByte) {
    struct Row {
        const char* Name;
        uint8_t MinCodeSize;
        Bytes Pixels;
        Bytes Expected;
    };
    const Row Rows[] = {
        // Runs of 1, 2, 3 and 4; the width grows after the third data code.
        {"ten zeros", 1, Repeat(10, 0), {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00}},
        // The second run reuses the table: two runs of 4 and one of 2.
        {"ten zeros, a one, ten zeros", 1, Join({Repeat(10, 0), {1}, Repeat(10, 0)}),
         ImageData(
             2, {{4, 3}, {0, 3}, {6, 3}, {7, 3}, {8, 4}, {1, 4}, {8, 4}, {8, 4}, {6, 4}, {5, 4}})},
        // Not the table's pixel, and a fresh clear costs as much: single codes.
        {"three zeros, three ones", 1, Join({Repeat(3, 0), Repeat(3, 1)}),
         ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {1, 3}, {1, 4}, {1, 4}, {5, 4}})},
        // Six ones from a fresh clear take 1 + 3 codes instead of 6.
        {"three zeros, six ones", 1, Join({Repeat(3, 0), Repeat(6, 1)}),
         ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}})},
        // 1 + 2 + 3, then the last two as the existing run of 2.
        {"eight zeros", 1, Repeat(8, 0),
         ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {7, 3}, {6, 4}, {5, 4}})},
        {"300 of one value", 8, Repeat(300, 9), ThreeHundredOfOne(9)},
        {"one pixel", 2, {3}, ImageData(2, {{4, 3}, {3, 3}, {5, 3}})},
        {"one pixel, 8 bits", 8, {200}, ImageData(8, {{256, 9}, {200, 9}, {257, 9}})},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        EXPECT_EQ(EncodeWith<TRLEEncoder>(R.MinCodeSize, int(R.Pixels.size()), 1, R.Pixels),
                  R.Expected);
    }
}

TEST(RLEEncoder, ClearsComeAtTheRegularIntervalWithoutLongRuns) {
    struct Row {
        int MinCodeSize;
        size_t Interval; // data codes between clear codes
        int MaxWidth;
    };
    // From 4 bits on the interval stays below the first widening.
    for (Row R : {Row{2, 9, 4}, Row{3, 9, 5}, Row{4, 14, 5}, Row{6, 62, 7}, Row{8, 254, 9}}) {
        SCOPED_TRACE(R.MinCodeSize);
        const int Colors = 1 << R.MinCodeSize;
        Bytes Pixels(2000);
        for (size_t i = 0; i < Pixels.size(); ++i)
            Pixels[i] = uint8_t(i % size_t(Colors));
        TCodeStream Stream = ReadCodeStream(
            EncodeWith<TRLEEncoder>(uint8_t(R.MinCodeSize), 2000, 1, Pixels, false, Colors));
        ASSERT_EQ(Stream.Fault, "");
        EXPECT_EQ(Stream.Pixels, Pixels);
        std::vector<size_t> Groups = {0};
        int Widest = 0;
        for (const TCodeRead& C : Stream.Codes) {
            Widest = std::max(Widest, C.Width);
            if (C.Code == Colors)
                Groups.push_back(0);
            else if (C.Code != Colors + 1)
                ++Groups.back();
        }
        EXPECT_EQ(Groups.front(), 0u); // the stream opens with a clear code
        for (size_t i = 1; i + 1 < Groups.size(); ++i)
            EXPECT_EQ(Groups[i], R.Interval) << i;
        EXPECT_LE(Groups.back(), R.Interval);
        EXPECT_EQ(Widest, R.MaxWidth);
    }
}

TEST(RLEEncoder, A9MillionPixelRunSpendsOneBudgetThenRegularSequences) {
    const int Side = 3000;
    auto Image =
        MakeImage(Side, Side, 2, {{0, 0, Side, Side, false, 0, Repeat(size_t(Side) * Side, 1)}});
    Bytes Data;
    {
        TMemoryStream Stream;
        Image->EncodingMethod = emRunLength;
        Image->FrameAt(0)->WriteImageData(Stream);
        Data = Stream.Bytes();
    }
    TCodeStream Stream = ReadCodeStream(Data);
    ASSERT_EQ(Stream.Fault, "");
    EXPECT_EQ(Stream.MinCodeSize, 2);
    ASSERT_EQ(Stream.Pixels.size(), size_t(Side) * Side);
    EXPECT_EQ(std::count(Stream.Pixels.begin(), Stream.Pixels.end(), 1), int64_t(Side) * Side);

    // Runs 1 to 4089 (8,362,005 pixels), then the rest in 45-pixel sequences of 9 codes.
    std::vector<size_t> Groups;
    for (const TCodeRead& C : Stream.Codes)
        if (C.Code == 4)
            Groups.push_back(0);
        else if (C.Code != 5)
            ++Groups.back();
    EXPECT_EQ(Groups.size(), 14179u);
    EXPECT_EQ(Groups[0], 4089u);
    EXPECT_EQ(Groups[1], 9u);
    EXPECT_EQ(Groups.back(), 8u); // 30 pixels left: runs 1 to 7 and a run of 2

    std::vector<TGiflibFrame> Frames;
    std::string Error;
    ASSERT_TRUE(DecodeWithGiflib(SaveImage(*Image, emRunLength), Frames, Error)) << Error;
    ASSERT_EQ(Frames.size(), 1u);
    EXPECT_EQ(Frames[0].Pixels, Repeat(size_t(Side) * Side, 1));
}

// Past one budget, a run's regular sequences go out as a repeated pattern of bytes: the same
// bytes as code by code, after any number of bits held, and the codes after it too.
TEST(RLEEncoder, RegularSequencesOfALongRunWriteWhatCodeByCodeWrites) {
    struct Row {
        uint8_t MinCodeSize;
        int64_t FirstTable, Sequence; // pixels of the first budget's run, of one sequence
    };
    for (Row R : {Row{2, 8362005, 45}, Row{3, 8345655, 45}, Row{8, 7363203, 32385}})
        for (int Before : {0, 3})
            for (int64_t Sequences : {15, 16, 41}) {
                SCOPED_TRACE(testing::Message() << int(R.MinCodeSize) << " bits, " << Before
                                                << " pixels before, " << Sequences);
                Bytes Pixels;
                for (int i = 0; i < Before; ++i)
                    Pixels.push_back(uint8_t(i % 2 + 1));
                Pixels.resize(size_t(Before + R.FirstTable + Sequences * R.Sequence + Before), 3);
                for (int i = 0; i < 7; ++i)
                    Pixels.push_back(uint8_t(i % 3));
                const int Width = int(Pixels.size());
                Bytes Fast = EncodeWith<TRLEEncoder>(R.MinCodeSize, Width, 1, Pixels);
                ASSERT_EQ(Fast, EncodeWith<TRunByRunRLEEncoder>(R.MinCodeSize, Width, 1, Pixels));
                EXPECT_EQ(ReadCodeStream(Fast).Pixels, Pixels);
            }
}

// Runs of random colour whose lengths follow Weights (the chance of 1, 2, 3, ... pixels).
Bytes WeightedRuns(size_t Count, int Colors, std::vector<int> Weights, unsigned Seed) {
    std::mt19937 Random(Seed);
    std::discrete_distribution<int> Length(Weights.begin(), Weights.end());
    Bytes Pixels;
    while (Pixels.size() < Count) {
        size_t Run = std::min(Count - Pixels.size(), size_t(Length(Random) + 1));
        Pixels.insert(Pixels.end(), Run, uint8_t(Random() % unsigned(Colors)));
    }
    return Pixels;
}

// Frames in place take a shortcut for runs written as single codes; run by run must write the
// same codes.
TEST(RLEEncoder, TheShortcutForSingleCodesWritesWhatRunByRunWrites) {
    struct Row {
        int MinCodeSize, Colors;
        std::vector<int> Weights;
    };
    const Row Rows[] = {
        {8, 256, {70, 15, 5, 3, 2, 1, 1, 1}},        // as in a dithered photograph
        {8, 3, {30, 20, 10, 10, 10, 5, 5, 5, 5, 5}}, // few colours: the table's pixel recurs
        {2, 4, {50, 20, 10, 10, 5, 5}},
        {3, 8, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {5, 32, {90, 5, 3, 2}},
        {4, 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {6, 3, std::vector<int>(2500, 1)}, // some need more codes than a clear leaves room for
        // Code sizes 2 and 3 keep what short runs write: runs past what is kept, and past
        // blocks of 64, go the long way.
        {2, 2,
         [] {
             std::vector<int> Weights = {40, 30, 10, 5, 5, 5, 5};
             Weights.resize(77);
             Weights[47] = Weights[48] = Weights[49] = 3; // runs of 48 to 50 pixels
             Weights[76] = 2;                             // and of 77
             return Weights;
         }()},
        {2, 3, std::vector<int>(150, 1)},
        {3, 8, std::vector<int>(70, 1)},
        {3, 5, {60, 20, 10, 5, 5}},
    };
    for (const Row& R : Rows)
        for (unsigned Seed = 1; Seed <= 4; ++Seed) {
            SCOPED_TRACE(testing::Message() << R.MinCodeSize << " bits, seed " << Seed);
            Bytes Pixels = WeightedRuns(20000 + Seed * 777, R.Colors, R.Weights, Seed);
            const int Width = int(Pixels.size());
            Bytes InPlace =
                EncodeWith<TRLEEncoder>(uint8_t(R.MinCodeSize), Width, 1, Pixels, false, R.Colors);
            Bytes RowOrder = EncodeWith<TRunByRunRLEEncoder>(uint8_t(R.MinCodeSize), Width, 1,
                                                             Pixels, false, R.Colors);
            ASSERT_EQ(InPlace, RowOrder);
            TCodeStream Stream = ReadCodeStream(InPlace);
            ASSERT_EQ(Stream.Fault, "");
            EXPECT_EQ(Stream.Pixels, Pixels);

            // A pixel outside the table stops both at the same point.
            const int Limit = std::min(R.Colors, 255);
            Pixels[Pixels.size() / 2 + Seed] = uint8_t(Limit);
            ExpectBothStopAlike(uint8_t(R.MinCodeSize), Pixels, Limit);
        }
}

// A special run that ends the frame, wherever it falls in the scan's blocks of sixteen: nothing
// past the frame is read (under the address sanitizer), and the codes are as run by run.
TEST(RLEEncoder, ASpecialRunThatEndsTheFrameIsTheLastThingRead) {
    for (int Singles = 20; Singles <= 52; ++Singles)
        for (int Run : {2, 5, 9}) {
            SCOPED_TRACE(testing::Message() << Singles << " single pixels, then " << Run);
            // Pixel 7 after a run of five of it: its table holds runs, so a pair is special too.
            Bytes Pixels = Join({Repeat(5, 7), Repeat(1, 1)});
            for (int i = 0; Pixels.size() < size_t(Singles); ++i)
                Pixels.push_back(uint8_t(10 + i % 2));
            Pixels.insert(Pixels.end(), size_t(Run), 7);
            // An exact-size copy, so that a read past the end is seen.
            const auto Frame = std::make_unique<uint8_t[]>(Pixels.size());
            std::copy(Pixels.begin(), Pixels.end(), Frame.get());
            Bytes Written[2];
            for (bool RunByRun : {false, true}) {
                TMemoryStream Out;
                TRLEEncoder Encoder(RunByRun);
                Encoder.EncodeFrame(Out, 8, int(Pixels.size()), 1, false, Frame.get(), 256);
                Written[RunByRun] = Out.Bytes();
            }
            ASSERT_EQ(Written[0], Written[1]);
            EXPECT_EQ(ReadCodeStream(Written[0]).Pixels, Pixels);
        }
}

// The run in front of a pixel outside the table is not written, wherever the scan's blocks of
// sixteen fall. A run the decoder's table holds whole is no exception.
TEST(RLEEncoder, TheRunInFrontOfAPixelOutsideTheTableIsNotWritten) {
    for (bool TableRun : {false, true})
        for (int Before = 0; Before <= 40; ++Before) {
            SCOPED_TRACE(testing::Message() << (TableRun ? "table run, " : "plain run, ") << Before
                                            << " pixels before it");
            // A run of 5 after the first clear makes 5 the table's pixel; the single pixels
            // never repeat, and the run in front of the outsider is four long or the table's.
            Bytes Pixels = {5, 5, 5};
            for (int i = 0; i < Before; ++i)
                Pixels.push_back(uint8_t(10 + i % 7));
            const Bytes Run = TableRun ? Bytes{5, 5} : Bytes{30, 30, 30, 30};
            Pixels.insert(Pixels.end(), Run.begin(), Run.end());
            Pixels.push_back(200);
            for (int i = 0; i < 400; ++i)
                Pixels.push_back(uint8_t(20 + i % 3));
            ExpectBothStopAlike(8, Pixels, 200);
        }
}

// At code sizes 2 and 3 runs are found 64 pixels at a time: the outsider stops the encoder as
// run by run wherever it falls, after short runs or one that fills whole blocks.
TEST(RLEEncoder, APixelOutsideTheTableStopsSmallCodeSizesAsRunByRun) {
    for (uint8_t MinCodeSize : {2, 3})
        for (int Long : {0, 1, 70, 200})
            for (int Before = 0; Before <= 66; ++Before) {
                SCOPED_TRACE(testing::Message() << int(MinCodeSize) << " bits, a run of " << Long
                                                << " after " << Before);
                Bytes Pixels;
                for (int i = 0; i < Before; ++i)
                    Pixels.push_back(uint8_t(i % 3 == 0));
                Pixels.insert(Pixels.end(), size_t(Long), 2);
                Pixels.push_back(3);
                for (int i = 0; i < 50; ++i)
                    Pixels.push_back(uint8_t(i % 2));
                ExpectBothStopAlike(MinCodeSize, Pixels, 3);
            }
}

// Interlaced rows are copied into the order they are written in and go in place: runs carry on
// from one written row to the next, as run by run in row order.
TEST(RLEEncoder, InterlacedFramesWriteWhatRunByRunWrites) {
    for (int Width : {1, 7, 40})
        for (int Height : {1, 2, 5, 9, 16, 33})
            for (int Colors : {2, 5, 256}) {
                SCOPED_TRACE(testing::Message() << Width << " x " << Height << ", " << Colors);
                Bytes Pixels = WeightedRuns(size_t(Width) * size_t(Height), Colors,
                                            {40, 20, 10, 10, 5, 5, 5, 5}, unsigned(Width + Height));
                Pixels.resize(size_t(Width) * size_t(Height), 0);
                const uint8_t Bits = Colors == 2 ? 2 : Colors == 5 ? 3 : 8;
                Bytes Fast = EncodeWith<TRLEEncoder>(Bits, Width, Height, Pixels, true, Colors);
                ASSERT_EQ(Fast, EncodeWith<TRunByRunRLEEncoder>(Bits, Width, Height, Pixels, true,
                                                                Colors));
                Bytes Written;
                ForEachInterlacedRow(Height, [&](int Row) {
                    Written.insert(Written.end(), Pixels.begin() + Row * Width,
                                   Pixels.begin() + (Row + 1) * Width);
                });
                EXPECT_EQ(ReadCodeStream(Fast).Pixels, Written);
            }
}

} // namespace
