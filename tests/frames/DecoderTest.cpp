// The LZW decoder of a frame, driven through DecodeFrameData with hand-made code streams.
#include "gif/frames/Interlace.h"
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Codes = std::vector<std::pair<int, int>>;

const std::string Underrun = gifmsg::BitBufferUnderrun;
const std::string Premature = gifmsg::PrematureEnd;

// Minimum code size, the packed codes in sub-blocks of BlockSize bytes, the terminator.
Bytes ImageBytes(uint8_t MinCodeSize, const Codes& List, size_t BlockSize = 255) {
    return GIFBuilder().ImageData(MinCodeSize, PackCodes(List), BlockSize).Data();
}

Bytes Concat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

Bytes WithMinCodeSize(uint8_t MinCodeSize, Bytes Data) {
    Data[0] = MinCodeSize;
    return Data;
}

struct Outcome {
    Bytes Pixels;
    std::vector<std::string> Issues;
    int64_t Unread; // bytes of the input behind the stream position afterwards
};

// Decodes Data as the image data of a Width x Height frame; Transparent >= 0 gives the frame a
// graphic control extension with that transparent index.
Outcome DecodeFrame(const Bytes& Data, int Width, int Height, bool Interlaced = false,
                    int Transparent = -1) {
    IssueLog Log;
    TGIFImage Image;
    Log.Attach(Image);
    TGIFSubImage Frame(&Image);
    Frame.Descriptor.Width = uint16_t(Width);
    Frame.Descriptor.Height = uint16_t(Height);
    Frame.Descriptor.PackedFlags = Interlaced ? idInterlaced : 0;
    if (Transparent >= 0) {
        auto* Control = new TGIFGraphicControlExtension(&Frame);
        Frame.ExtensionList->Append(Control);
        Control->ControlBlock.TransparentIndex = uint8_t(Transparent);
        Control->SetHasTransparency(true);
    }
    TMemoryStream Stream(Data);
    Frame.DecodeFrameData(Stream);
    const uint8_t* Pixels = Frame.PixelData.get();
    return {Bytes(Pixels, Pixels + Frame.PixelDataSize), Log.Messages,
            int64_t(Data.size()) - Stream.Position()};
}

// GIF interlacing stated plainly: a running row whose step halves from the third pass on.
std::vector<int> ReferenceRowOrder(int Height) {
    std::vector<int> Rows;
    int Row = 0, Step = 8, Pass = 0;
    while (int(Rows.size()) < Height) {
        Rows.push_back(Row);
        Row += Step;
        while (Row >= Height && int(Rows.size()) < Height) {
            if (Pass > 0) Step /= 2;
            ++Pass;
            Row = Step / 2;
        }
    }
    return Rows;
}

Bytes Noise(size_t Count, int Colors, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Values(Count);
    for (uint8_t& Value : Values) Value = uint8_t(Random() % unsigned(Colors));
    return Values;
}

struct DecodeCase {
    const char* Name;
    Bytes Data;
    int Width;
    Bytes Pixels;
    std::vector<std::string> Issues;
    int64_t Unread;
};

// Minimum code size 2: clear 4, end 5, first entry 6, 3-bit codes until entry 7 is added.
// Minimum code size 3: clear 8, end 9, first entry 10, 4-bit codes.
const Bytes Marker{0x3B};
const Bytes FourCodes = PackCodes({{8, 4}, {1, 4}, {2, 4}, {3, 4}}); // two bytes

const DecodeCase DecodeCases[] = {
    {"FirstCodeNotAClearCode", ImageBytes(2, {{1, 3}, {2, 3}, {5, 3}}), 2, {1, 2}, {}, 0},
    {"RunOfClearCodes",
     ImageBytes(2, {{4, 3}, {4, 3}, {4, 3}, {1, 3}, {2, 3}, {5, 3}}),
     2,
     {1, 2},
     {},
     0},
    {"CodeEqualToNextFreeCode",
     ImageBytes(2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {5, 4}}),
     7,
     {1, 2, 1, 2, 1, 2, 1},
     {},
     0},
    {"CodeBeyondNextFreeCode",
     ImageBytes(2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {6, 4}, {5, 4}}),
     6,
     {1, 1, 1, 0, 1, 1},
     {},
     0},
    // Entry 7 completes the 3-bit range; the first data code after a clear adds none.
    {"WidthGrowsWhenNextFreeCodeReaches8",
     ImageBytes(2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}}),
     4,
     {0, 1, 2, 3},
     {},
     0},
    // The end code right after a clear code is a value; entry 6 then extends the empty entry 5.
    {"EndCodeAfterClearIsAValue",
     ImageBytes(2, {{4, 3}, {5, 3}, {1, 3}, {6, 3}, {5, 4}}),
     5,
     {5, 1, 0, 0, 1},
     {},
     0},
    {"MinCodeSizeAbove8TakenAs8",
     WithMinCodeSize(11, ImageBytes(8, {{256, 9}, {65, 9}, {66, 9}, {257, 9}})),
     2,
     {65, 66},
     {},
     0},
    {"EndCodeBeforeLastPixel",
     ImageBytes(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}, {9, 4}}),
     5,
     {1, 2, 3, 0, 0},
     {},
     0},
    {"EndCodeSkipsFollowingSubBlocks",
     Concat(Concat({3, 2}, PackCodes({{8, 4}, {1, 4}, {2, 4}, {9, 4}})),
            {3, 0xAA, 0xBB, 0xCC, 1, 0xDD, 0, 0x3B}),
     2,
     {1, 2},
     {},
     1},
    // The last code ends with the first sub-block, whose end triggers reading the next one;
    // the next code is no end code, so nothing is skipped.
    {"DataAfterLastPixelNotSkipped",
     Concat(Concat({3, 2}, FourCodes), {1, 0x21, 0, 0x3B}),
     3,
     {1, 2, 3},
     {},
     2},
    // A string running past the last pixel: its rest serves the extra request, nothing is read.
    {"StringPastLastPixel",
     Concat(Concat({3, 1}, PackCodes({{8, 4}, {1, 4}})),
            Concat(Concat({1}, PackCodes({{10, 4}, {9, 4}})), {0, 0x3B})),
     2,
     {1, 1},
     {},
     2},
    {"StringEndsAtLastPixel",
     Concat(Concat({3, 1}, PackCodes({{8, 4}, {1, 4}})),
            Concat(Concat({1}, PackCodes({{10, 4}, {9, 4}})), {0, 0x3B})),
     3,
     {1, 1, 1},
     {},
     1},
    // The last code's last bit is the sub-block's last bit; the terminator follows.
    {"CodeEndingAtSeamBeforeTerminator",
     Concat(Concat({3, 2}, FourCodes), {0, 0x3B}),
     3,
     {1, 2, 3},
     {Underrun},
     1},
    {"DataEndsWithoutEndCode", Concat(Concat({3, 2}, FourCodes), {0}), 5, {1, 2, 3, 0, 0},
     {Underrun, Underrun}, 0},
    // The last code runs past the data: its top bit comes from the first byte still in the
    // sub-block buffer (bit 0 of code 1), making it entry 8 rather than 0.
    {"CodePastTerminatorUsesStaleBits",
     Concat(ImageBytes(2, {{1, 3}, {2, 3}, {3, 3}, {2, 4}, {0, 3}}), Marker),
     6,
     {1, 2, 3, 2, 3, 2},
     {Underrun},
     1},
    // The end code is the last code of the shortened block: its length byte is never seen.
    {"SubBlockLongerThanStream",
     Concat({3, 6}, PackCodes({{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {9, 4}})),
     6,
     {1, 2, 3, 4, 0, 0},
     {Premature},
     0},
    {"NoMinCodeSize", {}, 2, {0, 0}, {}, 0},
    {"NoSubBlock", {3}, 2, {0, 0}, {}, 0},
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, PixelsIssuesAndStreamPosition) {
    const DecodeCase& Case = GetParam();
    Outcome Result = DecodeFrame(Case.Data, Case.Width, 1);
    EXPECT_EQ(Result.Pixels, Case.Pixels);
    EXPECT_EQ(Result.Issues, Case.Issues);
    EXPECT_EQ(Result.Unread, Case.Unread);
}

INSTANTIATE_TEST_SUITE_P(Decoder, DecodeTable, testing::ValuesIn(DecodeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Decoder, CircularTableEntriesRaise) {
    const Bytes Streams[] = {
        // Entry 7 gets itself as prefix: code 7 came beyond the table, then defined 7.
        ImageBytes(2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {7, 4}}),
        // Entries 258 and 259 name each other as prefix.
        ImageBytes(8, {{256, 9}, {259, 9}, {258, 9}, {0, 9}, {258, 9}}),
    };
    for (const Bytes& Data : Streams) {
        try {
            DecodeFrame(Data, 100, 1);
            ADD_FAILURE() << "no exception";
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Circular decoder table entry");
        }
    }
}

TEST(Decoder, FullTableKeepsTwelveBitCodesUntilAClearCode) {
    // Each single-value code after the first defines an entry; 4090 of them fill the table.
    Codes List{{4, 3}};
    Bytes Expected;
    int Width = 3, Next = 6;
    for (int i = 0; i <= 4090; ++i) {
        int Value = (i * 5 + i / 7) % 4;
        List.push_back({Value, Width});
        Expected.push_back(uint8_t(Value));
        if (i > 0 && ++Next == (1 << Width) && Width < 12) ++Width;
    }
    ASSERT_EQ(Next, 4096);
    // Entry 4095 holds the last two values, entry 6 the first two; no entry 4096 appears.
    List.insert(List.end(), {{4095, 12}, {6, 12}, {4, 12}, {2, 3}, {1, 3}, {5, 3}});
    Expected.insert(Expected.end(), {Expected[4089], Expected[4090], Expected[0], Expected[1]});
    Expected.insert(Expected.end(), {2, 1});

    Outcome Result = DecodeFrame(ImageBytes(2, List), int(Expected.size()), 1);
    EXPECT_EQ(Result.Pixels, Expected);
    EXPECT_TRUE(Result.Issues.empty());
    EXPECT_EQ(Result.Unread, 0);
}

TEST(Decoder, EarlyEndLeavesFillValue) {
    // Strings of 1 to 6 ones (21 values), then the end code.
    Bytes Data =
        ImageBytes(3, {{8, 4}, {1, 4}, {10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 4}, {9, 4}});
    Bytes Ones(21, 1);
    for (int Transparent : {-1, 7}) {
        SCOPED_TRACE(Transparent);
        uint8_t Fill = uint8_t(std::max(Transparent, 0));
        Bytes Expected = Concat(Ones, Bytes(79, Fill));
        EXPECT_EQ(DecodeFrame(Data, 100, 1, false, Transparent).Pixels, Expected);

        // Interlaced: rows 0 and 8, then the first pixel of row 4.
        Bytes Grid(100, Fill);
        std::fill_n(Grid.begin(), 10, 1);
        std::fill_n(Grid.begin() + 80, 10, 1);
        Grid[40] = 1;
        EXPECT_EQ(DecodeFrame(Data, 10, 10, true, Transparent).Pixels, Grid);
    }
}

TEST(Decoder, InterlacePassesFollowTheRunningRowRule) {
    for (int Height = 1; Height <= 64; ++Height) {
        std::vector<int> Rows;
        ForEachInterlacedRow(Height, [&](int Row) { Rows.push_back(Row); });
        EXPECT_EQ(Rows, ReferenceRowOrder(Height)) << "height " << Height;
    }
}

TEST(Decoder, InterlacedRowOrder) {
    const std::pair<int, std::vector<int>> Cases[] = {
        {1, {0}}, {2, {0, 1}}, {3, {0, 2, 1}}, {5, {0, 4, 2, 1, 3}}};
    for (const auto& [Height, Order] : Cases) {
        // Row k of the stream holds the value k.
        Bytes Stream(size_t(Height), 0);
        for (int k = 0; k < Height; ++k) Stream[size_t(k)] = uint8_t(k);
        Bytes Data = GIFBuilder().Pixels(3, Stream).Data();
        Bytes Expected(size_t(Height), 0);
        for (int k = 0; k < Height; ++k) Expected[size_t(Order[size_t(k)])] = uint8_t(k);
        EXPECT_EQ(DecodeFrame(Data, 1, Height, true).Pixels, Expected) << "height " << Height;
    }

    const int Width = 5, Height = 37;
    Bytes Picture = Noise(Width * Height, 256, 7), Stream;
    for (int Row : ReferenceRowOrder(Height))
        Stream.insert(Stream.end(), Picture.begin() + Row * Width,
                      Picture.begin() + (Row + 1) * Width);
    Outcome Result = DecodeFrame(GIFBuilder().Pixels(8, Stream).Data(), Width, Height, true);
    EXPECT_EQ(Result.Pixels, Picture);
}

TEST(Decoder, NoiseRoundTripsForEveryCodeSizeAndSubBlockSize) {
    // Sub-blocks of one byte also carry codes wider than 8 bits across two seams.
    for (uint8_t MinCodeSize = 2; MinCodeSize <= 8; ++MinCodeSize) {
        Bytes Picture = Noise(20000, 1 << MinCodeSize, MinCodeSize);
        for (size_t BlockSize : {1, 2, 3, 255}) {
            SCOPED_TRACE(testing::Message() << "min code size " << int(MinCodeSize)
                                            << ", sub-blocks of " << BlockSize);
            Bytes Data = GIFBuilder().Pixels(MinCodeSize, Picture, BlockSize).Data();
            Outcome Result = DecodeFrame(Data, 200, 100);
            EXPECT_EQ(Result.Pixels, Picture);
            EXPECT_TRUE(Result.Issues.empty());
            EXPECT_EQ(Result.Unread, 0);
        }
    }
}

} // namespace
