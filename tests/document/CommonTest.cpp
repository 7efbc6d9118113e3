/*
 * Exercises the helpers beneath the GIF document classes: text sub-blocks and single reads on
 * memory streams, the bit and row-size arithmetic, the check of GDI results, and the item handling
 * of TGIFList. The list tests use small item classes whose destructors call back into the list and
 * count or log the call, so a double free, a wrong order or a stale entry shows up as a number.
 * Those counters and logs are reached through raw pointers and have to outlive the list. The last
 * test covers reporting an issue from a frame through its image.
 */
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TStringList LinesOf(std::initializer_list<std::string> Lines) {
    TStringList Result;
    for (const auto& L : Lines)
        Result.Add(L);
    return Result;
}

TEST(TextSubBlocks, WriteLayout) {
    struct Row {
        const char* Name;
        TStringList Lines;
        Bytes Expected;
    };
    std::string Long(300, 'x');
    // A length byte holds at most 255, so 300 bytes become a block of 255 and one of 45 (255 + 45
    // = 300), followed by the zero terminator.
    Bytes LongBytes{255};
    LongBytes.insert(LongBytes.end(), 255, 'x');
    LongBytes.push_back(45);
    LongBytes.insert(LongBytes.end(), 45, 'x');
    LongBytes.push_back(0);
    // The empty second line of the first row leaves no trace in the output, since a block of
    // length 0 would read as the terminator.
    const Row Rows[] = {
        {"two lines, second empty", LinesOf({"ab", ""}), {0x02, 0x61, 0x62, 0x00}},
        {"no lines", LinesOf({}), {0x00}},
        {"one line of 300 bytes", LinesOf({Long}), LongBytes},
    };
    for (const Row& R : Rows) {
        TMemoryStream S;
        WriteTextSubBlocks(S, R.Lines);
        EXPECT_EQ(S.Bytes(), R.Expected) << R.Name;
    }
}

TEST(TextSubBlocks, ReadSplitsAtSubBlocksAndZeroBytes) {
    TStringList Lines;
    TMemoryStream Long;
    // The round trip does not restore the line: the reader makes one line of each sub-block, so
    // 300 bytes come back as 255 and 45.
    WriteTextSubBlocks(Long, LinesOf({std::string(300, 'x')}));
    Long.SetPosition(0);
    ReadTextSubBlocks(Long, Lines);
    ASSERT_EQ(Lines.Count(), 2);
    EXPECT_EQ(Lines.Strings(0).size(), 255u);
    EXPECT_EQ(Lines.Strings(1).size(), 45u);

    // Of the three bytes 'a', 0, 'b' only the text before the zero byte is kept. The count of 1
    // also shows that reading replaces the two lines left from before.
    TMemoryStream Zero(Bytes{3, 0x61, 0x00, 0x62, 0});
    ReadTextSubBlocks(Zero, Lines);
    ASSERT_EQ(Lines.Count(), 1);
    EXPECT_EQ(Lines.Strings(0), "a");

    // A missing terminator keeps what was read.
    TMemoryStream NoTerminator(Bytes{2, 'h', 'i'});
    ReadTextSubBlocks(NoTerminator, Lines);
    ASSERT_EQ(Lines.Count(), 1);
    EXPECT_EQ(Lines.Strings(0), "hi");

    // The length byte promises 5 bytes and only 2 follow. Unlike a missing terminator, this
    // raises.
    TMemoryStream Short(Bytes{5, 'a', 'b'});
    try {
        ReadTextSubBlocks(Short, Lines);
        FAIL() << "short sub-block accepted";
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Premature end of data");
    }
}

TEST(StreamPrimitives, ReadExactAndReadByte) {
    TMemoryStream S(Bytes{7, 8});
    uint8_t Buffer[3];
    EXPECT_THROW(ReadExact(S, Buffer, 3), GIFException);
    S.SetPosition(0);
    EXPECT_EQ(ReadByte(S), 7);
    EXPECT_EQ(ReadByte(S), 8);
    // ReadByte does not raise at the end as ReadExact does, so a caller cannot tell this 0 from a
    // stored zero byte.
    EXPECT_EQ(ReadByte(S), 0); // nothing left
}

TEST(Arithmetic, BitsForColors) {
    // The smallest number of bits whose power of two reaches the count: 4 colours fit in 2 bits, 5
    // need 3. One colour still takes 1 bit, and only a count of 0 gives 0.
    const std::pair<int, int> Rows[] = {{0, 0},  {1, 1},  {2, 1},   {3, 2},   {4, 2},  {5, 3},
                                        {16, 4}, {17, 5}, {128, 7}, {129, 8}, {256, 8}};
    for (auto [Count, Bits] : Rows)
        EXPECT_EQ(BitsForColors(Count), Bits) << Count;
}

// The bits of the largest index, wherever it lies among the eight-byte steps and the tail.
TEST(Arithmetic, BitsForPixels) {
    // No pixels or only zeros still give 1 bit. The 5 at offset 10 and the 40 at offset 16 lie in
    // the tail, the 128 at offset 7 is the last byte of the first step.
    const struct {
        std::vector<uint8_t> Pixels;
        int Bits;
    } Rows[] = {{{}, 1},
                {{0, 0, 0}, 1},
                {{1}, 1},
                {{2}, 2},
                {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 3},
                {{0, 0, 0, 0, 0, 0, 0, 128, 0}, 8},
                {{1, 2, 4, 8, 16, 3, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 40}, 6},
                {{255, 0, 0, 0, 0, 0, 0, 0}, 8}};
    for (const auto& R : Rows)
        EXPECT_EQ(BitsForPixels(R.Pixels.data(), R.Pixels.size()), R.Bits) << R.Pixels.size();
}

TEST(Arithmetic, AlignedRowBytes) {
    struct Row {
        int Width, Bits, Alignment, Expected;
    };
    // Width times bits is rounded up to a multiple of the alignment, itself in bits, then divided
    // by 8: 33 x 1 at 16 gives 48 bits, so 6 bytes.
    const Row Rows[] = {{3, 8, 32, 4},  {1, 1, 32, 4}, {8, 24, 32, 24},
                        {33, 1, 16, 6}, {4, 8, 32, 4}, {0, 8, 32, 0}};
    for (const Row& R : Rows)
        EXPECT_EQ(AlignedRowBytes(R.Width, R.Bits, R.Alignment), R.Expected)
            << R.Width << "x" << R.Bits << " / " << R.Alignment;
}

TEST(Arithmetic, CheckGDIResultRaisesOutOfResourcesOnZero) {
    EXPECT_EQ(CheckGDIResult(5), 5);
    EXPECT_THROW(CheckGDIResult(0), EOutOfResources);
    // Cleared so that an error number left by an earlier call cannot influence the message
    // compared below.
    errno = 0;
    try {
        CheckGDIResult(HPALETTE());
    } catch (const EOutOfResources& E) {
        EXPECT_STREQ(E.what(), "Systemressourcen erschöpft.");
    }
}

// An item that detaches itself when destroyed, as frames and extensions do.
class TSelfDetaching : public TGIFItem {
public:
    TSelfDetaching(TGIFList* AList, int* ACounter)
        : TGIFItem(nullptr), List(AList), Counter(ACounter) {}
    // Detach also runs when the list has already let go of the item, so it must cope with an item
    // it does not hold.
    ~TSelfDetaching() override {
        List->Detach(this);
        ++*Counter;
    }
    // One byte per item lets the saved stream show how many items the list wrote.
    void SaveToStream(TStream& Stream) override { WriteByte(Stream, 'i'); }
    void LoadFromStream(TStream&) override {}
    TGIFList* List;
    int* Counter;
};

class TPlainList : public TGIFList {
public:
    using TGIFList::TGIFList;
    void LoadFromStream(TStream&, TObject*) override {}
};

TEST(GIFList, FreeAtFreesSelfDetachingItemsOnce) {
    int Freed = 0;
    {
        TPlainList List(nullptr);
        for (int i = 0; i < 3; ++i)
            List.Append(new TSelfDetaching(&List, &Freed));
        List.FreeAt(1);
        EXPECT_EQ(Freed, 1);
        EXPECT_EQ(List.ItemCount(), 2);
        TMemoryStream S;
        List.SaveToStream(S);
        EXPECT_EQ(S.Bytes(), (Bytes{'i', 'i'}));
        auto* Kept = List.ItemAt(0);
        // Detach answers the index the item had, or -1 when it is not in the list. It does not
        // free the item, which is why the test deletes it.
        EXPECT_EQ(List.Detach(Kept), 0);
        EXPECT_EQ(List.Detach(Kept), -1);
        delete Kept; // detaches from nothing
        EXPECT_EQ(Freed, 2);
        EXPECT_THROW(List.ItemAt(5), EListError);
    }
    EXPECT_EQ(Freed, 3); // the list freed the last one
}

// Records, as it is freed, its place in the freeing order, what its Detach found and how many
// items the list still held.
class TFreeRecorder : public TGIFItem {
public:
    struct TRecord {
        int Id;
        int DetachResult;
        int ItemsLeft;
    };
    TFreeRecorder(TGIFList* AList, int AId, std::vector<TRecord>* ALog)
        : TGIFItem(nullptr), List(AList), Id(AId), Log(ALog) {}
    ~TFreeRecorder() override {
        int Found = List->Detach(this);
        Log->push_back({Id, Found, List->ItemCount()});
    }
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
    TGIFList* List;
    int Id;
    std::vector<TRecord>* Log;
};

TEST(GIFList, FreeAllFreesFirstToLastEachItemAlreadyOutOfTheList) {
    for (int Count : {0, 1, 2, 5}) {
        SCOPED_TRACE(Count);
        // Declared before the list, so it is still alive when the list's destructor frees item 99
        // and that item writes its record.
        std::vector<TFreeRecorder::TRecord> Log;
        TPlainList List(nullptr);
        for (int i = 0; i < Count; ++i)
            List.Append(new TFreeRecorder(&List, i, &Log));
        List.FreeAll();
        EXPECT_EQ(List.ItemCount(), 0);
        ASSERT_EQ(Log.size(), size_t(Count));
        for (int i = 0; i < Count; ++i) {
            EXPECT_EQ(Log[size_t(i)].Id, i);
            EXPECT_EQ(Log[size_t(i)].DetachResult, -1); // taken out before being freed
        }
        // The list is usable again afterwards.
        List.Append(new TFreeRecorder(&List, 99, &Log));
        EXPECT_EQ(List.ItemCount(), 1);
    }
}

// An item whose destruction hands the list a replacement, which FreeAll frees as well.
class TReplacing : public TGIFItem {
public:
    TReplacing(TGIFList* AList, int* AFreed, bool AReplace)
        : TGIFItem(nullptr), List(AList), Freed(AFreed), Replace(AReplace) {}
    ~TReplacing() override {
        ++*Freed;
        // The replacement is created with Replace off, otherwise each freed item would append
        // another and FreeAll would not end.
        if (Replace) List->Append(new TReplacing(List, Freed, false));
    }
    void SaveToStream(TStream&) override {}
    void LoadFromStream(TStream&) override {}
    TGIFList* List;
    int* Freed;
    bool Replace;
};

TEST(GIFList, FreeAllAlsoFreesWhatDestructorsAppend) {
    int Freed = 0;
    TPlainList List(nullptr);
    List.Append(new TReplacing(&List, &Freed, true));
    List.Append(new TReplacing(&List, &Freed, false));
    List.FreeAll();
    EXPECT_EQ(List.ItemCount(), 0);
    // Two items appended by the test plus the one replacement.
    EXPECT_EQ(Freed, 3);
}

TEST(Issues, ReportWithoutHandlerHasNoEffect) {
    TGIFImage Image;
    TGIFSubImage* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    EXPECT_NO_THROW(Frame->ReportIssue(ilWarning, "x"));
    IssueLog Log;
    Log.Attach(Image);
    Frame->ReportIssue(ilWarning, "y");
    // A single message shows that "x", reported before the handler was attached, was dropped and
    // not kept for later.
    ASSERT_EQ(Log.Messages.size(), 1u);
    EXPECT_EQ(Log.Senders[0], Frame);
}

} // namespace
