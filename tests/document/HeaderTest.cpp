/*
 * Checks how a GIF header is read and written: signature, screen descriptor and global colour
 * table. The load tests build bytes with GIFBuilder, run LoadFromStream on a fresh image's
 * ScreenHeader and compare the fields and the stream position. The save tests fill the global
 * table, add a frame with AddFrame and look at single bytes of what SaveHeader returns. The frame
 * has to come before the save, because the signature's version depends on the frames. GIF errors
 * are matched by their exact text.
 */
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderLoad, SignatureRules) {
    struct Row {
        const char* Name;
        Bytes Prefix;
        std::string Signature;
        const char* Error; // null when it loads
    };
    // The strings with zero bytes pass their length of 6, since building from a plain literal
    // would stop at the first zero.
    const Row Rows[] = {
        {"plain 89a", {}, "GIF89a", nullptr},
        {"mixed case", {}, "gIf87a", nullptr},
        {"unknown version", {}, std::string("GIF\0\0\0", 6), nullptr},
        {"four bytes before", {1, 2, 3, 4}, "GIF89a", nullptr},
        {"five bytes before", {1, 2, 3, 4, 5}, "GIF89a", "Invalid GIF signature"},
        {"not a GIF", {}, "PNG89a", "Invalid GIF signature"},
        {"zero byte ends the text",
         {},
         std::string("GI\0"
                     "89a",
                     6),
         "Invalid GIF signature"},
    };
    for (const Row& R : Rows) {
        GIFBuilder B;
        // Flags 0x80 announce a table of two entries, which Colors supplies. Background index 1
        // then picks the second one, 0x405060, so ScreenBackground must be RGB(0x40, 0x50, 0x60).
        B.Raw(R.Prefix).Header(R.Signature, 3, 2, 0x80, 1, 49).Colors({0x102030, 0x405060});
        TMemoryStream S = B.Stream();
        TGIFImage Image;
        if (R.Error != nullptr) {
            try {
                Image.ScreenHeader->LoadFromStream(S);
                // ADD_FAILURE does not leave the test, so the remaining rows still run.
                ADD_FAILURE() << R.Name << ": loaded";
            } catch (const GIFException& E) {
                EXPECT_STREQ(E.what(), R.Error) << R.Name;
            }
            continue;
        }
        Image.ScreenHeader->LoadFromStream(S);
        const TScreenDescriptor& D = Image.ScreenHeader->ScreenDescriptor;
        EXPECT_EQ(D.LogicalWidth, 3) << R.Name;
        EXPECT_EQ(D.LogicalHeight, 2) << R.Name;
        EXPECT_EQ(D.BackgroundIndex, 1) << R.Name;
        EXPECT_EQ(D.PixelAspect, 49) << R.Name;
        EXPECT_EQ(Image.GlobalTable()->EntryCount, 2) << R.Name;
        EXPECT_EQ(Image.ScreenBackground(), RGB(0x40, 0x50, 0x60)) << R.Name;
        // The load must use up the prefix, the header and the whole table, and stop there.
        EXPECT_EQ(S.Position(), S.Size()) << R.Name;
    }
}

// Bit 0x80 says whether a table follows and the low three bits give its size as 2 << bits: 0x81
// gives 4 and 0x87 gives 256. 0x07 has a size but no table, and 0xF8 has size bits of 0, so 2
// entries.
TEST(HeaderLoad, TableSizeComesFromTheFlags) {
    const std::pair<uint8_t, int> Rows[] = {
        {0x80, 2}, {0x81, 4}, {0x87, 256}, {0x07, 0}, {0xF8, 2}};
    for (auto [Flags, Entries] : Rows) {
        GIFBuilder B;
        // The extra byte after the table shows that the load does not read past it: with flags
        // 0x81 the position is 13 + 12 = 25 of 26 bytes.
        B.Header("GIF89a", 1, 1, Flags).ColorCount(Entries).Raw({0x3B});
        TMemoryStream S = B.Stream();
        TGIFImage Image;
        Image.ScreenHeader->LoadFromStream(S);
        EXPECT_EQ(Image.GlobalTable()->EntryCount, Entries) << int(Flags);
        EXPECT_EQ(S.Position(), 13 + 3 * Entries) << int(Flags);
        // The flag byte is kept as read, and the sort flag is not carried into the table.
        EXPECT_EQ(Image.ScreenHeader->ScreenDescriptor.ScreenFlags, Flags);
        EXPECT_FALSE(Image.GlobalTable()->SortedByUse);
    }
}

TEST(HeaderLoad, TruncatedStreamsRaisePrematureEnd) {
    const Bytes Full = GIFBuilder().Header("GIF89a", 1, 1, 0x81).ColorCount(4).Data();
    // The full header is 13 + 4 * 3 = 25 bytes. The cuts fall before and inside the signature,
    // inside the descriptor, just before the table and one byte short of the table's end.
    for (size_t Cut : {size_t(0), size_t(5), size_t(8), size_t(12), size_t(13), size_t(24)}) {
        TMemoryStream S(Bytes(Full.begin(), Full.begin() + long(Cut)));
        TGIFImage Image;
        try {
            Image.ScreenHeader->LoadFromStream(S);
            ADD_FAILURE() << "cut at " << Cut << " loaded";
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Premature end of data") << Cut;
        }
    }
}

// The header can be saved alone once the image has a frame to choose the version.
Bytes SaveHeader(TGIFImage& Image) {
    TMemoryStream S;
    Image.ScreenHeader->SaveToStream(S);
    return S.Bytes();
}

// The bounds are set after the frame joins the image, so that the screen can grow to it. Up to 256
// local colours stay distinct, as red counts from 0 to 255.
TGIFSubImage* AddFrame(TGIFImage& Image, int LocalColors = 0) {
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(0, 0, 1, 1);
    for (int i = 0; i < LocalColors; ++i)
        Frame->ColorTable->AppendColor(RGB(uint8_t(i), 0, 0));
    return Frame;
}

TEST(HeaderSave, FlagByteIsRecomputed) {
    struct Row {
        const char* Name;
        int GlobalColors;
        int LocalColors;
        bool Sorted;
        uint8_t Flags;
        int TableBytes;
        int LastTableByte; // blue of the last entry written
    };
    // Bits 4 to 6 hold the colour depth less one, taken from the largest table: 256 local colours
    // need 8 bits, so 7 << 4 = 0x70. The low bits give the global table's size, 1 for 4 entries.
    // Without a global table they repeat the depth, so 16 local colours give 0x30 | 3.
    const Row Rows[] = {
        {"global 4, local 256", 4, 256, false, 0x80 | 0x70 | 1, 12, 3},
        {"global 3 pads to 4", 3, 0, false, 0x80 | 0x10 | 1, 12, 0},
        {"no tables at all", 0, 0, false, 0x77, 0, 0},
        {"only a local table of 16", 0, 16, false, 0x30 | 3, 0, 0},
        {"sorted global", 2, 0, true, 0x80 | 0x08, 6, 1},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        for (int i = 0; i < R.GlobalColors; ++i)
            Image.GlobalTable()->AppendColor(RGB(9, 9, uint8_t(i)));
        Image.GlobalTable()->SortedByUse = R.Sorted;
        AddFrame(Image, R.LocalColors);
        // 300 is 0x012C, which needs both bytes of the field: 0x2C must come first, then 0x01.
        Image.SetWidth(300);
        Bytes Out = SaveHeader(Image);
        ASSERT_EQ(Out.size(), size_t(13 + R.TableBytes)) << R.Name;
        EXPECT_EQ(std::string(Out.begin(), Out.begin() + 6), "GIF87a") << R.Name;
        EXPECT_EQ(Out[6], 300 & 0xFF) << R.Name;
        EXPECT_EQ(Out[7], 300 >> 8) << R.Name;
        EXPECT_EQ(Out[10], R.Flags) << R.Name;
        // Without a table the last byte belongs to the descriptor, so there is no blue value to
        // compare.
        if (R.TableBytes > 0) {
            EXPECT_EQ(Out.back(), R.LastTableByte) << R.Name;
        }
    }
}

TEST(HeaderSave, SortFlagClearsAfterAppend) {
    TGIFImage Image;
    Image.GlobalTable()->AppendColor(RGB(1, 1, 1));
    Image.GlobalTable()->AppendColor(RGB(2, 2, 2));
    AddFrame(Image);
    // Set after the colours are added, because an append clears the flag.
    Image.GlobalTable()->SortedByUse = true;
    EXPECT_EQ(SaveHeader(Image)[10] & 0x08, 0x08);
    Image.GlobalTable()->AppendColor(RGB(3, 3, 3));
    EXPECT_EQ(SaveHeader(Image)[10] & 0x08, 0);
}

TEST(HeaderSave, ImageWithoutFramesCannotBeSaved) {
    TGIFImage Image;
    TMemoryStream S;
    try {
        Image.ScreenHeader->SaveToStream(S);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Unsupported GIF version");
    }
    // The version is refused before a single byte goes out.
    EXPECT_EQ(S.Size(), 0);
}

TEST(Header, AssignCopiesDescriptorAndTable) {
    TGIFImage A, B;
    A.GlobalTable()->AppendColor(RGB(1, 2, 3));
    A.ScreenHeader->ScreenDescriptor.PixelAspect = 7;
    A.ScreenHeader->ScreenDescriptor.LogicalWidth = 40;
    B.ScreenHeader->Assign(A.ScreenHeader.get());
    EXPECT_EQ(B.ScreenHeader->ScreenDescriptor.PixelAspect, 7);
    EXPECT_EQ(B.GetWidth(), 40);
    EXPECT_EQ(B.GlobalTable()->ColorAt(0), RGB(1, 2, 3));

    // From a colour table: reset first, then the table.
    B.ScreenHeader->Assign(A.GlobalTable());
    EXPECT_EQ(B.GetWidth(), 0);
    // One entry, not two: the assigned table replaces the old one instead of being added to it.
    EXPECT_EQ(B.GlobalTable()->EntryCount, 1);

    TStringList Other;
    EXPECT_THROW(B.ScreenHeader->Assign(&Other), EConvertError);
}

} // namespace
