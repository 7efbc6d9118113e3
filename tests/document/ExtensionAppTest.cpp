// Application extensions: the loop extension, unknown applications, and their registry.
#include "tests/document/ExtensionTestSupport.h"

namespace {

// Copies the characters only, without a terminating zero, so a short text gives a short
// identifier. The rows with cut-off blocks rely on that: "NETS" adds 4 bytes where the size byte
// promises 11.
Bytes Ident(const std::string& Text) {
    return Bytes(Text.begin(), Text.end());
}

// Drops the 0x21, because IdentifyExtension expects the stream to stand at the label. The block
// must not be empty, since begin() + 1 would then pass the end.
Bytes AfterIntroducer(const Bytes& Block) {
    return Bytes(Block.begin() + 1, Block.end());
}

// Works from the destructor so that the registries are also freed when an ASSERT leaves the test
// early. A registration left behind would change which kinds later tests get.
struct RegistryReset {
    ~RegistryReset() { FreeExtensionRegistries(); }
};

} // namespace

TEST_F(ExtensionTest, NewLoopExtensionIsWrittenAsNetscapeBlock) {
    TGIFAppExtNSLoop Loop(Frame.get());
    // With both fields at zero the count sub-block (length 3, identifier 1, two count bytes) is
    // still written, but no buffer sub-block. The last 0 ends the sub-blocks.
    EXPECT_EQ(Saved(Loop),
              Concat({{0x21, 0xFF, 0x0B}, Ident("NETSCAPE2.0"), {0x03, 0x01, 0x00, 0x00, 0x00}}));

    Loop.LoopCount = 5;
    Loop.BufferSizeHint = 4096;
    Bytes Data = Saved(Loop);
    // Offset 14 skips introducer, label, size byte and the 11 identifier bytes. Values go low byte
    // first: 4096 is 0x1000 and becomes 00 10 00 00, after length 5 and identifier 2.
    EXPECT_EQ(Bytes(Data.begin() + 14, Data.end()),
              (Bytes{0x03, 0x01, 0x05, 0x00, 0x05, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00}));
}

// The identifier is the first byte masked with 7: 0x09 gives 1 (count), 0x0A gives 2 (buffer
// hint), while 0x03 stays 3 and matches neither. In the surplus row the hint bytes 1, 2, 3, 4 are
// read low byte first as 0x04030201.
TEST_F(ExtensionTest, LoopSubBlocksAreReadByTheirLowThreeBits) {
    struct Row {
        const char* Name;
        std::vector<Bytes> Blocks;
        uint16_t Count;
        uint32_t Hint;
    } Rows[] = {
        {"identifier 9 counts as 1", {{0x09, 0x02, 0x00}}, 2, 0},
        {"buffer hint only keeps the count", {{0x02, 0x00, 0x10, 0x00, 0x00}}, 99, 4096},
        {"unrecognised sub-block skipped", {{0x03, 0xAA, 0xBB, 0xCC}, {0x01, 0x07, 0x00}}, 7, 0},
        {"surplus after the count skipped",
         {{0x01, 0x05, 0x00, 0xEE}, {0x0A, 1, 2, 3, 4}},
         5,
         0x04030201},
        {"no sub-blocks", {}, 99, 0},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Bytes Data = AppBlock(11, "NETSCAPE2.0", R.Blocks);
        TGIFAppExtNSLoop Loop(Frame.get());
        Loop.LoopCount = 99; // what is not in the data keeps its value
        TMemoryStream Stream(Data);
        Loop.LoadFromStream(Stream);
        EXPECT_EQ(Loop.LoopCount, R.Count);
        EXPECT_EQ(Loop.BufferSizeHint, R.Hint);
        // Skipped sub-blocks, surplus bytes and the terminator must all be consumed, or the next
        // extension would be read from the middle of this one.
        EXPECT_EQ(Stream.Position(), int64_t(Data.size()));
    }
}

// Only a block of size 11 whose identifier matches exactly becomes a loop extension. Sizes 10, 12
// and 13 are accepted as unknown applications, and of these only size 10 changes on saving: its
// identifier is padded with a zero and the size byte becomes 11.
TEST_F(ExtensionTest, ApplicationBlocksResolveToTheirKind) {
    struct Row {
        const char* Name;
        Bytes Data;
        const char* Kind;
        const char* AppIdent; // 11 bytes as held
        Bytes Written;        // empty: written back unchanged
    } Rows[] = {
        {"netscape", LoopBytes(3), "loop", "NETSCAPE2.0", {}},
        {"animexts keeps its identifier",
         AppBlock(11, "ANIMEXTS1.0", {{1, 4, 0}}),
         "loop",
         "ANIMEXTS1.0",
         {}},
        {"identifier case matters",
         AppBlock(11, "netscape2.0", {{1, 4, 0}}),
         "unknown-app",
         "netscape2.0",
         {}},
        {"unregistered application",
         AppBlock(11, "XYZWARE 1.0", {{1}, {2, 3}, Bytes(255, 7)}),
         "unknown-app",
         "XYZWARE 1.0",
         {}},
        {"block size 10", AppBlock(10, "XYZWARE 12", {{9, 8}}), "unknown-app", "XYZWARE 12\0",
         Concat({{0x21, 0xFF, 11}, Ident("XYZWARE 12"), {0, 2, 9, 8, 0}})},
        // Written back whole: cut to 11 bytes, the identifier would name the loop extension,
        // which cannot read such sub-blocks (the written file failed to load; found by
        // load_fuzzer).
        {"block size 13", AppBlock(13, "NETSCAPE2.0xy", {{1, 4, 0}}), "unknown-app", "NETSCAPE2.0",
         {}},
        {"block size 12, sub-blocks no loop extension reads",
         AppBlock(12, "NETSCAPE2.03", {{1}, {0x46, 0x61}}), "unknown-app", "NETSCAPE2.0", {}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // The rows share one frame, so the previous row's extension has to go before the count of
        // 1 can hold.
        Frame->ExtensionList->FreeAll();
        // The added image separator ends the run. It is left unread, which is why the expected
        // position is the size of the row's data alone.
        TMemoryStream Stream(Concat({R.Data, {0x2C}}));
        LoadRun(Stream);
        ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
        auto* App = dynamic_cast<TGIFApplicationExtension*>(Frame->ExtensionList->ExtensionAt(0));
        ASSERT_NE(App, nullptr);
        EXPECT_EQ(KindName(App), R.Kind);
        // The explicit length keeps the padding zero of "XYZWARE 12\0" in the comparison; a view
        // built from the pointer alone would stop after 10 characters. Each AppIdent literal
        // therefore needs at least 11 characters.
        EXPECT_EQ(App->AppIdent, MakeAppIdent(std::string_view(R.AppIdent, 11)));
        EXPECT_EQ(Stream.Position(), int64_t(R.Data.size()));
        EXPECT_EQ(Saved(*App), R.Written.empty() ? R.Data : R.Written);
    }
    EXPECT_TRUE(Issues.Messages.empty());
}

// Loading into an object that already holds blocks must start afresh: after two blocks and then
// one, the count is 1, not 3.
TEST_F(ExtensionTest, UnknownApplicationReplacesTheBlocksItHeld) {
    TGIFUnknownAppExtension App(Frame.get());
    TMemoryStream First(AppBlock(11, "XYZWARE 1.0", {{1}, {2}}));
    App.LoadFromStream(First);
    ASSERT_EQ(App.RawBlocks.size(), 2u);
    TMemoryStream Second(AppBlock(11, "XYZWARE 1.0", {{3, 4, 5}}));
    App.LoadFromStream(Second);
    ASSERT_EQ(App.RawBlocks.size(), 1u);
    EXPECT_EQ(App.RawBlocks[0]->BlockLength, 3);
    EXPECT_EQ(App.RawBlocks[0]->BlockBytes[2], 5);
}

// Position shows how far reading got. A size 10 block with a cut identifier already fails while
// its kind is being identified, so the stream stands at 1, just after the introducer. Size 11 with
// "NETS" fails later, in the load itself, with all 3 + 4 = 7 bytes consumed.
TEST_F(ExtensionTest, BadApplicationBlocksFailTheLoad) {
    // These 14 bytes are the header before the sub-blocks. A loop sub-block that is too short
    // fails at 16, after its length and identifier bytes: a count needs length 3, a buffer hint
    // length 5.
    const Bytes NS = Concat({{0x21, 0xFF, 11}, Ident("NETSCAPE2.0")});
    const Bytes XYZ = Concat({{0x21, 0xFF, 11}, Ident("XYZWARE 1.0")});
    struct Row {
        const char* Name;
        Bytes Data;
        const char* Message;
        int64_t Position;
    } Rows[] = {
        {"block size 9", AppBlock(9, "XYZWARE 1", {}),
         "Unsupported Application Extension block size", 3},
        {"block size 0", {0x21, 0xFF, 0, 0}, "Unsupported Application Extension block size", 3},
        {"size 11, identifier cut short", Concat({{0x21, 0xFF, 11}, Ident("NETS")}),
         "Premature end of data", 7},
        {"size 13, surplus cut short", Concat({{0x21, 0xFF, 13}, Ident("NETSCAPE2.0x")}),
         "Premature end of data", 15},
        {"size 10, identifier cut short", Concat({{0x21, 0xFF, 10}, Ident("XYZ")}),
         "Unknown extension type", 1},
        {"stream ends at block size", {0x21, 0xFF}, "Unknown extension type", 1},
        {"loop count sub-block too short", Concat({NS, {2, 1, 0, 0}}), "Invalid GIF data", 16},
        {"buffer hint sub-block too short", Concat({NS, {4, 2, 0, 0, 0, 0}}), "Invalid GIF data",
         16},
        {"loop sub-block runs past the end", Concat({NS, {5, 3, 0}}), "Premature end of data", 17},
        {"raw sub-block runs past the end", Concat({XYZ, {2, 1, 3, 9}}), "Premature end of data",
         18},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TMemoryStream Stream(R.Data);
        ExpectGIFError([&] { LoadRun(Stream); }, R.Message);
        // An extension that fails to load is not kept in the list, so the rows need no FreeAll
        // between them.
        EXPECT_EQ(Frame->ExtensionList->ItemCount(), 0);
        EXPECT_EQ(Stream.Position(), R.Position);
    }
    // A bad application block ends the load with an error; nothing is reported as an issue on the
    // way.
    EXPECT_TRUE(Issues.Messages.empty());
}

// The streams start at the label, so position 0 stands for just after the introducer. A null kind
// means the size byte or the identifier could not be read in full, and the position is restored in
// that case too.
TEST_F(ExtensionTest, IdentifyingApplicationBlocksLeavesThePosition) {
    struct Row {
        const char* Name;
        Bytes Data; // after the introducer
        TGIFExtensionClass Kind;
    } Rows[] = {
        {"loop", AfterIntroducer(LoopBytes(0)), TGIFAppExtNSLoop::ClassInfo()},
        {"size 10", Concat({{0xFF, 10}, Ident("ABCDEFGH12")}),
         TGIFUnknownAppExtension::ClassInfo()},
        {"size 10 cut short", Concat({{0xFF, 10}, Ident("ABCDEFGH1")}), nullptr},
        {"no block size", {0xFF}, nullptr},
        {"size 12", Concat({{0xFF, 12}, Ident("NETSCAPE2.0z")}),
         TGIFUnknownAppExtension::ClassInfo()},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TMemoryStream Stream(R.Data);
        EXPECT_EQ(TGIFExtension::IdentifyExtension(Stream), R.Kind);
        EXPECT_EQ(Stream.Position(), 0);
    }
}

TEST_F(ExtensionTest, LaterApplicationRegistrationWins) {
    RegistryReset Reset;
    // Two identifiers lead to the loop extension out of the box; the registration below replaces
    // the kind for NETSCAPE2.0.
    EXPECT_EQ(ApplicationKinds().KindForIdent(MakeAppIdent("ANIMEXTS1.0")),
              TGIFAppExtNSLoop::ClassInfo());
    ApplicationKinds().RegisterAppKind(MakeAppIdent("NETSCAPE2.0"),
                                       TGIFUnknownAppExtension::ClassInfo());
    TMemoryStream Stream(LoopBytes(3));
    LoadRun(Stream);
    ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(KindName(Frame->ExtensionList->ExtensionAt(0)), "unknown-app");
}
