// The LZW decoder of a frame, driven through DecodeFrameData with hand-made code streams.
#include "gif/frames/Interlace.h"
#include "tests/support/ReferenceDecoder.h"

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

Bytes Noise(size_t Count, int Colors, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Values(Count);
    for (uint8_t& Value : Values)
        Value = uint8_t(Random() % unsigned(Colors));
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

// Minimum code size 8: eight clear codes and 255 values of 9 bits bring the next free code to
// 512, so the last code is 10 bits wide; it starts one bit before the data's end, in a last
// sub-block of two bytes, 0x00 and 0x01. Its other 9 bits are those two stale bytes, which
// make it 512: the entry being defined, value 4 twice. Without the second byte it would be 0.
Bytes CodeIntoSecondStaleByte() {
    Codes List(8, {256, 9});
    List.insert(List.end(), 254, {0, 9});
    List.push_back({4, 9});
    List.push_back({0, 1});
    const Bytes Packed = PackCodes(List); // 296 bytes
    Bytes Data{8};
    for (auto [At, Count] : {std::pair{0, 255}, {255, 39}, {294, 2}}) {
        Data.push_back(uint8_t(Count));
        Data.insert(Data.end(), Packed.begin() + At, Packed.begin() + At + Count);
    }
    return Concat(Data, {0, 0x3B});
}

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
    // The last code ends the first sub-block, so the second is read with it; the rest of its
    // string serves the extra request, and nothing more is read.
    {"StringPastLastPixel",
     Concat(Concat({3, 2}, PackCodes({{8, 4}, {1, 4}, {2, 4}, {10, 4}})), {1, 0x99, 0, 0x3B}),
     3,
     {1, 2, 1},
     {},
     2},
    // Here the extra request meets the end code in the second sub-block.
    {"StringEndsAtLastPixel",
     Concat(Concat({3, 2}, PackCodes({{8, 4}, {1, 4}, {2, 4}, {10, 4}})), {1, 0x99, 0, 0x3B}),
     4,
     {1, 2, 1, 2},
     {},
     1},
    // The last code's last bit is the sub-block's last bit; the terminator follows.
    {"CodeEndingAtSeamBeforeTerminator",
     Concat(Concat({3, 2}, FourCodes), {0, 0x3B}),
     3,
     {1, 2, 3},
     {Underrun},
     1},
    {"DataEndsWithoutEndCode",
     Concat(Concat({3, 2}, FourCodes), {0}),
     5,
     {1, 2, 3, 0, 0},
     {Underrun, Underrun},
     0},
    // The last code runs past the data: its top bit comes from the first byte still in the
    // sub-block buffer (bit 0 of code 1), making it entry 8 rather than 0.
    {"CodePastTerminatorUsesStaleBits",
     Concat(ImageBytes(2, {{1, 3}, {2, 3}, {3, 3}, {2, 4}, {0, 3}}), Marker),
     6,
     {1, 2, 3, 2, 3, 2},
     {Underrun},
     1},
    {"CodePastTerminatorUsesBothStaleBytes",
     CodeIntoSecondStaleByte(),
     257,
     Concat(Bytes(254, 0), {4, 4, 4}),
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

void PrintTo(const DecodeCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, PixelsIssuesAndStreamPosition) {
    const DecodeCase& Case = GetParam();
    DecodeOutcome Result = DecodeFrame(Case.Data, Case.Width, 1);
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

    DecodeOutcome Result = DecodeFrame(ImageBytes(2, List), int(Expected.size()), 1);
    EXPECT_EQ(Result.Pixels, Expected);
    EXPECT_TRUE(Result.Issues.empty());
    EXPECT_EQ(Result.Unread, 0);
}

TEST(Decoder, EarlyEndLeavesFillValue) {
    // Entries 10 to 13 are (1,2), (2,3), (3,4), (4,1); after 10 to 12 the codes take 5 bits.
    Bytes Data = ImageBytes(
        3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {10, 4}, {11, 4}, {12, 4}, {13, 5}, {9, 5}});
    const Bytes Decoded{1, 2, 3, 4, 1, 2, 2, 3, 3, 4, 4, 1};
    for (int Transparent : {-1, 7}) {
        SCOPED_TRACE(Transparent);
        uint8_t Fill = uint8_t(std::max(Transparent, 0));
        EXPECT_EQ(DecodeFrame(Data, 100, 1, false, Transparent).Pixels,
                  Concat(Decoded, Bytes(88, Fill)));

        // Interlaced: row 0, then the first two pixels of row 8.
        Bytes Grid(100, Fill);
        std::copy_n(Decoded.begin(), 10, Grid.begin());
        std::copy_n(Decoded.begin() + 10, 2, Grid.begin() + 80);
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
        for (int k = 0; k < Height; ++k)
            Stream[size_t(k)] = uint8_t(k);
        Bytes Data = GIFBuilder().Pixels(3, Stream).Data();
        Bytes Expected(size_t(Height), 0);
        for (int k = 0; k < Height; ++k)
            Expected[size_t(Order[size_t(k)])] = uint8_t(k);
        EXPECT_EQ(DecodeFrame(Data, 1, Height, true).Pixels, Expected) << "height " << Height;
    }

    const int Width = 5, Height = 37;
    Bytes Picture = Noise(Width * Height, 256, 7), Stream;
    for (int Row : ReferenceRowOrder(Height))
        Stream.insert(Stream.end(), Picture.begin() + Row * Width,
                      Picture.begin() + (Row + 1) * Width);
    DecodeOutcome Result = DecodeFrame(GIFBuilder().Pixels(8, Stream).Data(), Width, Height, true);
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
            DecodeOutcome Result = DecodeFrame(Data, 200, 100);
            EXPECT_EQ(Result.Pixels, Picture);
            EXPECT_TRUE(Result.Issues.empty());
            EXPECT_EQ(Result.Unread, 0);
        }
    }
}

// Decodes Data both ways and expects the same failure, or the same pixels, warnings and stream
// position; answers whether the decode failed.
bool ExpectLiteralOutcome(const Bytes& Data, int Width, int Height, bool Interlaced,
                          int Transparent) {
    DecodeOutcome Literal = ReferenceOutcome(Data, Width, Height, Interlaced, Transparent);
    DecodeOutcome Decoded = ComponentOutcome(Data, Width, Height, Interlaced, Transparent);
    EXPECT_EQ(Decoded.Error, Literal.Error);
    if (!Literal.Error.empty()) return true; // the frame's pixels are not returned then
    EXPECT_EQ(Decoded.Pixels, Literal.Pixels);
    EXPECT_EQ(Decoded.Issues, Literal.Issues);
    EXPECT_EQ(Decoded.Unread, Literal.Unread);
    return false;
}

// Damaged streams: flipped bits, random bytes, wrong code sizes, cut-off data, missing
// terminators and trailing blocks. Sub-blocks are at least two bytes long here: a code can
// then always be completed from the carried bytes and one more block.
TEST(Decoder, MatchesTheLiteralStepsOnDamagedData) {
    std::mt19937 Random(20240611);
    auto Chance = [&](int Percent) { return int(Random() % 100) < Percent; };
    auto Between = [&](int Low, int High) {
        return Low + int(Random() % unsigned(High - Low + 1));
    };
    int Raised = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        int Width = Between(1, 40), Height = Between(1, 30);
        bool Interlaced = Chance(40);
        int Transparent = Chance(30) ? Between(0, 255) : -1;
        uint8_t MinCodeSize = uint8_t(Between(2, 8));
        Bytes Payload;
        if (Chance(20)) {
            Payload = Noise(size_t(Between(1, 600)), 256, Random());
        } else {
            int Colors = Chance(50) ? 1 << MinCodeSize : Between(1, 1 << MinCodeSize);
            size_t Count = size_t(std::max(Width * Height + Between(-20, 20), 1));
            Payload = ReferenceLZW(MinCodeSize, Noise(Count, Colors, Random()));
            for (int Flips = Chance(60) ? Between(1, 6) : 0; Flips > 0; --Flips)
                Payload[Random() % Payload.size()] ^= uint8_t(1 << (Random() % 8));
        }
        if (Payload.size() == 1) Payload.push_back(uint8_t(Random()));
        Bytes Data{Chance(10) ? uint8_t(Between(0, 11)) : MinCodeSize};
        for (size_t At = 0; At < Payload.size();) {
            size_t Left = Payload.size() - At;
            size_t Block = std::min<size_t>(Left, size_t(Between(2, 255)));
            if (Left - Block == 1) Block = Left > 255 ? Block - 1 : Left;
            Data.push_back(uint8_t(Block));
            Data.insert(Data.end(), Payload.begin() + long(At), Payload.begin() + long(At + Block));
            At += Block;
        }
        if (!Chance(10)) Data.push_back(0);
        if (Chance(30)) Data = Concat(Data, {2, 0x55, 0xAA, 0});
        if (Chance(15)) Data.resize(size_t(Between(0, int(Data.size()))));
        Data.push_back(0x3B);

        SCOPED_TRACE(testing::Message() << "round " << Round);
        Raised += ExpectLiteralOutcome(Data, Width, Height, Interlaced, Transparent);
        if (HasFailure()) return;
    }
    EXPECT_GT(Raised, 0); // the rounds reach the circular-entry failure too
}

// Runs of one value, 1 to Longest long: strings of every length, codes for the entry being
// defined among them.
Bytes Runs(size_t Count, int Colors, int Longest, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Values;
    while (Values.size() < Count)
        Values.insert(Values.end(), 1 + Random() % unsigned(Longest),
                      uint8_t(Random() % unsigned(Colors)));
    Values.resize(Count);
    return Values;
}

Bytes FlipBits(Bytes Data, int Flips, unsigned Seed) {
    std::mt19937 Random(Seed);
    // Past the minimum code size and the first length byte.
    for (; Flips > 0; --Flips)
        Data[2 + Random() % (Data.size() - 3)] ^= uint8_t(1 << (Random() % 8));
    return Data;
}

Bytes Cut(Bytes Data, size_t Size) {
    Data.resize(Size);
    return Data;
}

// Frames large enough for the decoder's batched codes (far from the frame's end), so that
// seams, width steps, clear codes and a full table fall among them.
constexpr int LargeWidth = 300, LargeHeight = 200;
constexpr size_t LargeCount = size_t(LargeWidth) * LargeHeight;

struct LargeCase {
    const char* Name;
    Bytes Data;
    Bytes Picture; // what the frame must show; empty for damaged data
    bool Interlaced = false;
};

Bytes Large(uint8_t MinCodeSize, const Bytes& Picture, size_t BlockSize = 255) {
    return GIFBuilder().Pixels(MinCodeSize, Picture, BlockSize).Data();
}

Bytes Framed(const Bytes& Picture) {
    return Bytes(Picture.begin(), Picture.begin() + long(LargeCount));
}

std::vector<LargeCase> LargeCases() {
    const Bytes Noise256 = Noise(LargeCount, 256, 1), Noise4 = Noise(LargeCount, 4, 2);
    const Bytes Runs16 = Runs(LargeCount, 16, 40, 3), Flat(LargeCount, 3);
    const Bytes Longer = Concat(Noise(LargeCount - 20, 256, 4), Bytes(400, 9));
    const Bytes Beyond = Noise(LargeCount + 3000, 256, 5);
    return {
        {"Noise", Large(8, Noise256), Noise256},
        {"NoiseInTwoByteBlocks", Large(8, Noise256, 2), Noise256},
        {"NoiseInThreeByteBlocks", Large(8, Noise256, 3), Noise256},
        {"FourColours", Large(2, Noise4), Noise4},
        {"FourColoursInTwoByteBlocks", Large(2, Noise4, 2), Noise4},
        {"RunsOfEveryLength", Large(4, Runs16), Runs16},
        {"RunsInterlaced", Large(4, Runs16), Runs16, true},
        {"OneColour", Large(2, Flat), Flat},
        {"FullTableWithoutClear",
         GIFBuilder().ImageData(8, ReferenceLZW(8, Noise256, false)).Data(), Noise256},
        {"FullTableWithoutClearRuns",
         GIFBuilder().ImageData(4, ReferenceLZW(4, Runs16, false)).Data(), Runs16},
        // The last string runs 380 values past the frame's end.
        {"StringPastTheLastPixel", Large(8, Longer), Framed(Longer)},
        {"CodesPastTheLastPixel", Large(8, Beyond), Framed(Beyond)},
        {"CutInHalf", Cut(Large(8, Noise256), 30000), {}},
        {"CutInARun", Cut(Large(4, Runs16), 9000), {}, true},
        {"FlippedBits", FlipBits(Large(8, Noise256), 3, 6), {}},
        {"FlippedBitsInRuns", FlipBits(Large(4, Runs16), 5, 7), {}},
        {"FlippedBitsInOneColour", FlipBits(Large(2, Flat), 2, 8), {}},
        {"FlippedBitsInAFullTable",
         FlipBits(GIFBuilder().ImageData(8, ReferenceLZW(8, Noise256, false)).Data(), 4, 9),
         {}},
    };
}

// Interlaced frames hold the picture's rows in pass order.
Bytes PlacedRows(const Bytes& Stream) {
    Bytes Picture(Stream.size());
    std::vector<int> Rows = ReferenceRowOrder(LargeHeight);
    for (int k = 0; k < LargeHeight; ++k)
        std::copy_n(Stream.begin() + long(k) * LargeWidth, LargeWidth,
                    Picture.begin() + long(Rows[size_t(k)]) * LargeWidth);
    return Picture;
}

TEST(Decoder, LargeFramesMatchThePictureAndTheLiteralSteps) {
    for (const LargeCase& Case : LargeCases()) {
        SCOPED_TRACE(Case.Name);
        ExpectLiteralOutcome(Case.Data, LargeWidth, LargeHeight, Case.Interlaced, -1);
        if (Case.Picture.empty()) continue;
        DecodeOutcome Result = DecodeFrame(Case.Data, LargeWidth, LargeHeight, Case.Interlaced);
        EXPECT_EQ(Result.Pixels, Case.Interlaced ? PlacedRows(Case.Picture) : Case.Picture);
    }
}

// One-byte sub-blocks: a wide code takes its bits from three blocks, which a two-byte carry
// cannot give, so only the picture is compared.
TEST(Decoder, LargeFramesInOneByteBlocks) {
    const std::pair<uint8_t, Bytes> Cases[] = {{8, Noise(LargeCount, 256, 11)},
                                               {4, Runs(LargeCount, 16, 40, 12)}};
    for (const auto& [MinCodeSize, Picture] : Cases) {
        SCOPED_TRACE(int(MinCodeSize));
        DecodeOutcome Result = DecodeFrame(Large(MinCodeSize, Picture, 1), LargeWidth, LargeHeight);
        EXPECT_EQ(Result.Pixels, Picture);
        EXPECT_TRUE(Result.Issues.empty());
        EXPECT_EQ(Result.Unread, 0);
    }
}

// The damaged-data rounds again on frames large enough for the batched codes.
TEST(Decoder, LargeDamagedFramesMatchTheLiteralSteps) {
    std::mt19937 Random(20261215);
    auto Between = [&](int Low, int High) {
        return Low + int(Random() % unsigned(High - Low + 1));
    };
    for (int Round = 0; Round < 60; ++Round) {
        int Width = Between(150, 400), Height = Between(110, 200);
        uint8_t MinCodeSize = uint8_t(Between(2, 8));
        size_t Count = size_t(Width * Height + Between(-2000, 2000));
        Bytes Picture = Round % 2 ? Runs(Count, 1 << MinCodeSize, Between(1, 60), Random())
                                  : Noise(Count, 1 << MinCodeSize, Random());
        Bytes Data = Large(MinCodeSize, Picture, size_t(Between(2, 255)));
        Data = FlipBits(Data, Between(0, 4), Random());
        if (Round % 3 == 0) Data.resize(size_t(Between(2, int(Data.size()))));
        SCOPED_TRACE(testing::Message() << "round " << Round);
        ExpectLiteralOutcome(Data, Width, Height, Round % 4 == 1, Round % 5 == 0 ? 7 : -1);
        if (HasFailure()) return;
    }
}

// Minimum code sizes 0 and 1 start with the next free code at or past the width's threshold:
// the width grows with the first entry defined, not before the first code is read.
TEST(Decoder, LargeFramesOfMinimumCodeSizesBelowTwoMatchTheLiteralSteps) {
    for (uint8_t MinCodeSize : {0, 1}) {
        SCOPED_TRACE(int(MinCodeSize));
        const Bytes Picture = Runs(LargeCount, 1 << MinCodeSize, 30, 13 + MinCodeSize);
        const Bytes Streams[] = {Large(MinCodeSize, Picture),
                                 GIFBuilder().ImageData(MinCodeSize, Noise(900, 256, 14)).Data()};
        for (const Bytes& Data : Streams)
            ExpectLiteralOutcome(Data, LargeWidth, LargeHeight, false, -1);
    }
}

} // namespace
