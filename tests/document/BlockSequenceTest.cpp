// Whole streams: the block loop, frames read from the file, the trailer and progress.
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Colour indices of a 2 x 2 frame, row by row: 0 1 above 1 0.
const Bytes TwoByTwo = {0, 1, 1, 0};

// A 2 x 2 screen with a 2-colour global table.
GIFBuilder Screen() {
    GIFBuilder B;
    // In the flags 0x80 announces a global table, and size bits of 0 mean 2 to the power 0 + 1
    // entries, so exactly two colours have to follow.
    B.Header("GIF89a", 2, 2, 0x80).Colors({0x000000, 0xFFFFFF});
    return B;
}

// Appends to B itself and returns it, so calls can be chained as in AddImage(B).Trailer(). The
// frame has no table of its own and uses the global one.
GIFBuilder& AddImage(GIFBuilder& B, uint16_t Left = 0, uint16_t Top = 0) {
    return B.Descriptor(Left, Top, 2, 2).Pixels(2, TwoByTwo);
}

// Loads a whole stream on construction. The log is attached before the load, so issues raised
// while reading are recorded too. A GIFException leaves the constructor, which is why failing
// input goes through LoadError.
struct Loaded {
    IssueLog Log; // outlives the image, which may still report while it is freed
    TGIFImage Image;
    TMemoryStream Stream;
    explicit Loaded(const Bytes& Data) : Stream(Data) {
        Log.Attach(Image);
        Image.LoadFromStream(Stream);
    }
};

// Returns the text of the GIFException, or an empty string when the load succeeds. Image and
// Stream belong to the caller, so that the frames kept and the position restored can be checked
// after a failure.
std::string LoadError(const Bytes& Data, TGIFImage& Image, TMemoryStream& Stream) {
    Stream = TMemoryStream(Data);
    try {
        Image.LoadFromStream(Stream);
    } catch (const GIFException& E) {
        return E.what();
    }
    return "";
}

TEST(BlockSequence, HeaderAndTrailerOnlyLoadsAnEmptyImage) {
    Loaded L(Screen().Trailer().Data());
    EXPECT_TRUE(L.Image.GetEmpty());
    EXPECT_TRUE(L.Log.Messages.empty());
    EXPECT_EQ(L.Stream.Position(), L.Stream.Size());
    TMemoryStream Out;
    try {
        L.Image.SaveToStream(Out);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Unsupported GIF version");
    }
    // The refusal comes before the first byte is written, so a failed save leaves no partial
    // header behind.
    EXPECT_EQ(Out.Size(), 0);
}

TEST(BlockSequence, ToleratedShapes) {
    struct Row {
        const char* Name;
        Bytes Data;
        int Frames;
        std::vector<std::string> Issues;
    };
    GIFBuilder NoTrailer = Screen();
    AddImage(NoTrailer);
    GIFBuilder Zeros = Screen();
    AddImage(Zeros).Raw({0, 0, 0});
    AddImage(Zeros).Trailer();
    GIFBuilder Unknown = Screen();
    // One bad byte gives two issues: the block loop stops at 0x99 as an unknown type, and the
    // trailer check then finds the same byte where the trailer belongs. The frame read before it
    // is kept.
    AddImage(Unknown).Raw({0x99, 1, 2, 3});
    GIFBuilder BadTrailer = Screen();
    // The data ends in zero bytes without a trailer. They are skipped as they are between frames,
    // and reaching the end this way is not reported.
    AddImage(BadTrailer).Raw({0, 0});
    const Row Rows[] = {
        {"no trailer", NoTrailer.Data(), 1, {}},
        {"zero bytes between frames", Zeros.Data(), 2, {}},
        {"unknown block byte",
         Unknown.Data(),
         1,
         {"Unknown GIF block type", "Invalid Image trailer"}},
        {"stream ends in zero bytes", BadTrailer.Data(), 1, {}},
    };
    for (const Row& R : Rows) {
        Loaded L(R.Data);
        EXPECT_EQ(L.Image.FrameCount(), R.Frames) << R.Name;
        EXPECT_EQ(L.Log.Messages, R.Issues) << R.Name;
        EXPECT_EQ(
            Bytes(L.Image.FrameAt(0)->PixelData.get(), L.Image.FrameAt(0)->PixelData.get() + 4),
            TwoByTwo)
            << R.Name;
    }
}

// The data ends in 0x99, 7, 7, so size - 2 is the position just past 0x99. The load does not
// search the bytes after an unknown block for another frame.
TEST(BlockSequence, UnknownBlockLeavesTheStreamAfterTheTrailerCheck) {
    GIFBuilder B = Screen();
    AddImage(B).Raw({0x99, 7, 7});
    Loaded L(B.Data());
    EXPECT_EQ(L.Stream.Position(), int64_t(B.Data().size()) - 2); // the trailer check read 0x99
}

// Extensions are stored in a frame. When the trailer comes before the next image, an empty frame
// is kept to hold them, so the count is 2 for one picture and FrameAt(1) has no pixels to read.
TEST(BlockSequence, ExtensionsBeforeTheTrailerBecomeAFrameWithoutPixels) {
    GIFBuilder B = Screen();
    AddImage(B).Comment("bye").Trailer();
    Loaded L(B.Data());
    ASSERT_EQ(L.Image.FrameCount(), 2);
    TGIFSubImage* Last = L.Image.FrameAt(1);
    EXPECT_TRUE(Last->IsEmpty());
    EXPECT_EQ(Last->ExtensionList->ItemCount(), 1);
    EXPECT_EQ(Last->RequiredVersion(), fv89a);
    EXPECT_EQ(L.Image.RequiredVersion(), fv89a);
    EXPECT_FALSE(L.Image.GetEmpty());
}

TEST(BlockSequence, ExtensionOnlyImageSavesItsExtensions) {
    Bytes In = GIFBuilder().Header("GIF87a", 4, 3).Comment("hi").Trailer().Data();
    Loaded L(In);
    ASSERT_EQ(L.Image.FrameCount(), 1);
    TMemoryStream Out;
    L.Image.SaveToStream(Out);
    // 89a because of the extension; no table at all gives flags 0x77.
    Bytes Expected = GIFBuilder().Header("GIF89a", 4, 3, 0x77).Comment("hi").Trailer().Data();
    // 0x77 is 0111 0111 in binary: the table flag 0x80 is clear, while the colour resolution and
    // table size fields both hold 7. Comparing all bytes also shows that the frame without pixels
    // writes no image descriptor.
    EXPECT_EQ(Out.Bytes(), Expected);
}

TEST(BlockSequence, StreamPositionAfterSuccessAndFailure) {
    GIFBuilder Good = GIFBuilder().Raw({'x', 'y', 'z'});
    Good.Header("GIF89a", 2, 2, 0x80).Colors({0, 0xFFFFFF});
    AddImage(Good).Trailer().Raw({0xEE, 0xEE});
    TMemoryStream S(Good.Data());
    // The GIF starts after three foreign bytes, so the load has to work from the current position
    // and not from the start of the stream.
    S.SetPosition(3);
    TGIFImage Image;
    Image.LoadFromStream(S);
    EXPECT_EQ(S.Position(), int64_t(Good.Data().size()) - 2); // bytes after the trailer unread

    // A truncated second frame: the first stays, the position is restored.
    GIFBuilder Cut = GIFBuilder().Raw({'x', 'y', 'z'});
    Cut.Header("GIF89a", 2, 2, 0x80).Colors({0, 0xFFFFFF});
    // 0x2C opens an image descriptor, which takes nine more bytes. Only three follow, so the load
    // fails inside the second frame.
    AddImage(Cut).Raw({0x2C, 0, 0, 0});
    TMemoryStream T(Cut.Data());
    T.SetPosition(3);
    try {
        Image.LoadFromStream(T);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Premature end of data");
    }
    // The position goes back to where this load began, 3, and not to 0.
    EXPECT_EQ(T.Position(), 3);
    EXPECT_EQ(Image.FrameCount(), 1);
}

TEST(BlockSequence, ProgressOfLoadAndSave) {
    GIFBuilder B = Screen();
    for (int i = 0; i < 3; ++i)
        AddImage(B);
    B.Trailer();
    std::vector<std::pair<TProgressStage, int>> Calls;
    std::vector<int64_t> Positions;
    TGIFImage Image;
    TMemoryStream S(B.Data());
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect& R,
                           const std::string& Msg) {
        EXPECT_EQ(Msg, "Loading...");
        EXPECT_EQ(R, TRect{});
        Calls.push_back({Stage, Percent});
        // S is captured by reference, so this is the position at the moment of the call. The
        // expected percentage is worked out from it below.
        Positions.push_back(S.Position());
    };
    Image.LoadFromStream(S);
    // One starting call, one running call for each of the three frames and one ending call.
    ASSERT_EQ(Calls.size(), 5u);
    EXPECT_EQ(Calls[0], std::make_pair(TProgressStage::psStarting, 0));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(Calls[size_t(i)].first, TProgressStage::psRunning);
        // Adding half the size before dividing rounds to the nearest percent: position 50 of 120
        // gives (5000 + 60) / 120 = 42, where plain division would give 41.
        int64_t Expected = (Positions[size_t(i)] * 100 + S.Size() / 2) / S.Size();
        EXPECT_EQ(Calls[size_t(i)].second, Expected) << i;
    }
    EXPECT_EQ(Calls[4], std::make_pair(TProgressStage::psEnding, 100));

    // A failed load still ends, at 0 percent.
    Calls.clear();
    Positions.clear();
    S = TMemoryStream(Bytes{'n', 'o', 'p', 'e', '!', '!', '!', '!', '!', '!'});
    EXPECT_THROW(Image.LoadFromStream(S), GIFException);
    ASSERT_FALSE(Calls.empty());
    // The ending call comes although the load throws, so a handler can do its clean-up there. The
    // 0 tells it apart from the 100 of a finished load.
    EXPECT_EQ(Calls.back(), std::make_pair(TProgressStage::psEnding, 0));
}

// A 0 x 0 descriptor is changed to the 320 x 200 screen before decoding, so all 64000 indices have
// a place. Reading the last pixel at 319, 199 confirms this, and the change leaves one issue in
// the log.
TEST(FrameLoad, ZeroSizeFrameTakesTheScreenSize) {
    GIFBuilder B;
    B.Header("GIF89a", 320, 200, 0x80).Colors({0, 0xFFFFFF});
    B.Descriptor(0, 0, 0, 0).Pixels(2, Bytes(320 * 200, 1)).Trailer();
    Loaded L(B.Data());
    ASSERT_EQ(L.Image.FrameCount(), 1);
    EXPECT_EQ(L.Image.FrameAt(0)->Width(), 320);
    EXPECT_EQ(L.Image.FrameAt(0)->Height(), 200);
    EXPECT_EQ(L.Log.Messages, std::vector<std::string>{"Image exceeds Logical Screen size"});
    EXPECT_EQ(L.Image.FrameAt(0)->PixelAt(319, 199), 1);
}

// The frame keeps its place and the image grows around it: 315 + 10 = 325 wide and 195 + 10 = 205
// high. No issue is reported for this.
TEST(FrameLoad, FramesBeyondTheScreenAreKeptAndGrowIt) {
    GIFBuilder B;
    B.Header("GIF89a", 320, 200, 0x80).Colors({0, 0xFFFFFF});
    B.Descriptor(315, 195, 10, 10).Pixels(2, Bytes(100, 1)).Trailer();
    Loaded L(B.Data());
    EXPECT_TRUE(L.Log.Messages.empty());
    EXPECT_EQ(L.Image.FrameAt(0)->Left(), 315);
    EXPECT_EQ(L.Image.GetWidth(), 325);
    EXPECT_EQ(L.Image.GetHeight(), 205);
}

TEST(FrameLoad, FramesReachingBeyond16BitCoordinatesAreFreedQuietly) {
    // Right edges of 70000 and 80000 do not fit the screen's 16-bit width.
    GIFBuilder B;
    B.Header("GIF89a", 1, 1, 0x80).Colors({0, 0xFFFFFF});
    B.Descriptor(60000, 0, 10000, 1).Pixels(2, Bytes(10000, 1));
    B.Descriptor(60000, 0, 20000, 1).Pixels(2, Bytes(20000, 1)).Trailer();
    // Held by pointer so that the frames are freed at the reset below, inside the check, and not
    // at the end of the scope.
    auto L = std::make_unique<Loaded>(B.Data());
    EXPECT_EQ(L->Image.FrameCount(), 2);
    EXPECT_NO_THROW(L.reset());
}

TEST(FrameLoad, LocalTableFlagsAndReservedBits) {
    GIFBuilder B = Screen();
    // The flags are local table 0x80, interlaced 0x40, sorted 0x20 and size bits 1, which mean 2
    // to the power 1 + 1 = 4 entries.
    B.Descriptor(0, 0, 2, 2, 0x80 | 0x40 | 0x20 | 1).ColorCount(4).Pixels(2, TwoByTwo);
    B.Descriptor(0, 0, 2, 2, 0x40 | 0x18).Pixels(2, TwoByTwo).Trailer();
    Loaded L(B.Data());
    TGIFSubImage* Local = L.Image.FrameAt(0);
    TGIFSubImage* Global = L.Image.FrameAt(1);
    EXPECT_EQ(Local->ColorTable->EntryCount, 4);
    EXPECT_FALSE(Local->ColorTable->SortedByUse); // the sort flag is not carried
    // A frame with its own table uses that one; a frame without falls back to the image's global
    // table.
    EXPECT_EQ(Local->EffectiveColorTable(), Local->ColorTable.get());
    EXPECT_EQ(Global->EffectiveColorTable(), L.Image.GlobalTable());

    Local->PrepareDescriptor();
    EXPECT_EQ(Local->Descriptor.PackedFlags, 0x80 | 1); // written non-interlaced
    Global->PrepareDescriptor();
    EXPECT_EQ(Global->Descriptor.PackedFlags, 0x40 | 0x18); // interlace and reserved carried
    // PrepareDescriptor takes the sort bit 0x20 from the table's SortedByUse at the time of the
    // call, so it has to run again after the flag changes.
    Local->ColorTable->SortedByUse = true;
    Local->PrepareDescriptor();
    EXPECT_EQ(Local->Descriptor.PackedFlags, 0x80 | 0x20 | 1);
}

// Restores MaxImagePixels when the test ends.
struct PixelLimit {
    // Initialised before the constructor body runs, so it holds the old limit and not the new one.
    // MaxImagePixels is shared by all tests in the process, and a value left behind would change
    // the outcome of later ones.
    int64_t Saved = MaxImagePixels;
    explicit PixelLimit(int64_t Limit) { MaxImagePixels = Limit; }
    ~PixelLimit() { MaxImagePixels = Saved; }
};

TEST(FrameLoad, PixelLimitStopsBeforeAllocating) {
    // Read before the first PixelLimit changes the global, so the rows below can use the default.
    const int64_t Default = MaxImagePixels;
    EXPECT_EQ(Default, 268435456); // a 16384 x 16384 screen
    struct Row {
        const char* Name;
        int64_t Limit;
        Bytes Data;
        int FramesKept;
    };
    // One frame announcing 65535 x 65535 pixels: 4 GiB if it were allocated.
    Bytes Huge = GIFBuilder()
                     .Header("GIF89a", 1, 1)
                     .Descriptor(0, 0, 65535, 65535)
                     .ImageData(2, {})
                     .Trailer()
                     .Data();
    GIFBuilder Two = Screen();
    AddImage(Two);
    AddImage(Two).Trailer();
    // A 35-byte file whose one frame announces 32768 x 32767 pixels, and one just past the
    // default limit.
    auto OneFrame = [](uint16_t Width, uint16_t Height) {
        return GIFBuilder()
            .Header("GIF89a", Width, Height, 0x80)
            .Colors({0x000000, 0xFFFFFF})
            .Descriptor(0, 0, Width, Height)
            .ImageData(2, {0x44, 0x01})
            .Trailer()
            .Data();
    };
    // The declared size is 0, but the screen's 60000 x 60000 makes 3600000000 pixels. The limit
    // therefore has to be checked after the screen size has been taken over.
    Bytes ZeroSized =
        GIFBuilder().Header("GIF89a", 60000, 60000).Descriptor(0, 0, 0, 0).ImageData(2, {}).Data();
    // The limit applies to all frames together: with 7 allowed, the first 2 x 2 frame brings the
    // total to 4 and the second would bring it to 8, so one is kept. At the default of 268435456,
    // 32768 x 32767 = 1073709056 and 16384 x 16385 = 268451840 are both too many.
    const Row Rows[] = {
        {"one huge frame", 1073741824, Huge, 0},
        {"frames together", 7, Two.Data(), 1},
        {"zero size taken from a huge screen", 1073741824, ZeroSized, 0},
        {"32768 x 32767 at the default limit", Default, OneFrame(32768, 32767), 0},
        {"16384 x 16385 at the default limit", Default, OneFrame(16384, 16385), 0},
    };
    for (const Row& R : Rows) {
        PixelLimit Limit(R.Limit);
        TGIFImage Image;
        TMemoryStream S;
        EXPECT_EQ(LoadError(R.Data, Image, S), "Image exceeds maximum pixel count") << R.Name;
        EXPECT_EQ(S.Position(), 0) << R.Name;
        EXPECT_EQ(Image.FrameCount(), R.FramesKept) << R.Name;
    }
    PixelLimit Exact(8); // two 2 x 2 frames fit exactly
    Loaded L(Two.Data());
    EXPECT_EQ(L.Image.FrameCount(), 2);
    // If the total of the first load were carried over, it would start at 8 and the first frame
    // would already fail.
    L.Image.LoadFromStream(L.Stream = TMemoryStream(Two.Data())); // a new load starts afresh
    EXPECT_EQ(L.Image.FrameCount(), 2);
}

TEST(FrameLoad, TruncatedPartsRaisePrematureEnd) {
    struct Row {
        const char* Name;
        Bytes Data;
    };
    // Each row stops inside a part of known length: five of a descriptor's nine bytes, three of
    // the twelve that a four-colour table needs, and two of the twelve in a plain text header.
    const Row Rows[] = {
        {"descriptor", Screen().Raw({0x2C, 0, 0, 0, 0, 2}).Data()},
        {"local table", Screen().Descriptor(0, 0, 2, 2, 0x81).Raw({1, 2, 3}).Data()},
        {"plain text grid", Screen().Raw({0x21, 0x01, 12, 0, 0}).Data()},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        TMemoryStream S;
        EXPECT_EQ(LoadError(R.Data, Image, S), "Premature end of data") << R.Name;
        EXPECT_EQ(S.Position(), 0) << R.Name;
    }
}

TEST(Picture, LoadsGIFFilesByExtension) {
    GIFBuilder B = Screen();
    AddImage(B).Trailer();
    // Placeholder
    auto Path = std::filesystem::temp_directory_path() / "gifimage-blocks-test.GiF";
    {
        // The inner block ends the stream's life, so the file is closed before the picture opens
        // it.
        TFileStream F(Path.string(), fmCreate);
        F.WriteBuffer(B.Data().data(), int64_t(B.Data().size()));
    }
    TPicture Picture;
    // The class is chosen by the file extension without regard to case, hence the odd spelling
    // .GiF.
    Picture.LoadFromFile(Path.string());
    auto* Image = dynamic_cast<TGIFImage*>(Picture.Graphic());
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->FrameCount(), 1);
    EXPECT_EQ(Picture.Width(), 2);

    // A broken file leaves the shown picture in place.
    {
        TFileStream F(Path.string(), fmCreate);
        // Five bytes are too few for the six-byte signature and version, so the load fails at
        // once.
        F.WriteBuffer("GIF89", 5);
    }
    EXPECT_THROW(Picture.LoadFromFile(Path.string()), GIFException);
    // The same pointer as before: a failed load must not free or replace the graphic that the
    // picture holds, because callers may still be using it.
    EXPECT_EQ(Picture.Graphic(), Image);
    std::filesystem::remove(Path);
}

} // namespace
