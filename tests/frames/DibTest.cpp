// Row access to bitmaps: the DIB writer's layout, header, colour table and commit, and the
// reader's conversion.
#include "gif/frames/TDIB.h"
#include "platform/Canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// These tests take a writer through its life: construct it with a format, size and optional
// palette, fill rows through RowStart, then Commit. The first RowStart allocates the header and
// pixel blocks, so both are inspected between that call and the commit, and the bitmap after it.
// Ramp's entry i is (i + 1, 2i + 1, 3i + 1) cut to a byte, which makes swapped channels visible
// and keeps entry 0 distinct from black padding.
HPALETTE Ramp(int Count) {
    TLogPalette Log;
    for (int i = 0; i < Count; ++i)
        Log.palPalEntry.push_back({uint8_t(i + 1), uint8_t(2 * i + 1), uint8_t(3 * i + 1), 0});
    return CreatePalette(Log);
}

// The top byte is widened to unsigned before its shift, because a byte of 0x80 or more moved up 24
// places as an int would reach the sign bit.
uint32_t Le32(const uint8_t* P) {
    return uint32_t(P[0] | P[1] << 8 | P[2] << 16) | uint32_t(P[3]) << 24;
}

// Catches E alone, so an exception of an unrelated type escapes and fails the test. The text is
// copied into the result before the exception object goes away.
template <class E> std::string FailureOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const E& Error) {
        return Error.what();
    }
    return "no failure";
}

TEST(DIBWriter, RefusesFormatsAndSizesItCannotBuild) {
    TBitmap B;
    struct Row {
        TPixelFormat Format;
        int Width, Height;
        const char* Message;
    };
    // Each row breaks a single rule, so the expected message does not depend on which check the
    // constructor makes first.
    const Row Rows[] = {
        {pf1bit, 1, 1, gifmsg::UnsupportedPixelFormat},
        {pf4bit, 1, 1, gifmsg::UnsupportedPixelFormat},
        {pf32bit, 1, 1, gifmsg::UnsupportedPixelFormat},
        {pfDevice, 1, 1, gifmsg::UnsupportedPixelFormat},
        {pf8bit, 0, 1, gifmsg::InvalidImageDimensions},
        {pf24bit, 1, 0, gifmsg::InvalidImageDimensions},
        {pf8bit, -1, 1, gifmsg::InvalidImageDimensions},
        {pf8bit, 1, -3, gifmsg::InvalidImageDimensions},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(FailureOf<GIFException>(
                      [&] { TDIBWriter W(&B, R.Format, R.Width, R.Height, nullptr); }),
                  R.Message)
            << int(R.Format) << " " << R.Width << "x" << R.Height;
}

TEST(DIBWriter, RowsAreStoredBottomUpWithAlignedStrides) {
    TBitmap B;
    TDIBWriter One(&B, pf8bit, 1, 1, nullptr);
    EXPECT_EQ(One.PixelBlock, nullptr); // nothing allocated before the first row
    uint8_t* Row = One.RowStart(0);
    EXPECT_EQ(Row, One.PixelBlock.get());
    EXPECT_EQ(One.PixelBlockSize, 4);
    // 40 bytes of header plus 256 entries of 4 bytes, reserved even though no palette was given.
    EXPECT_EQ(One.InfoBlockSize, 1064);

    TDIBWriter Three(&B, pf24bit, 5, 3, nullptr); // 15 bytes a row, 16 with padding
    uint8_t* Bottom = Three.RowStart(2);
    EXPECT_EQ(Bottom, Three.PixelBlock.get());
    // Row 0 is the top of the picture and lies last: (3 - 1 - 0) x 16 = 32 bytes into the block.
    EXPECT_EQ(Three.RowStart(0), Bottom + 32);
    EXPECT_EQ(Three.PixelBlockSize, 48);
    EXPECT_EQ(Three.InfoBlockSize, 40);

    for (int Row : {-1, 3})
        EXPECT_EQ(FailureOf<EInvalidGraphicOperation>([&] { Three.RowStart(Row); }),
                  gifmsg::ScanlineRange);
}

TEST(DIBWriter, HeaderAndColourTableFollowThePalette) {
    // No palette, a partly filled colour table and a full one.
    for (int Count : {0, 16, 256}) {
        SCOPED_TRACE(Count);
        TBitmap B;
        TDIBWriter W(&B, pf8bit, 3, 2, Count ? Ramp(Count) : nullptr);
        W.RowStart(0);
        const uint8_t* H = W.InfoBlock.get();
        EXPECT_EQ(Le32(H), 40u);
        EXPECT_EQ(Le32(H + 4), 3u);
        EXPECT_EQ(Le32(H + 8), 2u); // positive: bottom-up
        EXPECT_EQ(H[12] | H[13] << 8, 1);
        EXPECT_EQ(H[14] | H[15] << 8, 8);
        EXPECT_EQ(Le32(H + 16), 0u);
        // The table is declared with 256 entries whatever the palette's length; the field after it
        // carries the real count.
        EXPECT_EQ(Le32(H + 32), 256u);
        EXPECT_EQ(Le32(H + 36), uint32_t(Count));
        for (int Row = 0; Row < 2; ++Row)
            for (int X = 0; X < 3; ++X)
                W.RowStart(Row)[X] = uint8_t(Row * 3 + X);
        W.Commit();

        ASSERT_EQ(B.PixelFormat(), pf8bit);
        ASSERT_EQ(PaletteEntryCount(B.GetPalette()), 256);
        TPaletteEntry Entries[256];
        GetPaletteEntries(B.GetPalette(), 0, 256, Entries);
        for (int i = 0; i < 256; ++i) {
            // Entries past the palette must be black: with 16 colours, entry 15 is (16, 31, 46)
            // and entry 16 is (0, 0, 0).
            TPaletteEntry Expected =
                i < Count ? TPaletteEntry{uint8_t(i + 1), uint8_t(2 * i + 1), uint8_t(3 * i + 1), 0}
                          : TPaletteEntry{};
            EXPECT_EQ(Entries[i].peRed, Expected.peRed) << i;
            EXPECT_EQ(Entries[i].peGreen, Expected.peGreen) << i;
            EXPECT_EQ(Entries[i].peBlue, Expected.peBlue) << i;
        }
        EXPECT_EQ(B.ScanLine(0)[0], 0);
        EXPECT_EQ(B.ScanLine(1)[2], 5);
        EXPECT_EQ(W.PixelBlock, nullptr); // freed by the commit
    }
}

TEST(DIBWriter, TrueColourRowsArriveTopDown) {
    TBitmap B;
    TDIBWriter W(&B, pf24bit, 2, 2, nullptr);
    // A row takes 6 bytes of an 8-byte stride, so the copy leaves two padding bytes alone. All
    // values differ, which exposes flipped rows as well as swapped channels.
    const uint8_t Rows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    for (int Row = 0; Row < 2; ++Row)
        std::copy_n(Rows[Row], 6, W.RowStart(Row));
    EXPECT_EQ(Le32(W.InfoBlock.get() + 32), 0u);
    W.Commit();
    ASSERT_EQ(B.PixelFormat(), pf24bit);
    EXPECT_EQ(B.PixelColor(0, 0), RGB(3, 2, 1)); // stored blue, green, red
    EXPECT_EQ(B.PixelColor(1, 1), RGB(12, 11, 10));
}

TEST(DIBWriter, CommitHandsTheRowsToTheBitmapWithoutACopy) {
    for (TPixelFormat Format : {pf8bit, pf24bit}) {
        SCOPED_TRACE(int(Format));
        TBitmap B;
        TDIBWriter W(&B, Format, 3, 5, Ramp(4));
        for (int Row = 0; Row < 5; ++Row)
            std::fill_n(W.RowStart(Row), Format == pf8bit ? 3 : 9, uint8_t(Row + 1));
        // Taken before the commit, which empties PixelBlock. At this point the address holds the
        // bottom row, filled with 5; afterwards it must be the top row, filled with 1, so the rows
        // change order within the same memory.
        const uint8_t* Block = W.PixelBlock.get();
        W.Commit();
        EXPECT_EQ(B.ScanLine(0), Block); // the writer's block became the bitmap's rows
        for (int Row = 0; Row < 5; ++Row)
            EXPECT_EQ(B.ScanLine(Row)[2], Row + 1) << Row;
        EXPECT_EQ(B.Width(), 3);
        EXPECT_EQ(B.Height(), 5);
        EXPECT_EQ(B.PixelFormat(), Format);
    }
}

TEST(DIBWriter, WithoutACommitTheBitmapStaysAsItWas) {
    TBitmap B;
    // A size unlike the writers' 2 x 2, so that an unwanted load would show.
    B.SetSize(7, 7);
    {
        TDIBWriter Unused(&B, pf8bit, 2, 2, nullptr);
        Unused.Commit(); // no row was asked for: nothing to load
        // Goes out of scope with a row requested but no commit; destruction must not load it.
        TDIBWriter Abandoned(&B, pf8bit, 2, 2, nullptr);
        Abandoned.RowStart(0);
    }
    EXPECT_EQ(B.Width(), 7);
    EXPECT_EQ(B.PixelFormat(), pfDevice);
}

TEST(DIBWriter, APictureBeyondThe32BitSizeFieldIsNotAllocated) {
    TBitmap B;
    // A row is 196605 bytes, padded to 196608; times 65535 rows that is about 12.9 billion, far
    // past 32 bits. Construction still succeeds, and the refusal comes with the first row.
    TDIBWriter W(&B, pf24bit, 65535, 65535, nullptr);
    EXPECT_EQ(FailureOf<EOutOfMemory>([&] { W.RowStart(0); }), gifmsg::DIBAllocationFailed);
    EXPECT_EQ(W.PixelBlock, nullptr);
    EXPECT_EQ(W.InfoBlock, nullptr);
}

TEST(DIBWriter, APictureNoBitmapCouldTakeOverIsNotAllocated) {
    // 1.2 GB of rows: within the size field, beyond the largest bitmap.
    TBitmap B;
    TDIBWriter W(&B, pf8bit, 40000, 30000, nullptr);
    EXPECT_EQ(FailureOf<EOutOfMemory>([&] { W.RowStart(0); }), gifmsg::DIBAllocationFailed);
    EXPECT_EQ(W.PixelBlock, nullptr);
    // 32768 is a multiple of 4, so there is no padding and the block is 2^30 bytes. The next call
    // really requests that much memory.
    TDIBWriter Largest(&B, pf8bit, 32768, 32768, nullptr); // exactly MaxBitmapBytes: accepted
    Largest.RowStart(0);
    EXPECT_EQ(Largest.PixelBlockSize, MaxBitmapBytes);
}

TEST(DIBReader, ConvertsTheBitmapWhichStaysConverted) {
    TBitmap B;
    B.SetPixelFormat(pf8bit);
    B.SetSize(3, 2);
    B.Canvas()->SetPixels(2, 1, clWhite);
    {
        TDIBReader Reader(&B, pf24bit);
        EXPECT_EQ(B.PixelFormat(), pf24bit);
        // The reader hands out the bitmap's own row, not a copy.
        EXPECT_EQ(Reader.RowStart(1), B.ScanLine(1));
        // Column 2 at 3 bytes a pixel starts at byte 6, where the white pixel was set.
        const uint8_t* White = Reader.RowStart(1) + 6;
        EXPECT_EQ(White[0] & White[1] & White[2], 255);
        EXPECT_THROW(Reader.RowStart(2), EInvalidGraphicOperation);
    }
    // Checked after the reader is gone: its destructor does not restore the 8-bit format.
    EXPECT_EQ(B.PixelFormat(), pf24bit);
}

} // namespace
