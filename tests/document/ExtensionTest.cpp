// The extension framework: kinds, the run of extensions in front of a frame, raw blocks.
#include "tests/document/ExtensionTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A second comment kind, to show that a later registration wins.
class TTaggedComment : public TGIFCommentExtension {
public:
    using TGIFCommentExtension::TGIFCommentExtension;
    // The address of the static Info is what identifies the kind: registries return this pointer
    // and tests compare it, so every call has to give the same one. ConstructExtension makes a
    // TTaggedComment, which the dynamic_cast in the registration test looks for.
    static TGIFExtensionClass ClassInfo() {
        static const TGIFExtensionClassInfo Info{"TTaggedComment",
                                                 ConstructExtension<TTaggedComment>, nullptr};
        return &Info;
    }
};

// Registrations made by a test end with it.
struct RegistryReset {
    // Being a destructor, this also runs when a failed ASSERT returns from the test early.
    ~RegistryReset() { FreeExtensionRegistries(); }
};

} // namespace

TEST_F(ExtensionTest, RunOfMixedKindsStopsAtImageSeparator) {
    Bytes Data = Concat({Comment("hi"),
                         ControlBytes(0x05, 10, 3),
                         LoopBytes(7),
                         AppBlock(11, "XYZWARE 1.0", {{1, 2}}),
                         TextBytes({"txt"}),
                         {0x2C, 9}});
    TMemoryStream Stream(Data);
    LoadRun(Stream);

    std::vector<std::string> Kinds;
    for (int i = 0; i < Frame->ExtensionList->ItemCount(); ++i)
        Kinds.push_back(KindName(Frame->ExtensionList->ExtensionAt(i)));
    EXPECT_EQ(Kinds,
              (std::vector<std::string>{"comment", "control", "loop", "unknown-app", "text"}));
    // The last two bytes, the separator and the 9 after it, stay in the stream for whoever reads
    // the image.
    EXPECT_EQ(Stream.Position(), int64_t(Data.size() - 2));
    EXPECT_TRUE(Issues.Messages.empty());
    for (int i = 0; i < Frame->ExtensionList->ItemCount(); ++i) {
        TGIFExtension* E = Frame->ExtensionList->ExtensionAt(i);
        EXPECT_EQ(E->OwnerFrame, Frame.get());
        EXPECT_EQ(E->OwnerImage, &Image);
    }
    // The run is written back as it came.
    TMemoryStream Out;
    // The list writes its extensions in order and adds nothing of its own, neither separator nor
    // trailer, so the output equals the input without those two bytes.
    Frame->ExtensionList->SaveToStream(Out);
    EXPECT_EQ(Out.Bytes(), Bytes(Data.begin(), Data.end() - 2));
}

// The byte that ends a run is not consumed. Comment("a") takes 5 bytes and the control extension
// 8, giving positions 5 and 13. A stream that ends between extensions is a normal end, not an
// error.
TEST_F(ExtensionTest, RunEndsAtTrailerOrEndOfStream) {
    struct Row {
        const char* Name;
        Bytes Data;
        int Count;
        int64_t Position;
    } Rows[] = {
        {"trailer", Concat({Comment("a"), {0x3B}}), 1, 5},
        {"end after extension", Concat({Comment("a"), ControlBytes(0, 0, 0)}), 2, 13},
        {"empty stream", {}, 0, 0},
        {"separator first", {0x2C}, 0, 0},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Frame->ExtensionList->FreeAll();
        TMemoryStream Stream(R.Data);
        LoadRun(Stream);
        EXPECT_EQ(Frame->ExtensionList->ItemCount(), R.Count);
        EXPECT_EQ(Stream.Position(), R.Position);
    }
    EXPECT_TRUE(Issues.Messages.empty());
}

// A byte that is neither introducer, separator nor trailer only ends the run with a reported
// issue; the load does not fail. The comment read before it stays, and the position remains 5, at
// the 0x00.
TEST_F(ExtensionTest, ByteThatStartsNoExtensionIsReportedAndLeftInTheStream) {
    Bytes Data = Concat({Comment("a"), {0x00, 0x2C}});
    TMemoryStream Stream(Data);
    LoadRun(Stream);

    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Stream.Position(), 5);
    // ASSERT rather than EXPECT, because the next line indexes Senders and needs an entry there.
    ASSERT_EQ(Issues.Messages, std::vector<std::string>{"Invalid extension introducer"});
    EXPECT_EQ(Issues.Senders[0], Frame->ExtensionList.get());
}

// Once the introducer has been read, a label without a kind, or no label at all, is an error and
// no longer just an issue. The extensions already in the list survive it.
TEST_F(ExtensionTest, UnknownLabelFailsAndKeepsWhatWasRead) {
    struct Row {
        const char* Name;
        Bytes Tail;
    } Rows[] = {
        {"label 0x02", {0x21, 0x02, 0x01, 0x00, 0x00}},
        {"stream ends after introducer", {0x21}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Frame->ExtensionList->FreeAll();
        TMemoryStream Stream(Concat({Comment("a"), R.Tail}));
        ExpectGIFError([&] { LoadRun(Stream); }, "Unknown extension type");
        EXPECT_EQ(Frame->ExtensionList->ItemCount(), 1);
        EXPECT_EQ(Stream.Position(), 6); // just after the introducer
    }
}

// Introducer and label are checked before the extension touches its contents, so a failed load
// leaves the line added beforehand in place.
TEST_F(ExtensionTest, ExtensionObjectRejectsWrongIntroducerOrLabel) {
    struct Row {
        const char* Name;
        Bytes Data;
        const char* Message;
    } Rows[] = {
        {"introducer not 0x21", {0x2C, 0xFE, 0x00}, "Invalid extension introducer"},
        {"label of another kind",
         {0x21, 0xF9, 0x00},
         "Internal error: Extension Instance does not match Extension Label"},
        {"one byte only", {0x21}, "Premature end of data"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TGIFCommentExtension Extension(Frame.get());
        Extension.Lines.Add("kept");
        TMemoryStream Stream(R.Data);
        ExpectGIFError([&] { Extension.LoadFromStream(Stream); }, R.Message);
        EXPECT_EQ(Extension.Lines.Count(), 1);
    }
}

// Label 0xFF gives the general application class; the identifier then selects the actual kind
// through ApplicationKinds. A label nobody registered gives null.
TEST_F(ExtensionTest, BuiltInKindsByLabel) {
    struct Row {
        uint8_t Label;
        TGIFExtensionClass Kind;
    } Rows[] = {
        {0x01, TGIFTextExtension::ClassInfo()},
        {0xF9, TGIFGraphicControlExtension::ClassInfo()},
        {0xFE, TGIFCommentExtension::ClassInfo()},
        {0xFF, TGIFApplicationExtension::ClassInfo()},
        {0x02, nullptr},
        {0x00, nullptr},
    };
    for (const Row& R : Rows) {
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(R.Label));
        EXPECT_EQ(ExtensionKinds().KindForLabel(R.Label), R.Kind);
    }
}

TEST_F(ExtensionTest, LaterRegistrationOfALabelWins) {
    RegistryReset Reset;
    ExtensionKinds().RegisterKind(0xFE, TTaggedComment::ClassInfo());
    TMemoryStream Stream(Comment("x"));
    LoadRun(Stream);
    ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
    EXPECT_NE(dynamic_cast<TTaggedComment*>(Frame->ExtensionList->ExtensionAt(0)), nullptr);

    // Freed registries come back with the built-in kinds only.
    FreeExtensionRegistries();
    EXPECT_EQ(ExtensionKinds().KindForLabel(0xFE), TGIFCommentExtension::ClassInfo());
    // Four are the labels 0x01, 0xF9, 0xFE and 0xFF.
    EXPECT_EQ(ExtensionKinds().Count(), 4);
}

// The extra leading byte puts the label at 2, so an IdentifyExtension that rewound to the start of
// the stream, instead of to where it began, would be caught.
TEST_F(ExtensionTest, IdentifyLeavesThePositionAfterTheIntroducer) {
    Bytes Data = Concat({{0x00}, LoopBytes(1)});
    TMemoryStream Stream(Data);
    Stream.SetPosition(2); // just after 0x21
    EXPECT_EQ(TGIFExtension::IdentifyExtension(Stream), TGIFAppExtNSLoop::ClassInfo());
    EXPECT_EQ(Stream.Position(), 2);
}

// The list frees what it holds, so an extension deleted directly has to take itself out first;
// otherwise the list would keep a dangling pointer and delete it again.
TEST_F(ExtensionTest, DestroyingAnExtensionDetachesItFromItsFrame) {
    auto* Kept = new TGIFCommentExtension(Frame.get());
    auto* Gone = new TGIFCommentExtension(Frame.get());
    Frame->ExtensionList->Append(Kept);
    Frame->ExtensionList->Append(Gone);

    delete Gone;
    ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Frame->ExtensionList->ExtensionAt(0), Kept);

    { TGIFCommentExtension NeverAppended(Frame.get()); }
    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 1);
}

TEST_F(ExtensionTest, ResetAndDestructionFreeTheExtensions) {
    // Flag 0x01 marks transparency, so loading this control extension gives the frame state that
    // Reset has to undo.
    TMemoryStream Stream(Concat({ControlBytes(0x01, 0, 2), Comment("a")}));
    LoadRun(Stream);
    ASSERT_EQ(Frame->ExtensionList->ItemCount(), 2);
    Frame->Reset();
    EXPECT_EQ(Frame->ExtensionList->ItemCount(), 0);
    // The frame's pointer refers to an extension the list has just freed, so it must be cleared
    // along with the list.
    EXPECT_EQ(Frame->ControlExtension, nullptr);
    EXPECT_FALSE(Frame->UsesTransparency);

    // A frame that goes with its extensions leaves nothing behind (checked by LeakSanitizer).
    Stream.SetPosition(0);
    LoadRun(Stream);
    // This is the smart pointer's reset, which destroys the frame; Frame->Reset() above only
    // empties it.
    Frame.reset();
}

// Even extensions without content, such as an empty comment or a loop count of 0, raise the
// version from 87a to 89a.
TEST_F(ExtensionTest, AnyExtensionMakesTheFrameNeed89a) {
    EXPECT_EQ(Frame->RequiredVersion(), fv87a);
    struct Row {
        const char* Name;
        Bytes Data;
    } Rows[] = {
        {"comment", Comment("")},
        {"control", ControlBytes(0, 0, 0)},
        {"text", TextBytes({})},
        {"loop", LoopBytes(0)},
        {"unknown application", AppBlock(11, "XYZWARE 1.0", {})},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        // Without this the extension of an earlier row would already demand 89a and hide a kind
        // that does not.
        Frame->ExtensionList->FreeAll();
        TMemoryStream Stream(R.Data);
        LoadRun(Stream);
        ASSERT_EQ(Frame->ExtensionList->ItemCount(), 1);
        EXPECT_EQ(Frame->ExtensionList->ExtensionAt(0)->RequiredVersion(), fv89a);
        EXPECT_EQ(Frame->RequiredVersion(), fv89a);
    }
}

// Loading and saving are not mirror images. LoadFromStream takes the length fixed at construction
// and reads just the bytes, 3 of the 4 here, while SaveToStream puts the length byte in front. The
// caller has to read the length before making the block.
TEST(GIFBlockTest, CarriesItsBytes) {
    TGIFBlock Block(3);
    EXPECT_EQ(Bytes(Block.BlockBytes.get(), Block.BlockBytes.get() + 3), (Bytes{0, 0, 0}));

    TMemoryStream In(Bytes{7, 8, 9, 10});
    Block.LoadFromStream(In);
    EXPECT_EQ(In.Position(), 3);
    TMemoryStream Out;
    Block.SaveToStream(Out);
    EXPECT_EQ(Out.Bytes(), (Bytes{3, 7, 8, 9}));

    TMemoryStream Short(Bytes{1, 2});
    ExpectGIFError([&] { Block.LoadFromStream(Short); }, "Premature end of data");

    // A block of length 0 reads nothing, so even an empty stream will do, and saves as a single 0,
    // the same byte that ends a series of sub-blocks.
    TGIFBlock Empty(0);
    TMemoryStream Nothing;
    Empty.LoadFromStream(Nothing);
    TMemoryStream EmptyOut;
    Empty.SaveToStream(EmptyOut);
    EXPECT_EQ(EmptyOut.Bytes(), Bytes{0});
}

// Loads on several threads may be the first to ask for the registries: every thread gets the
// one made.
TEST(ExtensionKinds, AreMadeOnceWhenThreadsAskTogether) {
    RegistryReset Reset;
    // Earlier tests may have created the registries already; freeing them makes the threads race
    // to create them.
    FreeExtensionRegistries();
    constexpr int Threads = 8;
    // Holds the workers back until all are started, so that their first calls fall close together.
    std::atomic<bool> Go = false;
    // Each thread writes only its own element, so no lock is needed, and the joins make the
    // results visible before they are compared.
    std::vector<const void*> Kinds(Threads), AppKinds(Threads);
    std::vector<std::thread> Workers;
    for (int i = 0; i < Threads; ++i)
        Workers.emplace_back([&, i] {
            while (!Go.load())
                std::this_thread::yield();
            Kinds[size_t(i)] = &ExtensionKinds();
            AppKinds[size_t(i)] = &ApplicationKinds();
        });
    Go = true;
    for (std::thread& Worker : Workers)
        Worker.join();
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(Kinds[size_t(i)], &ExtensionKinds()) << i;
        EXPECT_EQ(AppKinds[size_t(i)], &ApplicationKinds()) << i;
    }
}
