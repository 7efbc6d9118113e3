// Graphic control, plain text and comment extensions.
#include "tests/document/ExtensionTestSupport.h"

// Checks graphic control, comment and plain text extensions, both on their own against exact bytes
// and through the frame's extension list. A control extension attaches itself to its frame when
// constructed, and the frame's transparency, fill index, index remapping and colour table sorting
// all depend on that link. A shortened control block is reported to the issue log and loading goes
// on, while shortened text or comment data throws. Tests that need a new control for each row must
// first get rid of the previous one, since the first control on a frame keeps its place.
TEST_F(ExtensionTest, NewControlExtensionIsWrittenAsDefaultBlock) {
    TGIFGraphicControlExtension Control(Frame.get());
    EXPECT_EQ(Frame->ControlExtension, &Control);
    EXPECT_EQ(Saved(Control), (Bytes{0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// Disposal sits in bits 2 to 4 of the flags: 0x1C >> 2 is 7, and 0x08 >> 2 is 2. Bit 0 is
// transparency and bit 1 is waiting for input, so 0xE3 sets both while its disposal is 0. The
// delay is little-endian, so 0x34, 0x12 gives 0x1234.
TEST_F(ExtensionTest, ControlBlockFieldsRoundTrip) {
    struct Row {
        const char* Name;
        Bytes Data;
        TFrameDisposal Disposal;
        bool Transparent, Waits;
        uint16_t Delay;
        uint8_t Index;
    } Rows[] = {
        {"all disposal bits",
         {0x21, 0xF9, 4, 0x1C, 0, 0, 0, 0},
         TFrameDisposal(7),
         false,
         false,
         0,
         0},
        {"reserved and input bits",
         {0x21, 0xF9, 4, 0xE3, 0x34, 0x12, 9, 0},
         fdUnspecified,
         true,
         true,
         0x1234,
         9},
        {"length byte 5, odd terminator",
         {0x21, 0xF9, 5, 0x08, 10, 0, 3, 7},
         fdRestoreBackground,
         false,
         false,
         10,
         3},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Without this the control from the previous row would still be the frame's
        // ControlExtension, and the checks below would read old values.
        Frame->ExtensionList->FreeAll();
        TMemoryStream Stream(Concat({R.Data, {0x2C}}));
        LoadRun(Stream);
        ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
        auto* Control = Frame->ControlExtension;
        ASSERT_NE(Control, nullptr);
        EXPECT_EQ(Stream.Position(), 8); // always six bytes after the label
        EXPECT_EQ(Control->DisposalMethod(), R.Disposal);
        EXPECT_EQ(Control->HasTransparency(), R.Transparent);
        EXPECT_EQ(Control->WaitForInput(), R.Waits);
        EXPECT_EQ(Control->DelayHundredths(), R.Delay);
        EXPECT_EQ(Control->TransparentIndex(), R.Index);
        // The bytes are kept as read: reserved flag bits, a length byte of 5 and a terminator of 7
        // all come back unchanged.
        EXPECT_EQ(Saved(*Control), R.Data);
    }
    EXPECT_TRUE(Issues.Messages.empty());
}

// The setter masks the value to three bits, then replaces only bits 2 to 4. For example, 9 & 7 is
// 1, which gives flags 0x04, and clearing the disposal in 0xFF leaves 0xE3.
TEST_F(ExtensionTest, DisposalTakesTheLowThreeBitsAndKeepsTheOtherFlags) {
    struct Row {
        uint8_t Flags;
        TFrameDisposal Value;
        uint8_t ExpectedFlags;
    } Rows[] = {
        {0x01, fdRestoreBackground, 0x09},
        {0x00, TFrameDisposal(9), 0x04},
        {0xFF, fdUnspecified, 0xE3},
        {0x02, fdRestorePrevious, 0x0E},
    };
    TGIFGraphicControlExtension Control(Frame.get());
    for (const Row& R : Rows) {
        SCOPED_TRACE(int(R.Value));
        Control.ControlBlock.ControlFlags = R.Flags;
        Control.SetDisposalMethod(R.Value);
        EXPECT_EQ(Control.ControlBlock.ControlFlags, R.ExpectedFlags);
        EXPECT_EQ(Control.DisposalMethod(), TFrameDisposal(R.Value & 7));
    }
}

TEST_F(ExtensionTest, ShortControlBlockIsReportedAndPartlyFilled) {
    TGIFGraphicControlExtension Control(Frame.get());
    // Every field gets a value that differs from the incoming data, so the checks can tell which
    // bytes were overwritten and which were left alone.
    Control.ControlBlock = {4, 0x00, 0xABCD, 0x11, 0x22};
    TMemoryStream Stream(Bytes{0x21, 0xF9, 0x04, 0x01, 0x34});
    Control.LoadFromStream(Stream);

    // A short control block is reported through the image and does not throw, so the load returns
    // normally with the fields it managed to fill.
    ASSERT_EQ(Issues.Messages, std::vector<std::string>{"Premature end of data"});
    EXPECT_EQ(Issues.Senders[0], &Control);
    EXPECT_EQ(Stream.Position(), 5);
    EXPECT_EQ(Control.ControlBlock.ControlFlags, 0x01);
    EXPECT_EQ(Control.DelayHundredths(), 0xAB34); // the high byte never arrived
    EXPECT_EQ(Control.TransparentIndex(), 0x11);
    EXPECT_EQ(Control.ControlBlock.BlockTerminator, 0x22);
    // The flag arrived but the block did not: the frame is not made transparent.
    EXPECT_FALSE(Frame->UsesTransparency);
}

// The incomplete control stays in the list, giving two items. The run then stops because the
// stream is at its end, not because of an error.
TEST_F(ExtensionTest, ShortControlBlockEndsTheRunWithoutFailing) {
    Bytes Data = Concat({Comment("a"), {0x21, 0xF9, 0x04}});
    TMemoryStream Stream(Data);
    LoadRun(Stream);
    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 2);
    EXPECT_EQ(Issues.Messages, std::vector<std::string>{"Premature end of data"});
    EXPECT_EQ(Stream.Position(), int64_t(Data.size()));
}

TEST_F(ExtensionTest, FrameTransparencyFollowsTheControlFlag) {
    // A load sets it; a later load without the flag does not clear it.
    TMemoryStream Stream(Concat({ControlBytes(0x01, 0, 4), ControlBytes(0x00, 0, 0)}));
    LoadRun(Stream);
    ASSERT_EQ(Frame->ExtensionList->ItemCount(), 2);
    auto* First = static_cast<TGIFGraphicControlExtension*>(Frame->ExtensionList->ExtensionAt(0));
    // The second control is in the list too, but it does not displace the first as the one the
    // frame uses.
    EXPECT_EQ(Frame->ControlExtension, First);
    EXPECT_TRUE(Frame->UsesTransparency);

    // The setter has to change both the flag bit and the frame's own UsesTransparency, since the
    // two are stored separately.
    First->SetHasTransparency(false);
    EXPECT_FALSE(Frame->UsesTransparency);
    EXPECT_EQ(First->ControlBlock.ControlFlags, 0x00);
    First->SetHasTransparency(true);
    EXPECT_TRUE(Frame->UsesTransparency);
    EXPECT_EQ(First->ControlBlock.ControlFlags, 0x01);

    // The second extension never takes the first one's place.
    Frame->ExtensionList->FreeAt(0);
    EXPECT_EQ(Frame->ControlExtension, nullptr);
    // It was true just before, so removing the control must clear it along with the pointer.
    EXPECT_FALSE(Frame->UsesTransparency);
    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 1);
}

// The local table decides if it has entries, otherwise the global one does. With 16 local colours,
// 15 is accepted and 16 is reported and ends up as 0. With 2 local colours, 5 is rejected even
// though the global table has 256. When neither table has entries there is no limit to check
// against, and 20 is kept.
TEST_F(ExtensionTest, TransparentIndexIsCheckedAgainstTheEffectiveTable) {
    struct Row {
        const char* Name;
        int Local, Global;
        uint8_t Value, Stored;
        bool Reported;
    } Rows[] = {
        {"beyond local table", 16, 0, 20, 0, true},   {"last local entry", 16, 0, 15, 15, false},
        {"one past local table", 16, 0, 16, 0, true}, {"no table at all", 0, 0, 20, 20, false},
        {"beyond global table", 0, 4, 4, 0, true},    {"local table wins", 2, 256, 5, 0, true},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Issues.Messages.clear();
        Issues.Senders.clear();
        // Both tables belong to the shared fixture, so colours left from an earlier row would
        // otherwise take part in the check.
        Frame->ColorTable->Reset();
        Image.GlobalTable()->Reset();
        if (R.Local > 0) GiveFrameColors(R.Local);
        if (R.Global > 0) {
            // A table entry takes three bytes, one for each colour component.
            TMemoryStream Table(Bytes(size_t(R.Global) * 3, 0x80));
            Image.GlobalTable()->ReadTable(Table, R.Global);
        }
        TGIFGraphicControlExtension Control(Frame.get());
        Control.SetTransparentIndex(R.Value);
        EXPECT_EQ(Control.TransparentIndex(), R.Stored);
        if (R.Reported) {
            EXPECT_EQ(Issues.Messages, std::vector<std::string>{"Invalid color index"});
            EXPECT_EQ(Issues.Senders, std::vector<TObject*>{&Control});
        } else {
            EXPECT_TRUE(Issues.Messages.empty());
        }
    }
}

TEST_F(ExtensionTest, FillIndexIsTheTransparentIndexOnlyWhenTransparent) {
    EXPECT_EQ(Frame->FillIndex(), 0);
    // Allocated with new because the list takes ownership and frees its items.
    auto* Control = new TGIFGraphicControlExtension(Frame.get());
    Frame->ExtensionList->Append(Control);
    Control->SetTransparentIndex(5);
    // The index is stored but has no effect until the transparency flag is set, so the frame still
    // fills with 0.
    EXPECT_EQ(Frame->FillIndex(), 0);
    Control->SetHasTransparency(true);
    EXPECT_EQ(Frame->FillIndex(), 5);
}

TEST_F(ExtensionTest, RemappingATableMovesTheTransparentIndex) {
    struct Row {
        const char* Name;
        bool Transparent;
        uint8_t Index;
        int EntryCount;
        uint8_t Expected;
    } Rows[] = {
        {"mapped", true, 5, 8, 2},
        {"at the table's end", true, 8, 8, 8},
        {"not transparent", false, 5, 8, 5},
    };
    GiveFrameColors(16);
    TColorRemap Map{};
    // Reversing the rest of the map makes an unwanted lookup visible: index 8 would become 247.
    // With 8 entries the valid indices are 0 to 7, so index 8 must stay as it is.
    for (int i = 0; i < 256; ++i)
        Map[size_t(i)] = uint8_t(255 - i);
    Map[5] = 2;
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Frame->ExtensionList->FreeAll();
        auto* Control = new TGIFGraphicControlExtension(Frame.get());
        Frame->ExtensionList->Append(Control);
        Control->SetHasTransparency(R.Transparent);
        // Writing the field directly goes around the range check in SetTransparentIndex, so the
        // row tests the remapping alone.
        Control->ControlBlock.TransparentIndex = R.Index;
        Frame->RemapTransparentIndex(Map, R.EntryCount);
        EXPECT_EQ(Control->TransparentIndex(), R.Expected);
    }
}

// Index 1 is used by two pixels and index 3 by one, so sorting moves them to 0 and 1. The
// transparent index must follow the same move as the pixels, from 3 to 1, or a different colour
// would become transparent.
TEST_F(ExtensionTest, SortingTheLocalTableKeepsTheTransparentColour) {
    GiveFrameColors(4);
    Frame->UpdateBounds(0, 0, 3, 1);
    Frame->PixelAt(0, 0) = 1;
    Frame->PixelAt(1, 0) = 1;
    Frame->PixelAt(2, 0) = 3;
    auto* Control = new TGIFGraphicControlExtension(Frame.get());
    Frame->ExtensionList->Append(Control);
    Control->SetHasTransparency(true);
    Control->SetTransparentIndex(3);

    ASSERT_TRUE(Frame->ColorTable->SortByUsage());
    EXPECT_EQ(Frame->PixelAt(2, 0), 1);
    EXPECT_EQ(Control->TransparentIndex(), 1);
}

// A sub-block holds at most 255 bytes, so a line of 300 is written as 255 and 45. Loading turns
// each sub-block into a line of its own, so the text returns as two lines although the bytes are
// the same.
TEST_F(ExtensionTest, CommentTextTravelsAsSubBlocks) {
    TGIFCommentExtension Empty(Frame.get());
    EXPECT_EQ(Saved(Empty), (Bytes{0x21, 0xFE, 0x00}));

    TGIFCommentExtension Long(Frame.get());
    Long.Lines.Add(std::string(300, 'c'));
    Bytes Data = Saved(Long);
    EXPECT_EQ(Data, Concat({{0x21, 0xFE, 255}, Bytes(255, 'c'), {45}, Bytes(45, 'c'), {0}}));

    TGIFCommentExtension Back(Frame.get());
    TMemoryStream Stream(Data);
    Back.LoadFromStream(Stream);
    EXPECT_EQ(Back.Lines.Lines(),
              (std::vector<std::string>{std::string(255, 'c'), std::string(45, 'c')}));
    EXPECT_EQ(Stream.Position(), int64_t(Data.size()));
}

TEST_F(ExtensionTest, PlainTextKeepsItsGridAndLines) {
    TGIFTextExtension Fresh(Frame.get());
    EXPECT_EQ(Saved(Fresh), Concat({{0x21, 0x01, 12}, Bytes(12, 0), {0}}));

    TGIFTextExtension Text(Frame.get());
    // The leading 12 is the length byte of the grid block. The four 16-bit fields after it are
    // written low byte first, so 0x0102 appears as 02 01.
    Text.TextGrid = {12, 0x0102, 0x0304, 0x0506, 0x0708, 8, 16, 1, 2};
    Text.Lines.Add("Hello");
    Text.Lines.Add("World");
    Bytes Data = Saved(Text);
    EXPECT_EQ(Data,
              (Bytes{0x21, 0x01, 12,  0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 8,   16, 1, 2,
                     5,    'H',  'e', 'l',  'l',  'o',  5,    'W',  'o',  'r',  'l',  'd', 0}));

    TGIFTextExtension Back(Frame.get());
    TMemoryStream Stream(Data);
    Back.LoadFromStream(Stream);
    // Comparing the saved bytes covers all grid fields at once, so only one of them is checked by
    // name below.
    EXPECT_EQ(Saved(Back), Data);
    EXPECT_EQ(uint16_t(Back.TextGrid.GridWidth), 0x0506); // a copy: the field is unaligned
    EXPECT_EQ(Back.Lines.Lines(), (std::vector<std::string>{"Hello", "World"}));
}

// In the second row the 13 zeros fill the length byte and the 12 grid bytes, so the cut falls
// inside the sub-block, which announces 4 bytes and has only one.
TEST_F(ExtensionTest, TruncatedTextOrCommentFailsTheLoad) {
    struct Row {
        const char* Name;
        Bytes Data;
    } Rows[] = {
        {"text grid cut short", {0x21, 0x01, 12, 0, 0, 0, 0}},
        {"text sub-block cut short", Concat({{0x21, 0x01}, Bytes(13, 0), {4, 'a'}})},
        {"comment sub-block cut short", {0x21, 0xFE, 3, 'a', 'b'}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Frame->ExtensionList->FreeAll();
        TMemoryStream Stream(Concat({Comment("x"), R.Data}));
        ExpectGIFError([&] { LoadRun(Stream); }, "Premature end of data");
        EXPECT_EQ(Frame->ExtensionList->ItemCount(), 1); // the comment before it stays
        EXPECT_EQ(Stream.Position(), Stream.Size());
    }
    // These failures arrive as exceptions only and are not also added to the issue log.
    EXPECT_TRUE(Issues.Messages.empty());
}
