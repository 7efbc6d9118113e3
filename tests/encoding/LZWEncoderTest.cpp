// The LZW encoder, its dictionary and the frame's image data routine.
#include "tests/encoding/EncodingSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

namespace {

using Codes = std::vector<std::pair<int, int>>;

// Builds the expected bytes from a hand-written list of {code, width} pairs. The widths are
// spelled out rather than computed, so a test states itself where the code width has to grow.
Bytes ImageData(uint8_t MinCodeSize, const Codes& List) {
    return GIFBuilder().ImageData(MinCodeSize, PackCodes(List)).Data();
}

// The frame's image data as WriteImageData writes it.
Bytes FrameImageData(TGIFSubImage& Frame) {
    // Goes straight to the frame's own routine, so the result begins at the minimum code size
    // byte, with no file header or frame descriptor before it. An exception passes through to the
    // caller, and the bytes written until then are lost with the local stream.
    TMemoryStream Stream;
    Frame.WriteImageData(Stream);
    return Stream.Bytes();
}

TEST(FrameImageData, SmallFramesAreWrittenByteForByte) {
    struct Row {
        const char* Name;
        TEncodingMethod Method;
        int Width, Height;
        Bytes Pixels;
        Bytes Expected;
    };
    // 0 | 00 | 0 with "00" and "000" defined: the end code comes after the width grew to 4.
    const Bytes FourZeros = ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {0, 3}, {5, 4}});
    // 0 | 00 | 1 | 11, the last one the code being defined.
    const Bytes ThreeAndThreeLzw = ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {1, 3}, {8, 4}, {5, 4}});
    // The same six pixels as the LZW list above, but the second run goes out as three single 1
    // codes instead of 1 and 8. The two lists therefore give different bytes, which is how the
    // method 2 row can tell which encoder was chosen.
    const Bytes ThreeAndThreeRle =
        ImageData(2, {{4, 3}, {0, 3}, {6, 3}, {1, 3}, {1, 4}, {1, 4}, {5, 4}});
    const Bytes ZerosThenOnes = {0, 0, 0, 1, 1, 1};
    // Codes are packed from the lowest bit up. For the 1x1 rows, 4, 0 and 5 at 3 bits each make 4
    // + (0 << 3) + (5 << 6) = 324 = 0x144, which goes out low byte first as 0x44, 0x01. Around
    // them stand the code size 2, the block length 2 and the zero terminator.
    const Row Rows[] = {
        // Minimum code size 2, raised from 1: clear, 0, end at 3 bits.
        {"1x1 lzw", emLZW, 1, 1, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        {"1x1 rle", emRunLength, 1, 1, {0}, {0x02, 0x02, 0x44, 0x01, 0x00}},
        // Without pixels only the end code is written, no clear code.
        {"empty lzw", emLZW, 0, 0, {}, {0x02, 0x01, 0x05, 0x00}},
        {"empty rle", emRunLength, 0, 0, {}, {0x02, 0x01, 0x05, 0x00}},
        {"4 zeros lzw", emLZW, 4, 1, {0, 0, 0, 0}, FourZeros},
        {"000111 lzw", emLZW, 6, 1, ZerosThenOnes, ThreeAndThreeLzw},
        {"000111 rle", emRunLength, 6, 1, ZerosThenOnes, ThreeAndThreeRle},
        // Only 1 selects the run-length encoder.
        {"000111 method 2", TEncodingMethod(2), 6, 1, ZerosThenOnes, ThreeAndThreeLzw},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // The frame brings its own table of two colours, so the image needs no global one. Two
        // colours would fit in one bit; the expected data still starts with 2, the smallest code
        // size written.
        auto Image = MakeImage(8, 8, 0, {{0, 0, R.Width, R.Height, false, 2, R.Pixels}});
        Image->EncodingMethod = R.Method;
        EXPECT_EQ(FrameImageData(*Image->FrameAt(0)), R.Expected);
    }
}

TEST(FrameImageData, EncodeFrameWithoutPixelsWritesOnlyTheEndCode) {
    const Bytes Expected = {0x02, 0x01, 0x05, 0x00};
    const Bytes Some = {0, 1, 0, 1};
    struct Row {
        int Width, Height;
        bool HasPixels;
    };
    // A missing buffer, a zero width and a zero height each count as having no pixels on their
    // own. The 0x4 and 4x0 rows pass a real buffer, so there the size alone must stop the encoder
    // from reading it.
    for (Row R : {Row{2, 2, false}, Row{0, 4, true}, Row{4, 0, true}, Row{0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << R.Width << "x" << R.Height << " " << R.HasPixels);
        // An empty vector makes EncodeWith hand a null pointer to the encoder, so the 2x2 row has
        // a non-zero size with nothing behind it.
        Bytes Pixels = R.HasPixels ? Some : Bytes{};
        EXPECT_EQ(EncodeWith<TLZWEncoder>(1, R.Width, R.Height, Pixels, false, 2), Expected);
        EXPECT_EQ(EncodeWith<TRLEEncoder>(1, R.Width, R.Height, Pixels, false, 2), Expected);
    }
}

TEST(FrameImageData, InterlacedRowsAreWrittenInPassOrder) {
    struct Row {
        int Height;
        std::vector<int> Order;
    };
    // GIF interlacing sends rows 0, 8, ... first, then 4, 12, ..., then 2, 6, 10, ..., then the
    // odd ones. Twelve rows give 0 8 | 4 | 2 6 10 | 1 3 5 7 9 11. The short heights leave passes
    // empty: with three rows the second pass has no row 4 and must be skipped.
    const Row Rows[] = {{1, {0}},
                        {2, {0, 1}},
                        {3, {0, 2, 1}},
                        {4, {0, 2, 1, 3}},
                        {5, {0, 4, 2, 1, 3}},
                        {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
                        {12, {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9, 11}}};
    const int Width = 3;
    for (const Row& R : Rows) {
        // Each row is filled with its own number, so the decoded stream spells out the order in
        // which rows were read. Code size 4 has room for values up to 15, enough for the tallest
        // image of 12 rows.
        Bytes Pixels;
        for (int y = 0; y < R.Height; ++y)
            Pixels.insert(Pixels.end(), Width, uint8_t(y));
        for (int Encoder = 0; Encoder < 2; ++Encoder) {
            SCOPED_TRACE(testing::Message() << R.Height << " rows, encoder " << Encoder);
            Bytes Data = Encoder == 0 ? EncodeWith<TLZWEncoder>(4, Width, R.Height, Pixels, true)
                                      : EncodeWith<TRLEEncoder>(4, Width, R.Height, Pixels, true);
            TCodeStream Stream = ReadCodeStream(Data);
            ASSERT_EQ(Stream.Fault, "");
            Bytes Expected;
            for (int y : R.Order)
                Expected.insert(Expected.end(), Width, uint8_t(y));
            EXPECT_EQ(Stream.Pixels, Expected);
        }
    }
}

// Random pixels repeat little, so 60000 of them use up the code table more than once at each of
// the three sizes. The decoder's view of every code, its width and next free entry, then shows
// where the encoder started over.
TEST(LZWEncoder, ACodeTableAboutToReach4095StartsAfreshWithAClearCode) {
    for (int MinCodeSize : {2, 5, 8}) {
        SCOPED_TRACE(MinCodeSize);
        Bytes Pixels = RandomPixels(60000, 1 << MinCodeSize, unsigned(MinCodeSize));
        TCodeStream Stream =
            ReadCodeStream(EncodeWith<TLZWEncoder>(uint8_t(MinCodeSize), 300, 200, Pixels));
        ASSERT_EQ(Stream.Fault, "");
        EXPECT_EQ(Stream.Pixels, Pixels);
        const int Clear = 1 << MinCodeSize;
        int Clears = 0;
        for (size_t i = 0; i < Stream.Codes.size(); ++i) {
            const TCodeRead& C = Stream.Codes[i];
            EXPECT_LT(C.NextFree, 4096);
            if (C.Code != Clear) continue;
            ++Clears;
            // The opening clear code comes before any entry exists and has the starting width, so
            // the checks for a full table do not apply to it.
            if (i == 0) continue;
            // Written at 12 bits once entries up to 4094 are in the decoder's table; codes
            // after it are MinCodeSize + 1 bits wide again.
            EXPECT_EQ(C.Width, 12) << "code " << i;
            EXPECT_EQ(C.NextFree, 4095) << "code " << i;
            // Reading one code further stays in range: the empty Fault asserted above means the
            // stream closed with its end code, so a clear code cannot be the last one.
            EXPECT_EQ(Stream.Codes[i + 1].Width, MinCodeSize + 1);
        }
        // The opening clear code is counted too, so three means at least two tables really filled
        // up. Without this the checks inside the loop could pass without having run.
        EXPECT_GE(Clears, 3);
    }
}

// Below the point where the table fills, every LZW encoder writes the same codes: the test
// support's plain one (a map, one pixel at a time) is the reference.
TEST(LZWEncoder, WritesWhatAPlainEncoderWrites) {
    struct Row {
        const char* Name;
        int MinCodeSize;
        Bytes Pixels;
    };
    Bytes Stripes;
    for (int i = 0; i < 3000; ++i)
        Stripes.push_back(uint8_t(i / 7 % 3));
    Bytes Repeats;
    for (int i = 0; i < 40; ++i)
        Repeats.insert(Repeats.end(), {1, 2, 3, 1, 2, 3, 3, 3, 0});
    // The sizes are kept small enough that no row fills the table. The long run is cheap because
    // each match is one pixel longer than the last: 1 + 2 + ... + 199 = 19900, so 20000 pixels
    // take 200 codes.
    const Row Rows[] = {
        {"two colours", 1, RandomPixels(9000, 2, 1)},
        {"four colours", 2, RandomPixels(7000, 4, 2)},
        {"sixteen colours", 4, RandomPixels(3500, 16, 3)},
        {"256 colours", 8, RandomPixels(3000, 256, 4)},
        {"stripes", 2, Stripes},
        {"repeats", 2, Repeats},
        {"one long run", 8, Bytes(20000, 200)},
        {"one pixel", 8, {7}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        int Colors = 1 << R.MinCodeSize;
        Bytes Ours = EncodeWith<TLZWEncoder>(uint8_t(R.MinCodeSize), int(R.Pixels.size()), 1,
                                             R.Pixels, false, Colors);
        TCodeStream Stream = ReadCodeStream(Ours);
        ASSERT_EQ(Stream.Fault, "");
        // Starts at 1 to pass over the opening clear code. A second one would mean the row is too
        // long for this comparison, so the message says so rather than leaving a puzzling byte
        // difference. For size 1 the clear code is 4, not 2, since the size is raised to 2.
        for (size_t i = 1; i < Stream.Codes.size(); ++i)
            ASSERT_NE(Stream.Codes[i].Code, 1 << std::max(R.MinCodeSize, 2)) << "table filled";
        EXPECT_EQ(Ours, GIFBuilder().Pixels(uint8_t(std::max(R.MinCodeSize, 2)), R.Pixels).Data());
    }
}

// ---------------------------------------------------------------------------------------------
// Pixel values and the colour limit

TEST(FrameImageData, PixelsAreCheckedAgainstTheFramesColourLimit) {
    struct Row {
        const char* Name;
        int GlobalColors;
        int LocalColors;      // of the frame written
        int OtherLocalColors; // of a second frame, 0 for none
        uint8_t Pixel;
        int MinCodeSize; // expected; 0 when the pixel is refused
    };
    // A local table limits pixels by its exact size: five colours refuse pixel 5 although 3-bit
    // values reach 7. Without one, three global colours have depth 2 and so a limit of 4. A second
    // frame with 16 local colours lifts the image's depth to 4, and pixel 15 becomes valid in the
    // first frame too.
    const Row Rows[] = {
        {"local 2, pixel 1", 4, 2, 0, 1, 2},
        {"local 2, pixel 2", 4, 2, 0, 2, 0},
        {"local 5, pixel 4", 0, 5, 0, 4, 3},
        {"local 5, pixel 5", 0, 5, 0, 5, 0},
        // Without a local table the limit is 2 to the image's depth, not the table's size.
        {"global 3, pixel 3", 3, 0, 0, 3, 2},
        {"global 3, pixel 4", 3, 0, 0, 4, 0},
        {"global 3 and a local 16, pixel 15", 3, 0, 16, 15, 4},
        {"global 3 and a local 16, pixel 16", 3, 0, 16, 16, 0},
        {"global 256, pixel 255", 256, 0, 0, 255, 8},
        {"no table at all, pixel 0", 0, 0, 0, 0, 2},
        {"no table at all, pixel 1", 0, 0, 0, 1, 0},
    };
    for (const Row& R : Rows) {
        for (TEncodingMethod Method : {emLZW, emRunLength}) {
            SCOPED_TRACE(testing::Message() << R.Name << ", method " << int(Method));
            Bytes Pixels = {0, R.Pixel, 0, 0, 0, 0};
            std::vector<TFrameLayout> Frames = {{0, 0, 3, 2, false, R.LocalColors, Pixels}};
            if (R.OtherLocalColors > 0)
                Frames.push_back({0, 0, 1, 1, false, R.OtherLocalColors, {0}});
            auto Image = MakeImage(3, 2, R.GlobalColors, Frames);
            Image->EncodingMethod = Method;
            if (R.MinCodeSize == 0) {
                // EXPECT_THROW would not show the message, so the exception is caught by hand.
                // ADD_FAILURE only records a failure, so a missing exception is reported and the
                // remaining rows still run.
                try {
                    FrameImageData(*Image->FrameAt(0));
                    ADD_FAILURE() << "pixel accepted";
                } catch (const GIFException& E) {
                    EXPECT_STREQ(E.what(), gifmsg::ColorNotInTable);
                }
                // The refusal must also come out of a complete save, not just out of the frame's
                // own routine.
                TMemoryStream Stream;
                EXPECT_THROW(Image->SaveToStream(Stream), GIFException);
            } else {
                TCodeStream Stream = ReadCodeStream(FrameImageData(*Image->FrameAt(0)));
                EXPECT_EQ(Stream.MinCodeSize, R.MinCodeSize);
                EXPECT_EQ(Stream.Fault, "");
                EXPECT_EQ(Stream.Pixels, Pixels);
            }
        }
    }
}

// A save weighs the image's depth once for all its frames: a table that grows or shrinks
// between saves, or after a refused save, counts for the next one.
TEST(FrameImageData, EachSaveWeighsTheImagesDepthAfresh) {
    // Frame 0 has no local table and holds a pixel 15, so it depends on the image's depth. Three
    // global colours give a limit of 4, and only changes to frame 1's table can raise it far
    // enough.
    auto Image = MakeImage(
        3, 2, 3, {{0, 0, 3, 2, false, 0, {0, 15, 0, 0, 0, 0}}, {0, 0, 1, 1, false, 2, {0}}});
    TGIFColorMap& Local = *Image->FrameAt(1)->ColorTable;
    // Saves once and tells whether the pixel was refused. It uses EXPECT checks throughout because
    // gtest's ASSERT macros return without a value and cannot be used in a lambda returning bool.
    auto SaveRefuses = [&] {
        TMemoryStream Stream;
        try {
            Image->SaveToStream(Stream);
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::ColorNotInTable);
            return true;
        }
        std::vector<TGiflibFrame> Frames;
        std::string Error;
        EXPECT_TRUE(DecodeWithGiflib(Stream.Bytes(), Frames, Error)) << Error;
        // Testing for an empty list first keeps Frames[0] from being read when giflib failed.
        // Index 1 is where the 15 sits.
        EXPECT_FALSE(Frames.empty() || Frames[0].Pixels[1] != 15) << "frame 0 read back wrong";
        return false;
    };
    EXPECT_TRUE(SaveRefuses());
    // Fourteen more entries bring the local table from 2 to 16, so the depth becomes 4 and the
    // limit 16, just enough for pixel 15.
    for (int i = 2; i < 16; ++i)
        Local.AppendColor(TGIFColorMap::TripleToColor(uint8_t(i), 0, 0));
    EXPECT_EQ(Image->ColorDepth(), 4);
    EXPECT_FALSE(SaveRefuses());
    // Back at 8 entries the depth is 3 and the limit 8, so the same image must be refused again. A
    // depth remembered from the save before would let it through.
    while (Local.EntryCount > 8)
        Local.RemoveAt(Local.EntryCount - 1);
    EXPECT_EQ(Image->ColorDepth(), 3);
    EXPECT_TRUE(SaveRefuses());
}

// A pixel at the clear code or beyond cannot be written as its own code, whatever limit the
// caller names: it is refused as one outside the table.
TEST(FrameImageData, PixelsBeyondTheCodeSizeAreRefusedWhateverTheLimit) {
    struct Row {
        uint8_t MinCodeSize;
        uint8_t Pixel;
        bool Refused;
    };
    // EncodeWith is called with its default limit of 256, so only the code size can refuse a pixel
    // here. Size 2 has its clear code at 4, so 3 passes and 4 does not; size 1 is raised to 2 and
    // has the same border. At size 9 no byte is large enough to be refused.
    const Row Rows[] = {{2, 3, false},  {2, 4, true}, {3, 8, true},   {7, 127, false},
                        {7, 128, true}, {1, 4, true}, {9, 255, false}};
    for (const Row& R : Rows)
        for (int Encoder = 0; Encoder < 2; ++Encoder) {
            SCOPED_TRACE(testing::Message() << "size " << int(R.MinCodeSize) << ", pixel "
                                            << int(R.Pixel) << ", encoder " << Encoder);
            const Bytes Pixels = {0, R.Pixel, R.Pixel, 0};
            try {
                const Bytes Data = Encoder == 0
                                       ? EncodeWith<TLZWEncoder>(R.MinCodeSize, 4, 1, Pixels)
                                       : EncodeWith<TRLEEncoder>(R.MinCodeSize, 4, 1, Pixels);
                EXPECT_FALSE(R.Refused) << "pixel written";
                TCodeStream Stream = ReadCodeStream(Data);
                EXPECT_EQ(Stream.Fault, "");
                EXPECT_EQ(Stream.Pixels, Pixels);
            } catch (const GIFException& E) {
                EXPECT_TRUE(R.Refused) << E.what();
                EXPECT_STREQ(E.what(), gifmsg::ColorNotInTable);
            }
        }
}

TEST(FrameImageData, ARefusedPixelLeavesTheCodesSoFarWithoutTerminator) {
    // The 3000 zeros and ones are within the limit of 2 and the last pixel is not, so the refusal
    // comes only after several sub-blocks' worth of codes.
    Bytes Pixels = RandomPixels(3000, 2, 5);
    Pixels.push_back(2);
    for (int Encoder = 0; Encoder < 2; ++Encoder) {
        SCOPED_TRACE(Encoder);
        // The encoder is called directly rather than through EncodeWith because the stream has to
        // outlive the exception to be examined.
        TMemoryStream Out;
        TLZWEncoder Lzw;
        TRLEEncoder Rle;
        // The cast gives both arms of the conditional the common base type; two different derived
        // classes would not compile.
        TGIFEncoder& E = Encoder == 0 ? static_cast<TGIFEncoder&>(Lzw) : Rle;
        EXPECT_THROW(E.EncodeFrame(Out, 1, int(Pixels.size()), 1, false, Pixels.data(), 2),
                     GIFException);
        TCodeStream Stream = ReadCodeStream(Out.Bytes());
        EXPECT_FALSE(Stream.Terminated);
        ASSERT_GE(Stream.BlockSizes.size(), 2u);
        EXPECT_LT(Stream.BlockSizes.back(), 255); // the partial block was still emitted
        // One byte for the code size, then each block with its length byte. If that is the whole
        // stream, nothing follows the partial block, not even a zero terminator.
        size_t Total = 1;
        for (int N : Stream.BlockSizes)
            Total += size_t(N) + 1;
        EXPECT_EQ(Total, Out.Bytes().size());
        // What did go out decodes to a beginning of the pixels.
        ASSERT_LE(Stream.Pixels.size(), Pixels.size());
        EXPECT_TRUE(std::equal(Stream.Pixels.begin(), Stream.Pixels.end(), Pixels.begin()));
        // The equality above would hold for no pixels at all, so this makes sure that most of the
        // 3000 good ones came through.
        EXPECT_GT(Stream.Pixels.size(), 2000u);
    }
}

TEST(FrameImageData, BoundsThatDisagreeWithThePixelBufferAreRefused) {
    auto Image = MakeImage(4, 4, 4, {{0, 0, 4, 4, false, 0, Bytes(16, 1)}});
    TGIFSubImage& Frame = *Image->FrameAt(0);
    // The frame now claims 4 x 40 = 160 pixels over a buffer of 16, so the sizes have to be
    // compared before the encoder follows the pointer.
    Frame.Descriptor.Height = 40; // bypasses UpdateBounds: the buffer stays 16 bytes
    try {
        FrameImageData(Frame);
        ADD_FAILURE() << "written beyond the pixel buffer";
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::InvalidImageDimensions);
    }
}

// ---------------------------------------------------------------------------------------------
// The dictionary and its probe cycles

constexpr uint32_t Slots = 8009;

// The table's hash written out a second time, so tests can choose keys by where they land. Code 6
// with pixel 0 has key 0x600; 0x600 ^ 0x60 = 0x660 = 1632, which is below 8009 and so is the slot.
uint32_t HomeOf(uint32_t Key) {
    return (Key ^ (Key >> 4)) % Slots;
}

// The slots that doubling modulo 8009 reaches from slot 1.
std::vector<bool> CycleOfSlotOne() {
    // Doubling modulo an odd number never sends two slots to the same one, so the walk returns to
    // slot 1 and stops there. Slot 0 is never reached and stays false.
    std::vector<bool> In(Slots);
    for (uint32_t S = 1; !In[S]; S = S * 2 % Slots)
        In[S] = true;
    return In;
}

TEST(HashTable, HomeSlotsAndProbeStepsFollowTheirFormulas) {
    // A key is a code shifted left by 8 with the pixel below it, at most 20 bits, so this runs
    // through all of them but the very last, 0xFFFFF.
    for (uint32_t Key = 0; Key < 0xFFFFF; ++Key)
        ASSERT_EQ(THashTable::HomeSlot(Key), (Key ^ (Key >> 4)) % Slots) << Key;
    // Doubling would leave slot 0 where it is and a probe would never move on, so it has a step of
    // its own to 8008. Other slots double and wrap: 4005 goes to 8010 - 8009 = 1.
    EXPECT_EQ(THashTable::NextSlot(0), 8008u);
    for (uint32_t S = 1; S < Slots; ++S)
        ASSERT_EQ(THashTable::NextSlot(S), 2 * S % Slots) << S;
}

TEST(HashTable, AFullProbeCycleRefusesNewKeysWithoutLooping) {
    std::vector<bool> Cycle = CycleOfSlotOne();
    ASSERT_EQ(std::count(Cycle.begin(), Cycle.end(), true), 4004);
    std::vector<uint32_t> OnCycle, OffCycle;
    // 4004 keys fill the cycle, one more is refused and another is only looked up, hence 4006. The
    // first key off the cycle is 0, whose home slot 0 the doubling walk does not reach.
    for (uint32_t Key = 0; OnCycle.size() < 4006 || OffCycle.size() < 2; ++Key)
        (Cycle[HomeOf(Key)] ? OnCycle : OffCycle).push_back(Key);

    THashTable Table;
    // Many of these keys share a home slot. Probing from any slot of the cycle visits all of it,
    // so all 4004 must still find a place.
    for (int i = 0; i < 4004; ++i)
        ASSERT_TRUE(Table.Add(OnCycle[size_t(i)], i)) << i;
    EXPECT_FALSE(Table.Add(OnCycle[4004], 1));
    // With no empty slot left to end the search, Find has to notice that it has come full circle
    // and report the key as missing.
    EXPECT_EQ(Table.Find(OnCycle[4005]), -1);
    for (int i = 0; i < 4004; i += 97)
        EXPECT_EQ(Table.Find(OnCycle[size_t(i)]), i);
    // The other cycle still has room.
    EXPECT_TRUE(Table.Add(OffCycle[0], 77));
    EXPECT_EQ(Table.Find(OffCycle[0]), 77);
    EXPECT_EQ(Table.Find(OffCycle[1]), -1);

    // After wiping, the old keys are gone and the key that was refused before finds room.
    Table.Wipe();
    EXPECT_EQ(Table.Find(OnCycle[0]), -1);
    EXPECT_TRUE(Table.Add(OnCycle[4004], 5));
    EXPECT_EQ(Table.Find(OnCycle[4004]), 5);
}

// Pixels of four colours for which every string LZW adds has a key whose home slot lies on
// the cycle of slot 1, Strings + 1 of them in a row: a straightforward LZW dictionary is
// searched, breadth first from the current match, for a string with a missing extension whose
// key homes there. Random pixels follow.
Bytes CycleFillingPixels(int Strings) {
    std::vector<bool> Cycle = CycleOfSlotOne();
    // Extension[Code][Pixel] is the code of the string Code followed by Pixel, or -1 while there
    // is none. The last string made gets code 6 + 4004 = 4010 when Strings is 4004, so 4096 rows
    // suffice.
    std::vector<std::array<int, 4>> Extension(4096);
    for (auto& E : Extension)
        E.fill(-1);
    // Four colours take codes 0 to 3, the clear code is 4 and the end code 5.
    int NextCode = 6;
    Bytes Pixels = {0};
    int Match = 0;
    struct TNode {
        int Code;
        int Parent; // index in the search list, -1 for the match itself
        uint8_t Pixel;
    };
    std::vector<TNode> Nodes;
    // The first round starts from match 0. Key 0 homes in slot 0, off the cycle, but pixel 1 gives
    // key 1 and slot 1, which is on it. So pixel 1 is appended, "01" becomes code 6 and the next
    // match starts at 1.
    for (int Made = 0; Made <= Strings; ++Made) {
        Nodes.assign(1, {Match, -1, 0});
        bool Found = false;
        // Nodes grows while it is being walked, so it is addressed by index; a reference or
        // iterator could dangle after push_back.
        for (size_t At = 0; At < Nodes.size() && !Found; ++At) {
            for (int Pixel = 0; Pixel < 4 && !Found; ++Pixel) {
                int Code = Nodes[At].Code;
                if (Extension[size_t(Code)][size_t(Pixel)] >= 0) {
                    Nodes.push_back(
                        {Extension[size_t(Code)][size_t(Pixel)], int(At), uint8_t(Pixel)});
                } else if (Cycle[HomeOf(uint32_t(Code) << 8 | uint32_t(Pixel))]) {
                    // The path is collected from the missing pixel back up to the match and then
                    // appended in reverse. The match's own pixels are left out, as they are
                    // already in the output.
                    Bytes Path = {uint8_t(Pixel)};
                    for (int N = int(At); Nodes[size_t(N)].Parent >= 0; N = Nodes[size_t(N)].Parent)
                        Path.push_back(Nodes[size_t(N)].Pixel);
                    Pixels.insert(Pixels.end(), Path.rbegin(), Path.rend());
                    Extension[size_t(Code)][size_t(Pixel)] = NextCode++;
                    // LZW begins its next match with the pixel that ended the last one, and a
                    // single pixel's code is its value.
                    Match = Pixel;
                    Found = true;
                }
            }
        }
        if (!Found) return {};
    }
    Bytes Tail = RandomPixels(2000, 4, 9);
    Pixels.insert(Pixels.end(), Tail.begin(), Tail.end());
    return Pixels;
}

TEST(LZWEncoder, AFullProbeCycleStartsAFreshTableInsteadOfAdding) {
    Bytes Pixels = CycleFillingPixels(4004);
    ASSERT_FALSE(Pixels.empty()) << "no such data found";
    // The height is rounded up, and random padding fills the last row so that the buffer covers
    // the whole frame.
    const int Width = 500, Height = int(Pixels.size() + Width - 1) / Width;
    Bytes Padding = RandomPixels(size_t(Width * Height) - Pixels.size(), 4, 3);
    Pixels.insert(Pixels.end(), Padding.begin(), Padding.end());
    TCodeStream Stream =
        ReadCodeStream(EncodeWith<TLZWEncoder>(2, Width, Height, Pixels, false, 4));
    ASSERT_EQ(Stream.Fault, "");
    EXPECT_EQ(Stream.Pixels, Pixels);
    // The first clear after the opening one: 4004 entries above the first free code 6.
    auto Second = std::find_if(Stream.Codes.begin() + 1, Stream.Codes.end(),
                               [](const TCodeRead& C) { return C.Code == 4; });
    ASSERT_NE(Second, Stream.Codes.end());
    // That is 4010, well short of 4095, so it is the full probe cycle and not the end of the code
    // range that forced this clear code.
    EXPECT_EQ(Second->NextFree, 6 + 4004);

    // giflib and our own decoder read it back too.
    auto Image = MakeImage(Width, Height, 4, {{0, 0, Width, Height, false, 0, Pixels}});
    Bytes File = SaveImage(*Image, emLZW);
    std::vector<TGiflibFrame> Frames;
    std::string Error;
    ASSERT_TRUE(DecodeWithGiflib(File, Frames, Error)) << Error;
    ASSERT_EQ(Frames.size(), 1u);
    EXPECT_EQ(Frames[0].Pixels, Pixels);
    TGIFImage Loaded;
    TMemoryStream In(File);
    Loaded.LoadFromStream(In);
    ASSERT_EQ(Loaded.FrameCount(), 1);
    EXPECT_EQ(Bytes(Loaded.FrameAt(0)->PixelData.get(),
                    Loaded.FrameAt(0)->PixelData.get() + Pixels.size()),
              Pixels);
}

// ---------------------------------------------------------------------------------------------
// The fast encoder against the plain reference

// A smooth picture error-diffused to Colors values, as a photograph saved as GIF looks.
Bytes DitheredGradient(int Width, int Height, int Colors) {
    Bytes Pixels(size_t(Width) * size_t(Height));
    // One error per column, in sixteenths of a level, carried down to the next row. A steady tone
    // of 40 (2.5 levels) rounds to 3 and leaves (40 - 48) / 2 = -4; the row below sees 36 and
    // rounds to 2, so the two levels alternate.
    std::vector<int> Error(size_t(Width) + 1, 0);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            int Value =
                (x * 3 + y * 2) * (Colors - 1) * 16 / (3 * Width + 2 * Height) + Error[size_t(x)];
            int Level = std::clamp((Value + 8) / 16, 0, Colors - 1);
            Error[size_t(x)] = (Value - Level * 16) / 2;
            Pixels[size_t(y) * size_t(Width) + size_t(x)] = uint8_t(Level);
        }
    return Pixels;
}

// Runs of random values and random lengths up to MaxRun.
Bytes RandomRuns(size_t Count, int Colors, int MaxRun, unsigned Seed) {
    std::mt19937 Random(Seed);
    Bytes Pixels;
    while (Pixels.size() < Count) {
        // Lengths run from 1 to MaxRun, and the last run is cut so that the total is exactly
        // Count. Neighbouring runs may draw the same value and join into a longer one.
        size_t Run = std::min(Count - Pixels.size(), size_t(Random() % unsigned(MaxRun) + 1));
        Pixels.insert(Pixels.end(), Run, uint8_t(Random() % unsigned(Colors)));
    }
    return Pixels;
}

TEST(LZWEncoder, WritesWhatThePlainReferenceWrites) {
    struct Row {
        std::string Name;
        int MinCodeSize, Width, Height;
        bool Interlaced;
        Bytes Pixels;
    };
    std::vector<Row> Rows;
    // Every code size, noise filling the table several times over.
    for (int Bits = 1; Bits <= 8; ++Bits)
        Rows.push_back({"noise, " + std::to_string(Bits) + " bits", Bits, 250, 160, false,
                        RandomPixels(40000, 1 << Bits, unsigned(Bits))});
    Rows.push_back({"photo-like", 8, 640, 120, false, DitheredGradient(640, 120, 256)});
    Rows.push_back({"photo-like, 6 bits", 6, 500, 100, false, DitheredGradient(500, 100, 64)});
    Rows.push_back({"photo-like, interlaced", 8, 333, 97, true, DitheredGradient(333, 97, 256)});
    Rows.push_back(
        {"noise, 4 bits, interlaced", 4, 123, 211, true, RandomPixels(123 * 211, 16, 7)});
    Rows.push_back({"one column, interlaced", 3, 1, 300, true, RandomPixels(300, 8, 8)});
    // Matches grow by a pixel each time, so 300000 equal pixels need only 775 codes and the table
    // never fills. That case is left to the rows of long random runs further down.
    Rows.push_back({"long run", 8, 1000, 300, false, Bytes(300000, 200)});
    Rows.push_back({"long run, 2 bits", 2, 1000, 300, false, Bytes(300000, 3)});
    Rows.push_back({"runs", 8, 400, 200, false, RandomRuns(80000, 256, 40, 11)});
    Rows.push_back({"runs of 3 colours", 2, 400, 200, true, RandomRuns(80000, 3, 300, 12)});
    for (int Bits : {1, 4, 8})
        Rows.push_back({"one pixel, " + std::to_string(Bits) + " bits",
                        Bits,
                        1,
                        1,
                        false,
                        {uint8_t((1 << Bits) - 1)}});
    Rows.push_back({"noise, 1 bit, interlaced", 1, 13, 37, true, RandomPixels(13 * 37, 2, 14)});
    // Runs long enough for the run path to meet the full table and its clear code.
    Rows.push_back({"long runs, 2 bits", 2, 999, 201, false, RandomRuns(999 * 201, 4, 5000, 13)});
    Rows.push_back({"long runs, interlaced", 8, 777, 100, true, RandomRuns(77700, 256, 3000, 15)});
    Bytes Cycle = CycleFillingPixels(4004);
    ASSERT_FALSE(Cycle.empty());
    // Cuts to whole rows of 100. At most 99 pixels go, all from the random tail of 2000, so the
    // part that fills the cycle stays whole.
    Cycle.resize(Cycle.size() / 100 * 100);
    Rows.push_back({"a full probe cycle", 2, 100, int(Cycle.size() / 100), false, Cycle});

    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // EncodeFrame gets a bare pointer and the dimensions, so a row whose size is wrong must
        // stop here before it is read past its end.
        ASSERT_EQ(R.Pixels.size(), size_t(R.Width) * size_t(R.Height));
        const int Colors = 1 << R.MinCodeSize;
        const auto Size = uint8_t(R.MinCodeSize);
        Bytes Fast =
            EncodeWith<TLZWEncoder>(Size, R.Width, R.Height, R.Pixels, R.Interlaced, Colors);
        Bytes Plain =
            EncodeWith<TPlainLZWEncoder>(Size, R.Width, R.Height, R.Pixels, R.Interlaced, Colors);
        ASSERT_EQ(Fast, Plain);
        TCodeStream Stream = ReadCodeStream(Fast);
        ASSERT_EQ(Stream.Fault, "");
        EXPECT_EQ(Stream.Pixels.size(), R.Pixels.size());

        // A pixel outside the table stops both at the same code.
        Bytes Refused = R.Pixels;
        // With the limit one below the colour count, the highest value is refused, and this puts
        // at least one into every row. Noise usually meets one much earlier, the 2-bit long run at
        // its first pixel, and the 8-bit long run of 200s only here, two thirds of the way in.
        Refused[Refused.size() * 2 / 3] = uint8_t(Colors - 1);
        const int Limit = Colors - 1;
        Bytes Partial[2];
        for (int Encoder = 0; Encoder < 2; ++Encoder) {
            TMemoryStream Out;
            TLZWEncoder FastEncoder;
            TPlainLZWEncoder PlainEncoder;
            TGIFEncoder& E = Encoder == 0 ? static_cast<TGIFEncoder&>(FastEncoder) : PlainEncoder;
            EXPECT_THROW(
                E.EncodeFrame(Out, Size, R.Width, R.Height, R.Interlaced, Refused.data(), Limit),
                GIFException);
            Partial[Encoder] = Out.Bytes();
        }
        // Equal bytes mean that both encoders had written the same codes when they stopped and
        // flushed the unfinished block alike.
        EXPECT_EQ(Partial[0], Partial[1]);
    }
}

} // namespace
