/*
 * Exercises the colour tables of an image and its frames: reading, writing, room, lookup, edits,
 * logical palettes and reordering by use. Fill appends entries to a table, and AddPixelFrame adds
 * a frame whose indices decide how often each entry counts as used. A frame with entries of its
 * own uses its own table and otherwise draws on the global one, so reordering the global table
 * also rewrites that frame's pixels. Appending, removing or reading entries clears SortedByUse, so
 * the tests set the flag after the table is filled.
 */
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

namespace {

// A frame of the given pixels in Image; the frame list owns it.
TGIFSubImage* AddPixelFrame(TGIFImage& Image, int Width, const Bytes& Pixels) {
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    // The bounds come before the copy, which needs PixelData at its new size. The height is a
    // quotient, so the number of pixels has to be a multiple of Width: three pixels at width 3
    // make one row.
    Frame->UpdateBounds(0, 0, Width, int(Pixels.size()) / Width);
    std::copy(Pixels.begin(), Pixels.end(), Frame->PixelData.get());
    return Frame;
}

// Adds to what the table already holds and keeps duplicates, which the lookup test relies on.
void Fill(TGIFColorMap& Table, std::initializer_list<TColor> Colors) {
    for (TColor C : Colors)
        Table.AppendColor(C);
}

TEST(ColorMap, WriteTablePadsToPowerOfTwo) {
    // A GIF header can only express table sizes that are powers of two from 2 to 256, so one entry
    // is written as 2 and 17 as 32. An empty table writes nothing.
    const std::pair<int, int> Rows[] = {{0, 0}, {1, 2},   {2, 2},     {3, 4},
                                        {5, 8}, {17, 32}, {200, 256}, {256, 256}};
    for (auto [Entries, Written] : Rows) {
        TGIFImage Image;
        for (int i = 0; i < Entries; ++i)
            Image.GlobalTable()->AppendColor(RGB(1, 2, uint8_t(i)));
        TMemoryStream S;
        Image.GlobalTable()->WriteTable(S);
        ASSERT_EQ(S.Size(), Written * 3) << Entries << " entries";
        if (Entries > 0) {
            EXPECT_EQ(S.Bytes()[0], 1);
            EXPECT_EQ(S.Bytes()[1], 2); // red, green, blue in file order
        }
        // The rest must be zero: with 200 entries, bytes 600 to 767 are padding.
        for (int64_t i = int64_t(Entries) * 3; i < S.Size(); ++i)
            ASSERT_EQ(S.Bytes()[size_t(i)], 0);
    }
}

TEST(ColorMap, EnsureRoomGrowth) {
    // The rows fit a smallest room of 16 and multiples of 32 above it: 200 becomes 224, because 6
    // x 32 = 192 is too few. Asking for 0 entries still makes room for 16.
    const std::pair<int, int> Rows[] = {{0, 16},  {1, 16},    {16, 16},   {17, 32},
                                        {33, 64}, {200, 224}, {250, 256}, {256, 256}};
    for (auto [Asked, Room] : Rows) {
        TGIFImage Image;
        Image.GlobalTable()->EnsureRoom(Asked);
        EXPECT_EQ(Image.GlobalTable()->AllocatedEntries, Room) << Asked;
    }
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    T.EnsureRoom(40);
    T.EnsureRoom(10); // less than the room: nothing
    EXPECT_EQ(T.AllocatedEntries, 64);
    for (int i = 0; i < 20; ++i)
        T.AppendColor(RGB(uint8_t(i), 0, 0));
    EXPECT_EQ(T.AllocatedEntries, 64);
}

TEST(ColorMap, FindColorPrefersNewestUnlessSorted) {
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    Fill(T, {RGB(0, 0, 0), RGB(1, 1, 1), RGB(2, 2, 2), RGB(9, 9, 9), RGB(4, 4, 4), RGB(5, 5, 5),
             RGB(6, 6, 6), RGB(9, 9, 9)});
    // Entries 3 and 7 hold the same colour. An unsorted table answers with the last match, 7, and
    // a table sorted by use with the first, 3.
    EXPECT_EQ(T.FindColor(RGB(9, 9, 9)), 7);
    T.SortedByUse = true;
    EXPECT_EQ(T.FindColor(RGB(9, 9, 9)), 3);
    EXPECT_EQ(T.FindColor(RGB(9, 9, 8)), -1);
    // Only the low three bytes count.
    EXPECT_EQ(T.FindColor(TColor(0x7F000000) | RGB(1, 1, 1)), 1);
    // A colour already present returns its index and adds nothing. A new one goes to the end,
    // which is index 8 in a table of eight entries.
    EXPECT_EQ(T.AppendUniqueColor(RGB(4, 4, 4)), 4);
    EXPECT_EQ(T.AppendUniqueColor(RGB(7, 7, 7)), 8);
    EXPECT_FALSE(T.SortedByUse); // cleared by the append
}

TEST(ColorMap, ColorAtReportsAndFallsBackToEntryZero) {
    TGIFImage Image;
    IssueLog Log;
    Log.Attach(Image);
    TGIFColorMap& T = *Image.GlobalTable();
    try {
        // Even index 0 is out of range here. The issue is reported first, and the exception
        // follows because there is no entry zero to fall back to.
        T.ColorAt(0);
        FAIL() << "empty table answered";
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Color table is empty");
    }
    EXPECT_EQ(Log.Messages, std::vector<std::string>{"Invalid color index"});
    Fill(T, {RGB(10, 20, 30), RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9)});
    // Cleared so that the count below covers just the next three calls: 300 and -1 each report an
    // issue, 2 does not.
    Log.Messages.clear();
    EXPECT_EQ(T.ColorAt(300), RGB(10, 20, 30));
    EXPECT_EQ(T.ColorAt(-1), RGB(10, 20, 30));
    EXPECT_EQ(T.ColorAt(2), RGB(4, 5, 6));
    EXPECT_EQ(Log.Messages.size(), 2u);
    EXPECT_EQ(Log.Senders[0], &T);
}

TEST(ColorMap, EditingErrorsLeaveTheTableUnchanged) {
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    for (int i = 0; i < 256; ++i)
        T.AppendColor(RGB(uint8_t(i), 0, 0));
    try {
        T.AppendColor(RGB(1, 1, 1));
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Color table overflow");
    }
    EXPECT_EQ(T.EntryCount, 256);
    // The two indices just outside the valid range of 0 to 255.
    for (int Bad : {-1, 256}) {
        try {
            T.RemoveAt(Bad);
            FAIL() << Bad;
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Invalid color index");
        }
    }
    T.SortedByUse = true;
    // The later entries move down by one, so the former entry 1 now answers at index 0. Indices
    // held elsewhere would have to be adjusted.
    T.RemoveAt(0);
    EXPECT_EQ(T.EntryCount, 255);
    EXPECT_EQ(T.ColorAt(0), RGB(1, 0, 0));
    EXPECT_FALSE(T.SortedByUse);

    TStringList NotATable;
    // A source of an unsuitable class is refused before the entries are touched.
    EXPECT_THROW(T.Assign(&NotATable), EConvertError);
    EXPECT_EQ(T.EntryCount, 255);
}

TEST(ColorMap, ReadTableShortStreamLeavesEmptyTable) {
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    // Two entries need six bytes and five are there. The table ends up empty and does not keep the
    // one entry that was complete.
    TMemoryStream S(Bytes{1, 2, 3, 4, 5});
    try {
        T.ReadTable(S, 2);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Premature end of data");
    }
    EXPECT_EQ(T.EntryCount, 0);
    TMemoryStream Good(Bytes{1, 2, 3, 4, 5, 6});
    // Set by hand to show that a successful read clears it.
    T.SortedByUse = true;
    T.ReadTable(Good, 2);
    EXPECT_EQ(T.EntryCount, 2);
    EXPECT_EQ(T.ColorAt(1), RGB(4, 5, 6));
    EXPECT_FALSE(T.SortedByUse);
}

TEST(ColorMap, PaletteConversions) {
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    // An empty table has no palette, so callers have to be ready for a null result.
    EXPECT_FALSE(T.MakeLogicalPalette());
    const uint8_t Quads[] = {30, 20, 10, 0, 3, 2, 1, 99}; // blue, green, red, reserved
    // The fourth byte of each group is ignored: the 99 in the second one does not show up in the
    // colour.
    T.ImportRGBQuads(Quads, 2);
    EXPECT_EQ(T.ColorAt(0), RGB(10, 20, 30));
    EXPECT_EQ(T.ColorAt(1), RGB(1, 2, 3));

    HPALETTE P = T.MakeLogicalPalette();
    ASSERT_EQ(PaletteEntryCount(P), 2);
    // 0x300 is the version number that Windows defines for a logical palette.
    EXPECT_EQ(P->palVersion, 0x300);
    EXPECT_EQ(P->palPalEntry[0].peRed, 10);
    EXPECT_EQ(P->palPalEntry[1].peFlags, PC_NOCOLLAPSE);

    TGIFImage Other;
    Other.GlobalTable()->ImportLogicalPalette(P);
    EXPECT_EQ(Other.GlobalTable()->EntryCount, 2);
    EXPECT_EQ(Other.GlobalTable()->ColorAt(1), RGB(1, 2, 3));
    // A null palette counts as one without entries: it empties the table and raises no error.
    Other.GlobalTable()->ImportLogicalPalette(nullptr);
    EXPECT_EQ(Other.GlobalTable()->EntryCount, 0);
}

TEST(ColorMap, AssignCopiesEntriesRoomAndSortFlag) {
    TGIFImage Image, Other;
    TGIFColorMap& T = *Image.GlobalTable();
    Fill(T, {RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)});
    T.SortedByUse = true;
    auto* Frame = new TGIFSubImage(&Other);
    Other.AddFrame(Frame);
    Frame->ColorTable->Assign(&T);
    EXPECT_EQ(Frame->ColorTable->EntryCount, 3);
    // The room comes from the source, which made space for 16 at its first append, and not from
    // the count of 3.
    EXPECT_EQ(Frame->ColorTable->AllocatedEntries, 16);
    // Appending clears this flag, so Assign has to carry it over separately from the entries.
    EXPECT_TRUE(Frame->ColorTable->SortedByUse);
    EXPECT_EQ(Frame->ColorTable->ColorAt(2), RGB(3, 3, 3));
}

TEST(ColorMap, ChangesDropTheCachedPalettes) {
    TGIFImage Image;
    // Dithering is switched off so that GetPalette follows the global table, whose entry count is
    // checked below.
    Image.PaintOptions.Exclude(poDitherEnabled);
    Fill(*Image.GlobalTable(), {RGB(1, 1, 1), RGB(2, 2, 2)});
    HPALETTE First = Image.GetPalette();
    ASSERT_TRUE(First);
    EXPECT_EQ(Image.GetPalette(), First); // cached
    // The append has to drop the cached palette; otherwise the next call would still return the
    // one with two entries.
    Image.GlobalTable()->AppendColor(RGB(3, 3, 3));
    HPALETTE Second = Image.GetPalette();
    EXPECT_NE(Second, First);
    EXPECT_EQ(PaletteEntryCount(Second), 3);

    auto* Frame = AddPixelFrame(Image, 1, {0});
    Frame->ColorTable->AppendColor(RGB(9, 9, 9));
    // The frame's own table decides here: one entry, not the three of the global table.
    HPALETTE FrameFirst = Frame->FramePalette();
    EXPECT_EQ(PaletteEntryCount(FrameFirst), 1);
    Frame->ColorTable->AppendColor(RGB(8, 8, 8));
    EXPECT_EQ(PaletteEntryCount(Frame->FramePalette()), 2);
}

TEST(SortByUsage, TablesOfFewerThanTwoEntriesAreLeftAlone) {
    TGIFImage Image;
    AddPixelFrame(Image, 2, {0, 0});
    Image.GlobalTable()->AppendColor(RGB(1, 1, 1));
    // With fewer than two entries there is nothing to order. The result is false and the flag
    // stays clear.
    EXPECT_FALSE(Image.GlobalTable()->SortByUsage());
    EXPECT_FALSE(Image.GlobalTable()->SortedByUse);
}

TEST(SortByUsage, AlreadyOrderedTableKeepsUnusedEntries) {
    TGIFImage Image;
    Fill(*Image.GlobalTable(), {RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)});
    AddPixelFrame(Image, 3, {0, 0, 1});
    // The hits are 2, 1 and 0, already in falling order, so the table is only marked as sorted.
    // The unused entry stays, whereas a real reordering drops it.
    EXPECT_TRUE(Image.GlobalTable()->ReorderByUse());
    EXPECT_TRUE(Image.GlobalTable()->SortedByUse);
    EXPECT_EQ(Image.GlobalTable()->EntryCount, 3);
}

TEST(SortByUsage, ReordersDropsUnusedAndRewritesPixels) {
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    Fill(T, {RGB(0, 0, 0), RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)});
    // Entry 3 used most, then 1, then 0; entry 2 never.
    auto* A = AddPixelFrame(Image, 3, {3, 3, 1});
    auto* B = AddPixelFrame(Image, 3, {3, 1, 0});
    // A frame with its own table does not take part.
    auto* C = AddPixelFrame(Image, 2, {2, 2});
    // Entries of its own take C out of the global count. Without them its pixels would count as
    // two uses of global entry 2, which would then not be dropped.
    Fill(*C->ColorTable, {RGB(7, 7, 7), RGB(8, 8, 8), RGB(9, 9, 9)});

    // A and B together use entry 3 three times, entry 1 twice and entry 0 once. The new order is
    // 3, 1, 0, so index 3 becomes 0, 1 stays 1 and 0 becomes 2; B's pixels 3, 1, 0 turn into 0, 1,
    // 2.
    EXPECT_TRUE(T.ReorderByUse());
    ASSERT_EQ(T.EntryCount, 3);
    EXPECT_EQ(T.ColorAt(0), RGB(3, 3, 3));
    EXPECT_EQ(T.ColorAt(1), RGB(1, 1, 1));
    EXPECT_EQ(T.ColorAt(2), RGB(0, 0, 0));
    EXPECT_EQ(Bytes(A->PixelData.get(), A->PixelData.get() + 3), (Bytes{0, 0, 1}));
    EXPECT_EQ(Bytes(B->PixelData.get(), B->PixelData.get() + 3), (Bytes{0, 1, 2}));
    EXPECT_EQ(Bytes(C->PixelData.get(), C->PixelData.get() + 2), (Bytes{2, 2}));
    EXPECT_TRUE(T.SortedByUse);

    // The local table of C reorders only C's pixels.
    EXPECT_TRUE(C->ColorTable->ReorderByUse());
    // C uses only index 2, so the other two entries go and its pixels change from 2 to 0.
    EXPECT_EQ(C->ColorTable->EntryCount, 1);
    EXPECT_EQ(C->ColorTable->ColorAt(0), RGB(9, 9, 9));
    EXPECT_EQ(Bytes(C->PixelData.get(), C->PixelData.get() + 2), (Bytes{0, 0}));
}

TEST(SortByUsage, EqualUseKeepsTheQuicksortOrder) {
    // Equal hits everywhere: the partition swaps the outer records first.
    TGIFImage Image;
    TGIFColorMap& T = *Image.GlobalTable();
    Fill(T, {RGB(0, 0, 0), RGB(1, 1, 1), RGB(2, 2, 2), RGB(3, 3, 3)});
    AddPixelFrame(Image, 4, {0, 1, 2, 3});
    // The colours go from 0 1 2 3 to 3 2 1 0 and then to 2 3 0 1. A stable sort would leave them
    // as they were and fail here, so changing the algorithm changes the order of equally used
    // entries.
    EXPECT_TRUE(T.ReorderByUse());
    // The first partition reverses all four; the two halves then swap their pairs again.
    EXPECT_EQ(T.ColorAt(0), RGB(2, 2, 2));
    EXPECT_EQ(T.ColorAt(1), RGB(3, 3, 3));
    EXPECT_EQ(T.ColorAt(2), RGB(0, 0, 0));
    EXPECT_EQ(T.ColorAt(3), RGB(1, 1, 1));
}

TEST(SortByUsage, GlobalTableOfImageWithoutFramesDoesNothing) {
    TGIFImage Image;
    Fill(*Image.GlobalTable(), {RGB(0, 0, 0), RGB(1, 1, 1)});
    // Without frames every entry would count as unused, and a reordering would empty the table. It
    // is left alone instead.
    EXPECT_FALSE(Image.GlobalTable()->ReorderByUse());
    EXPECT_FALSE(Image.GlobalTable()->SortedByUse);
}

} // namespace
