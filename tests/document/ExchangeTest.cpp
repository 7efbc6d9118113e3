// Copying images into one another and through the clipboard: whole GIF images, other pictures
// turned into one-frame images, bitmaps taking the picture shown, and every failure on the way.
#include "tests/support/FrameFixture.h"
#include "tests/support/TestBitmaps.h"

#include "platform/Bitmaps.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Two frames with a loop extension, a comment, graphic control blocks, a global and a local
// colour table.
Bytes AnimationBytes() {
    // A GIF application extension. After the 11-byte name comes a sub-block of 3 bytes: the id 1
    // and the loop count with its low byte first, so 0x05, 0x00 reads as 5. The last 0x00 ends the
    // block.
    const Bytes Loop = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                        'E',  '2',  '.',  '0', 0x03, 0x01, 0x05, 0x00, 0x00};
    // Blocks are written in call order, and the sizes have to agree with each other. Flags 0x81
    // announce a global table of 2^(1+1) = 4 entries, which matches the four colours. Flags 0x80
    // on the second descriptor announce a local table of 2^(0+1) = 2. The pixel lists hold 4 x 3 =
    // 12 and 2 x 2 = 4 indices.
    return GIFBuilder()
        .Header("GIF89a", 4, 3, 0x81)
        .Colors({0x000000, 0xFF0000, 0x00FF00, 0x0000FF})
        .Raw(Loop)
        .GraphicControl(0x04, 10, 0)
        .Comment("first")
        .Descriptor(0, 0, 4, 3)
        .Pixels(2, {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2})
        .GraphicControl(0x09, 25, 1)
        .Descriptor(1, 1, 2, 2, 0x80)
        .Colors({0xFFFFFF, 0x808080})
        .Pixels(2, {0, 1, 1, 0})
        .Trailer()
        .Data();
}

void LoadBytes(TGIFImage& Image, const Bytes& Data) {
    TMemoryStream Stream(Data);
    Image.LoadFromStream(Stream);
}

// Saving stands in for a deep comparison: two images count as equal when their bytes match. The
// bytes depend on the encoding method too, so images that are compared need the same one.
Bytes SavedBytes(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

// Written 0xRRGGBB, for a 3 x 2 bitmap. Red comes twice, so there are five different colours, few
// enough for a GIF colour table to hold exactly.
const std::vector<uint32_t> SixColors = {0xFF0000, 0x00FF00, 0x0000FF,
                                         0xFFFFFF, 0x000000, 0xFF0000};

// The clipboard is the process's: each test starts with it empty and closed.
class ClipboardExchange : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override {
        // Both switches act on the whole process. They go back to normal first, so that neither
        // the clean-up below nor the next test meets a forced failure.
        SetClipboardRefusesData(false);
        SetGlobalAllocFailsAfter(-1);
        // Clear() asserts that it can open the clipboard, so one that a test left open is closed
        // beforehand.
        CloseClipboard();
        Clear();
        EXPECT_EQ(GlobalBlocksInUse(), FBlocksBefore);
    }
    void Clear() {
        // Emptying needs the clipboard open. A failed assertion leaves only this helper, not the
        // method that called it.
        ASSERT_TRUE(OpenClipboard());
        EmptyClipboard();
        CloseClipboard();
        FBlocksBefore = GlobalBlocksInUse();
    }
    int FBlocksBefore = 0;
};

struct ProgressLog {
    std::vector<std::string> Lines;
    // The handler captures this and writes into this very object, so the log has to stay alive and
    // in place for as long as an image may call the handler.
    TProgressEvent Handler() {
        return [this](TObject*, TProgressStage Stage, uint8_t Percent, bool Redraw, const TRect&,
                      const std::string& Msg) {
            // Indexed by the stage's numeric value, so the order here must follow the enumeration.
            // A running event at 50 percent without redraw gives "run 50 Copying...".
            const char* Names[] = {"start", "run", "end"};
            Lines.push_back(std::string(Names[int(Stage)]) + " " + std::to_string(Percent) +
                            (Redraw ? " redraw " : " ") + Msg);
        };
    }
};

} // namespace

TEST(ImageAssign, CopiesFramesExtensionsAndHeaderAndKeepsItsOwnSpeedDepthAndEncoding) {
    TGIFImage Source;
    LoadBytes(Source, AnimationBytes());
    // From here to the encoding method, the source gets settings of two kinds: those the copy
    // should take over and, from the playback speed on, those it should not.
    Source.PaintOptions = TPaintOptions{poRepeat, poTiled};
    Source.StillFrameIndex = 1;
    Source.ClearColor = clWhite;
    Source.DitherKind = dkBurkes;
    Source.ReductionMethod = rdQuantize;
    Source.PainterPriority = tpHigher;
    Source.PlaybackSpeed = 50;
    Source.ReductionDepth = 4;
    Source.EncodingMethod = emRunLength;
    int Starts = 0;
    Source.OnAnimationStart = [&](TObject*) { ++Starts; };
    ProgressLog Progress;
    Source.OnProgress = Progress.Handler();

    TGIFImage Target;
    Target.PlaybackSpeed = 200;
    bool OwnHandlerCalled = false;
    // Assign must not call the target's own handlers. They are set only so that a call would show,
    // and the checks below expect both to be gone afterwards.
    Target.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                            const std::string&) { OwnHandlerCalled = true; };
    Target.OnIssue = [&](TObject*, TIssueLevel, const std::string&) { OwnHandlerCalled = true; };
    Target.Assign(&Source);

    EXPECT_FALSE(OwnHandlerCalled);
    EXPECT_FALSE(Target.OnProgress);
    EXPECT_FALSE(Target.OnIssue);
    // Progress goes to the source's handler, one running step per frame copied: with two frames
    // that is 50, then 100.
    EXPECT_EQ(Progress.Lines,
              (std::vector<std::string>{"start 0 Copying...", "run 50 Copying...",
                                        "run 100 Copying...", "end 100 Copying..."}));
    EXPECT_EQ(Target.PaintOptions, Source.PaintOptions);
    EXPECT_EQ(Target.StillFrameIndex, 1);
    EXPECT_EQ(Target.ClearColor, clWhite);
    EXPECT_EQ(Target.DitherKind, dkBurkes);
    EXPECT_EQ(Target.ReductionMethod, rdQuantize);
    EXPECT_EQ(Target.PainterPriority, tpHigher);
    // The handler has to be there before it can be called. The copy still refers to the local
    // Starts, so calling it through the target raises the same counter.
    ASSERT_TRUE(Target.OnAnimationStart);
    Target.OnAnimationStart(nullptr);
    EXPECT_EQ(Starts, 1);
    // 200 is the target's own value, not the source's 50. Depth and encoding were never set on the
    // target, so they are still at their defaults.
    EXPECT_EQ(Target.PlaybackSpeed, 200);
    EXPECT_EQ(Target.ReductionDepth, DefaultReductionBits);
    EXPECT_EQ(Target.EncodingMethod, DefaultEncodingMethod);

    ASSERT_EQ(Target.FrameCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TGIFSubImage* Copy = Target.FrameAt(i);
        EXPECT_NE(Copy, Source.FrameAt(i));
        // A copied frame or extension must point back to its new owner. A pointer kept from the
        // source would dangle once the source is reset below.
        EXPECT_EQ(Copy->OwnerImage, &Target);
        ASSERT_EQ(Copy->ExtensionList->ItemCount(), Source.FrameAt(i)->ExtensionList->ItemCount());
        for (int E = 0; E < Copy->ExtensionList->ItemCount(); ++E) {
            EXPECT_NE(Copy->ExtensionList->ExtensionAt(E),
                      Source.FrameAt(i)->ExtensionList->ExtensionAt(E));
            EXPECT_EQ(Copy->ExtensionList->ExtensionAt(E)->OwnerFrame, Copy);
        }
    }
    // Written the same way, the copy is the source byte for byte: header, tables, extensions.
    Source.EncodingMethod = Target.EncodingMethod;
    EXPECT_EQ(SavedBytes(Target), SavedBytes(Source));
    // The copy stands alone.
    Source.Reset();
    EXPECT_EQ(Target.FrameCount(), 2);
    EXPECT_EQ(Target.GetWidth(), 4);
}

TEST(ImageAssign, ItselfChangesNothingAndNilEmpties) {
    TGIFImage Image;
    LoadBytes(Image, AnimationBytes());
    const Bytes Before = SavedBytes(Image);
    // The bytes were taken beforehand because an assignment that cleared the target before copying
    // would destroy its own source here.
    Image.Assign(&Image);
    EXPECT_EQ(SavedBytes(Image), Before);
    Image.Assign(nullptr);
    EXPECT_TRUE(Image.GetEmpty());
    EXPECT_EQ(Image.GetWidth(), 0);
}

TEST(ImageAssign, ABitmapBecomesOneFrameOfItsSizeShowingItsPixels) {
    struct Row {
        const char* Name;
        TPixelFormat Format;
    } Rows[] = {{"true colour, reduced", pf24bit}, {"indexed, taken as it is", pf8bit}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        auto Bitmap = TrueColorBitmap(3, 2, SixColors);
        Bitmap->SetPixelFormat(R.Format);
        TGIFImage Image;
        // Two 4 x 3 frames are loaded first, so that one 3 x 2 frame afterwards proves the old
        // frames and screen size were replaced, not added to.
        LoadBytes(Image, AnimationBytes());
        Image.Assign(Bitmap.get());
        ASSERT_EQ(Image.FrameCount(), 1);
        EXPECT_EQ(Image.GetWidth(), 3);
        EXPECT_EQ(Image.GetHeight(), 2);
        TBitmap Shown;
        Shown.Assign(&Image); // through the image's AssignTo
        ASSERT_EQ(Shown.Width(), 3);
        EXPECT_EQ(BitmapColors(Shown), SixColors);
    }
}

TEST(ImageAssign, AnEmptyPictureGivesOneEmptyFrame) {
    TBitmap Empty;
    TGIFImage Image;
    Image.Assign(&Empty);
    // Unlike assigning nullptr, which leaves no content at all, an empty picture still yields a
    // frame.
    ASSERT_EQ(Image.FrameCount(), 1);
    EXPECT_TRUE(Image.FrameAt(0)->IsEmpty());
}

TEST(ImageAssignTo, ABitmapTakesTheDisplayBitmapOrIsEmptiedByAnEmptyImage) {
    TGIFImage Image;
    LoadBytes(Image, AnimationBytes());
    TBitmap Bitmap;
    Bitmap.Assign(&Image);
    ASSERT_EQ(Bitmap.Width(), 4);
    ASSERT_EQ(Bitmap.Height(), 3);
    // Frame 0 as shown: the first row is black, red, green, blue.
    EXPECT_EQ(ColorAt(Bitmap, 0, 0), 0x000000u);
    // The first row of frame 0 holds the indices 0, 1, 2, 3, so column 1 shows entry 1 of the
    // global table, red, and column 3 shows entry 3, blue.
    EXPECT_EQ(ColorAt(Bitmap, 1, 0), 0xFF0000u);
    EXPECT_EQ(ColorAt(Bitmap, 3, 0), 0x0000FFu);
    EXPECT_NE(&Bitmap, Image.ObtainDisplayBitmap());

    TGIFImage Empty;
    // The bitmap still holds the 4 x 3 picture from above, so this shows that an old picture is
    // dropped.
    Bitmap.Assign(&Empty);
    EXPECT_TRUE(Bitmap.Empty());
}

TEST_F(ClipboardExchange, AGIFRoundTripsInProcessInBothForms) {
    TGIFImage Source;
    LoadBytes(Source, AnimationBytes());
    CopyToClipboard(&Source);
    EXPECT_TRUE(IsClipboardFormatAvailable(GIFClipboardFormat));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));

    // Stays open to the end of the test, since reading clipboard data requires it. Handles
    // obtained this way belong to the clipboard, which is why Gif is unlocked below but not freed.
    TClipboardOpen Open;
    // The GIF form is exactly the bytes the image writes.
    HGLOBAL Gif = GetClipboardData(GIFClipboardFormat);
    ASSERT_NE(Gif, nullptr);
    const Bytes Saved = SavedBytes(Source);
    // Checked before the contents, because the comparison reads Saved.size() bytes from the block.
    ASSERT_EQ(GlobalSize(Gif), Saved.size());
    const auto* Held = static_cast<const uint8_t*>(GlobalLock(Gif));
    EXPECT_TRUE(std::equal(Saved.begin(), Saved.end(), Held));
    GlobalUnlock(Gif);

    TGIFImage Pasted;
    // With a null handle the image fetches the block from the clipboard itself.
    Pasted.LoadFromClipboardFormat(GIFClipboardFormat, nullptr, nullptr);
    EXPECT_EQ(SavedBytes(Pasted), Saved);

    // The bitmap form is the picture as shown: frame 0.
    TGIFImage FromBitmap;
    FromBitmap.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr);
    ASSERT_EQ(FromBitmap.FrameCount(), 1);
    TBitmap Expected, Got;
    Expected.Assign(&Source);
    Got.Assign(&FromBitmap);
    // Only the colours can be compared: the source has two frames and the pasted image one, so
    // their saved bytes differ.
    EXPECT_EQ(BitmapColors(Got), BitmapColors(Expected));
}

TEST_F(ClipboardExchange, AnEmptyImagePutsNothingOnTheClipboardAndLeavesTheOutValues) {
    TGIFImage Empty;
    TClipboardOpen Open;
    // 77 is an arbitrary marker: finding it unchanged shows that the call did not write to it.
    uint16_t Format = 77;
    HGLOBAL Data = nullptr;
    HPALETTE Palette;
    Empty.SaveToClipboardFormat(Format, Data, Palette);
    EXPECT_EQ(Format, 77);
    EXPECT_EQ(Data, nullptr);
    EXPECT_FALSE(IsClipboardFormatAvailable(GIFClipboardFormat));
}

TEST_F(ClipboardExchange, AGIFBlockLargerThanTheGIFLoads) {
    Bytes Data = AnimationBytes();
    const size_t Size = Data.size();
    // Adds 100 filler bytes after the trailer. A memory block may be larger than the data put in
    // it, so loading has to end at the trailer and not at the block's end.
    Data.resize(Size + 100, 0xAB);
    HGLOBAL Block = GlobalAllocCopy(Data.data(), Data.size());
    TGIFImage Image;
    Image.LoadFromClipboardFormat(GIFClipboardFormat, Block, nullptr);
    // The block was passed in by the test, which still owns it after the load and frees it.
    GlobalFree(Block);
    EXPECT_EQ(Image.FrameCount(), 2);
}

// Every failure of assignment and clipboard exchange, with what it leaves behind.
TEST_F(ClipboardExchange, FailuresRaiseTheirErrorsAndLeaveTheirState) {
    // One failure per row: Act provokes it on a freshly loaded two-frame image, Error is the
    // message expected, and Check, which may be null, looks at what is left.
    struct Row {
        const char* Name;
        std::function<void(TGIFImage& Image)> Act;
        const char* Error; // the message raised, nullptr for none
        std::function<void(TGIFImage& Image)> Check;
    };
    const Bytes Valid = AnimationBytes();
    TStringList Text;
    const Row Rows[] = {
        {"assigned to something not a bitmap", [&](TGIFImage& Image) { Text.Assign(&Image); },
         "Cannot assign a TGIFImage to a TStringList",
         [](TGIFImage& Image) { EXPECT_EQ(Image.FrameCount(), 2); }},
        {"assigned from something neither the frame nor the source can handle",
         [&](TGIFImage& Image) { Image.Assign(&Text); },
         "Cannot assign a TStringList to a TGIFImage",
         [](TGIFImage& Image) { EXPECT_TRUE(Image.GetEmpty()); }},
        {"assigned from a GIF image whose copy fails part-way",
         [&](TGIFImage& Image) {
             TGIFImage Source;
             LoadBytes(Source, Valid);
             Source.OnProgress = [](TObject*, TProgressStage Stage, uint8_t Percent, bool,
                                    const TRect&, const std::string&) {
                 // The source has two frames, so the first running event comes at 50, after one
                 // frame was copied. Throwing there stops the copy with the second frame still
                 // missing.
                 if (Stage == TProgressStage::psRunning)
                     throw EAbort("stopped at " + std::to_string(Percent));
                 // The closing event arrives even when the copy is broken off, then with 0 percent
                 // instead of 100.
                 if (Stage == TProgressStage::psEnding) {
                     EXPECT_EQ(Percent, 0);
                 }
             };
             Image.Assign(&Source);
         },
         "stopped at 50",
         [](TGIFImage& Image) {
             // The image's two old frames are gone, and the one frame copied before the exception
             // stays.
             EXPECT_EQ(Image.FrameCount(), 1);
             EXPECT_FALSE(Image.OnProgress);
             EXPECT_FALSE(Image.OnIssue);
         }},
        {"a clipboard format the image does not take",
         [](TGIFImage& Image) {
             HGLOBAL Block = GlobalAllocCopy("text", 4);
             try {
                 Image.LoadFromClipboardFormat(1, Block, nullptr);
             } catch (...) {
                 // The block remains the caller's when the load throws, so it is freed on this
                 // path too before the error travels on to the loop.
                 GlobalFree(Block);
                 throw;
             }
             GlobalFree(Block);
         },
         gifmsg::ClipboardFormatUnsupported,
         [](TGIFImage& Image) { EXPECT_EQ(Image.FrameCount(), 2); }},
        {"no GIF on the clipboard",
         [](TGIFImage& Image) {
             // The clipboard is open but empty, since it is cleared after each row. The null
             // handle makes the image look there, and finding nothing gives the same error as a
             // format it does not take.
             TClipboardOpen Open;
             Image.LoadFromClipboardFormat(GIFClipboardFormat, nullptr, nullptr);
         },
         gifmsg::ClipboardFormatUnsupported, nullptr},
        {"no bitmap on the clipboard",
         [](TGIFImage& Image) {
             TClipboardOpen Open;
             Image.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr);
         },
         gifmsg::ClipboardFormatUnsupported, nullptr},
        {"GIF bytes that do not load",
         [](TGIFImage& Image) {
             HGLOBAL Block = GlobalAllocCopy("NOT A GIF, NOT AT ALL", 21);
             // The destructor runs while the exception leaves this function, so it sees the block
             // just as the failed load left it and frees it without a catch.
             struct TFree {
                 HGLOBAL B;
                 ~TFree() {
                     // Unlocked before the error came out: no lock is left to undo.
                     EXPECT_FALSE(GlobalUnlock(B));
                     GlobalFree(B);
                 }
             } Free{Block};
             Image.LoadFromClipboardFormat(GIFClipboardFormat, Block, nullptr);
         },
         gifmsg::InvalidSignature, nullptr},
        {"no memory for the GIF copy",
         [](TGIFImage& Image) {
             SetGlobalAllocFailsAfter(1); // the bitmap form's block only
             CopyToClipboard(&Image);
         },
         nullptr,
         [](TGIFImage&) {
             // Running out of memory for the GIF form raises nothing, and the bitmap form, whose
             // block was allocated first, remains available.
             EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
             EXPECT_FALSE(IsClipboardFormatAvailable(GIFClipboardFormat));
         }},
        {"the clipboard refuses the GIF block",
         [](TGIFImage& Image) {
             // A refused block is reported as an error, unlike the failed allocation in the row
             // above.
             SetClipboardRefusesData(true);
             CopyToClipboard(&Image);
         },
         gifmsg::ClipboardStoreFailed,
         [](TGIFImage&) {
             EXPECT_FALSE(IsClipboardFormatAvailable(CF_BITMAP));
             EXPECT_FALSE(IsClipboardFormatAvailable(GIFClipboardFormat));
         }},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TGIFImage Image;
        LoadBytes(Image, Valid);
        std::string Raised;
        bool ConvertError = false;
        try {
            R.Act(Image);
        } catch (const EConvertError& E) {
            Raised = E.what();
            ConvertError = true;
        } catch (const std::exception& E) {
            Raised = E.what();
        }
        // Reset before the checks, so that these and the clearing below run under normal
        // conditions even if Act threw.
        SetClipboardRefusesData(false);
        SetGlobalAllocFailsAfter(-1);
        EXPECT_EQ(Raised, R.Error ? R.Error : "");
        // The two "Cannot assign" rows must raise EConvertError, and the other rows must not.
        // Testing R.Error first keeps a null message from being turned into a string.
        EXPECT_EQ(ConvertError, R.Error && std::string(R.Error).starts_with("Cannot assign"));
        // Has to run before the clipboard is cleared, because some checks ask which formats it
        // holds.
        if (R.Check) R.Check(Image);
        // Every block made on the way was freed or is the clipboard's.
        Clear();
        EXPECT_EQ(GlobalBlocksInUse(), FBlocksBefore);
    }
}
