// Rendering a frame into its bitmap and transparency mask: the mask layout, when a mask exists,
// progress and aborts, the caches and copying a frame into a bitmap.
#include "tests/support/FrameFixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One recorded call of OnProgress. The rectangle and the message are missing because
// RecordProgress checks them on the spot. The defaulted comparison lets whole lists of calls be
// compared.
struct ProgressCall {
    TObject* Sender;
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};

// googletest builds a new fixture for each test, so Image and Calls start empty. Tests that loop
// over cases use an image of their own per case, so that caches and frames do not carry over.
struct RenderTest : ::testing::Test {
    TGIFImage Image;
    std::vector<ProgressCall> Calls;

    // Has to be called before the rendering it is to observe. The handler holds this and appends
    // to Calls.
    void RecordProgress() {
        Image.OnProgress = [this](TObject* Sender, TProgressStage Stage, uint8_t Percent,
                                  bool Redraw, const TRect& R, const std::string& Msg) {
            EXPECT_EQ(R, Rect(0, 0, 0, 0));
            EXPECT_EQ(Msg, gifmsg::Rendering);
            Calls.push_back({Sender, Stage, Percent, Redraw});
        };
    }
    // Each rendering reports psStarting once, so counting the starts counts renderings, finished
    // or aborted.
    int Renderings() const {
        return int(std::count_if(Calls.begin(), Calls.end(), [](const ProgressCall& C) {
            return C.Stage == TProgressStage::psStarting;
        }));
    }
};

// The bits come row after row from the top, each row padded to a multiple of 16 bits.
std::vector<uint8_t> MaskRows(const TMonoBitmap& Mask) {
    return Mask.Bits();
}

// Builds a row whose last pixel alone is set: ZerosThen(16, 3) is 17 pixels, the last of value 3.
// The round brackets matter, as braces would make a list of two values.
Bytes ZerosThen(size_t Zeros, uint8_t Last) {
    Bytes B(Zeros, 0);
    B.push_back(Last);
    return B;
}

TEST_F(RenderTest, MaskBitsMarkTransparentPixelsMostSignificantBitFirst) {
    struct Row {
        const char* Name;
        int Width, Height;
        Bytes Pixels;
        std::vector<uint8_t> Expected;
    };
    // A row takes two bytes for each 16 pixels begun, so 1, 8 and 9 wide give two bytes and 17
    // wide gives four. In the 9 wide case column 8 opens the second byte, hence 0x80 there.
    const Row Rows[] = {
        {"1x1, the pixel transparent", 1, 1, {3}, {0x80, 0x00}},
        {"9 wide, the last transparent", 9, 1, {0, 0, 0, 0, 0, 0, 0, 0, 3}, {0x00, 0x80}},
        {"8 wide, alternate", 8, 1, {3, 0, 3, 0, 3, 0, 3, 0}, {0xAA, 0x00}},
        {"17 wide, two words", 17, 1, ZerosThen(16, 3), {0, 0, 0x80, 0}},
        {"rows top to bottom", 2, 3, {0, 0, 3, 0, 0, 3}, {0x00, 0, 0x80, 0, 0x40, 0}},
    };
    for (const Row& R : Rows) {
        TGIFImage Fresh;
        TGIFSubImage* Frame = AddTestFrame(Fresh, 0, 0, R.Width, R.Height, R.Pixels,
                                           {0x000000, 0x111111, 0x222222, 0x333333}, 3);
        ASSERT_TRUE(Frame->MaskAvailable()) << R.Name;
        EXPECT_EQ(Frame->MaskBitmap->Width(), R.Width);
        EXPECT_EQ(Frame->MaskBitmap->Height(), R.Height);
        EXPECT_EQ(MaskRows(*Frame->MaskBitmap), R.Expected) << R.Name;
    }
}

TEST_F(RenderTest, MaskBitsAgreeWithEveryPixel) {
    // Every width from 1 to 40 puts the transparent pixels at every place in a mask byte.
    std::mt19937 Random(7);
    for (int Width = 1; Width <= 40; ++Width) {
        // The two ends of the byte range and a value with only the top bit set, so that a
        // comparison done on signed or packed bytes would show.
        for (uint8_t Index : {uint8_t(0), uint8_t(0x80), uint8_t(0xFF)}) {
            Bytes Pixels(size_t(Width) * 3);
            for (uint8_t& P : Pixels)
                P = Random() % 3 == 0 ? Index : uint8_t(Random());
            Pixels[0] = Index; // at least one transparent pixel
            TGIFImage Fresh;
            // The table has a single entry, so 0x80 and 0xFF lie outside it. The mask goes by
            // pixel values and must not depend on the table.
            TGIFSubImage* Frame = AddTestFrame(Fresh, 0, 0, Width, 3, Pixels, {0}, Index);
            ASSERT_TRUE(Frame->MaskAvailable());
            for (int Y = 0; Y < 3; ++Y)
                for (int X = 0; X < Width; ++X)
                    ASSERT_EQ(Frame->MaskBitmap->Pixel(X, Y),
                              Pixels[size_t(Y * Width + X)] == Index)
                        << Width << " wide, index " << int(Index) << " at " << X << "," << Y;
            // Byte X >> 3 holds column X, and 0x80 >> (X & 7) is its bit. At 9 wide this checks
            // columns 9 to 15; at 16 or 32 there is no padding and the loop does nothing.
            for (int Y = 0; Y < 3; ++Y) // the bits after the last pixel stay 0
                for (int X = Width; X < Frame->MaskBitmap->RowBytes() * 8; ++X)
                    ASSERT_FALSE(Frame->MaskBitmap->ScanLine(Y)[X >> 3] & (0x80 >> (X & 7)));
        }
    }
}

// Three outcomes: a mask, a rendering that finds no transparent pixel, and a frame without a
// transparent index, for which no rendering is started at all.
TEST_F(RenderTest, OnlyAFrameWithPixelsOfItsTransparentIndexGetsAMask) {
    struct Row {
        const char* Name;
        int Transparent;
        Bytes Pixels;
        bool Masked;
    };
    const Row Rows[] = {
        {"transparent index used", 1, {0, 1, 0, 0}, true},
        {"transparent index unused", 2, {0, 1, 0, 0}, false},
        {"no transparency", -1, {0, 1, 0, 1}, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Fresh;
        // Calls belongs to the fixture and is shared by the cases, so the starts of the last case
        // must go before Renderings counts again.
        Calls.clear();
        Fresh.OnProgress = [this](TObject* S, TProgressStage St, uint8_t P, bool D, const TRect&,
                                  const std::string&) {
            Calls.push_back({S, St, P, D});
        };
        TGIFSubImage* Frame =
            AddTestFrame(Fresh, 0, 0, 2, 2, R.Pixels, {0, 0xFFFFFF, 0xFF}, R.Transparent);
        EXPECT_EQ(Frame->MaskAvailable(), R.Masked) << R.Name;
        EXPECT_EQ(Frame->MaskAvailable(), R.Masked) << R.Name;
        // MaskStale means that the mask has not been looked for yet. A frame without transparency
        // answers without rendering, so the flag stays set.
        EXPECT_EQ(Frame->MaskStale, R.Transparent < 0) << R.Name; // only rendering clears it
        // Asking twice renders at most once: a missing mask is not looked for again.
        EXPECT_EQ(Renderings(), R.Transparent >= 0 ? 1 : 0) << R.Name;
    }
}

// The table has three different colours and the second row mirrors the first, so swapped channels
// or swapped rows would show in the colours.
TEST_F(RenderTest, TheBitmapHoldsTheIndicesWithTheFramesColours) {
    TGIFSubImage* Frame =
        AddTestFrame(Image, 0, 0, 3, 2, {0, 1, 2, 2, 1, 0}, {0xFF0000, 0x00FF00, 0x0000FF});
    TBitmap* B = Frame->RenderBitmap();
    ASSERT_NE(B, nullptr);
    // The same pointer comes back, so callers get the frame's own bitmap and not a new one per
    // call.
    EXPECT_EQ(B, Frame->RenderBitmap()); // cached
    EXPECT_EQ(B->PixelFormat(), pf8bit);
    EXPECT_EQ(B->Width(), 3);
    EXPECT_EQ(B->Height(), 2);
    EXPECT_EQ(B->ScanLine(1)[0], 2);
    EXPECT_EQ(BitmapColors(*B),
              (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF, 0x00FF00, 0xFF0000}));
    EXPECT_EQ(Frame->FramePalette(), B->GetPalette());
}

TEST_F(RenderTest, ProgressIsReportedEvery32Rows) {
    RecordProgress();
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 1, 70, Bytes(70, 0), {0});
    ASSERT_NE(Frame->RenderBitmap(), nullptr);
    // The sender is the frame, not the image whose handler is called. Percentages are rounded, not
    // cut off: 45.7 becomes 46.
    const std::vector<ProgressCall> Expected = {
        {Frame, TProgressStage::psStarting, 0, false},
        {Frame, TProgressStage::psRunning, 0, false},
        {Frame, TProgressStage::psRunning, 46, false}, // 32 * 100 / 70 = 45.7
        {Frame, TProgressStage::psRunning, 91, false}, // 64 * 100 / 70 = 91.4
        {Frame, TProgressStage::psEnding, 100, false}};
    EXPECT_EQ(Calls, Expected);
}

TEST_F(RenderTest, AModifiedPaletteAsksForARedrawAndAnnouncesTheChange) {
    RecordProgress();
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 1, 1, {0}, {0});
    // Set before OnChange is installed, so Changes counts only what the rendering announces.
    Image.SetPaletteModified(true);
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    Frame->RenderBitmap();
    ASSERT_FALSE(Calls.empty());
    // The redraw flag arrives with the closing report. In the test before this one, with the
    // palette unmodified, it stays false.
    EXPECT_EQ(Calls.back(), (ProgressCall{Frame, TProgressStage::psEnding, 100, true}));
    EXPECT_EQ(Changes, 1);
}

// The frame is made directly, without AddTestFrame, so it has no size and no pixels. RenderBitmap
// returns null before the first report, so a handler sees no start without an end.
TEST_F(RenderTest, AnEmptyFrameRendersNothingAndReportsNothing) {
    RecordProgress();
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    EXPECT_EQ(Frame->RenderBitmap(), nullptr);
    EXPECT_TRUE(Calls.empty());
}

// EAbort is the one exception that RenderBitmap keeps to itself. It returns null, stores no bitmap
// and leaves the mask due, so a later call starts afresh.
TEST_F(RenderTest, AnAbortFromAProgressHandlerIsSilentAndTheMaskStillComes) {
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 2, 1, {1, 0}, {0, 0xFFFFFF}, 1);
    bool Abort = true;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string&) {
        Calls.push_back({nullptr, Stage, Percent, false});
        if (Abort && Stage == TProgressStage::psRunning) throw EAbort("stop");
    };
    EXPECT_EQ(Frame->RenderBitmap(), nullptr);
    EXPECT_FALSE(Frame->HasRenderedBitmap());
    // The closing report comes even after an abort, so a handler can always tidy up; 0 in place of
    // 100 tells it that the rendering did not finish.
    EXPECT_EQ(Calls.back().Stage, TProgressStage::psEnding);
    EXPECT_EQ(Calls.back().Percent, 0);

    Abort = false;
    EXPECT_NE(Frame->RenderBitmap(), nullptr); // the next call tries again
    EXPECT_TRUE(Frame->MaskAvailable());
    EXPECT_EQ(MaskRows(*Frame->MaskBitmap), (std::vector<uint8_t>{0x80, 0}));
}

// The counterpart of the abort: another exception type passes through RenderBitmap to the caller,
// and the unfinished bitmap is not kept.
TEST_F(RenderTest, OtherFailuresFromAProgressHandlerReachTheCaller) {
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 1, 1, {0}, {0});
    Image.OnProgress = [](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                          const std::string&) {
        if (Stage == TProgressStage::psRunning) throw EConvertError("handler failed");
    };
    EXPECT_THROW(Frame->RenderBitmap(), EConvertError);
    EXPECT_FALSE(Frame->HasRenderedBitmap());
}

// The limit is on pixels: 1000 x 500 = 500,000 still starts as pfDevice, while 1001 x 500 =
// 500,500 starts as pf1bit.
TEST_F(RenderTest, LargeFramesStartMonochrome) {
    struct Row {
        int Width, Height;
        TPixelFormat Start;
    };
    for (const Row& R : {Row{1000, 500, pfDevice}, Row{1001, 500, pf1bit}}) {
        TGIFImage Fresh;
        TGIFSubImage* Frame = AddTestFrame(Fresh, 0, 0, R.Width, R.Height,
                                           Bytes(size_t(R.Width) * R.Height, 1), {0, 0xFFFFFF});
        // The target is asked for on its own, because a finished bitmap is pf8bit in both cases
        // and no longer shows how it started.
        EXPECT_EQ(Frame->CreateRenderTarget()->PixelFormat(), R.Start) << R.Width;
        TBitmap* B = Frame->RenderBitmap();
        ASSERT_NE(B, nullptr);
        EXPECT_EQ(B->PixelFormat(), pf8bit); // the rows replace the start
        // The last pixel of the last row shows that the rendering got to the end of the larger
        // format.
        EXPECT_EQ(ColorAt(*B, R.Width - 1, R.Height - 1), 0xFFFFFFu);
    }
}

// The bitmap depends on pixels and palette, the mask on pixels alone. The steps build on each
// other: each change below starts from the caches the one before it left.
TEST_F(RenderTest, CachesFollowPixelsAndPalette) {
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 2, 1, {0, 1}, {0x000000, 0xFFFFFF}, 1);
    ASSERT_TRUE(Frame->MaskAvailable());

    // A new palette drops the bitmap only; the next rendering keeps the mask.
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    // The change reaches the frame through its colour table: the rendered bitmap goes, the image
    // is marked as modified and OnChange is called once.
    Frame->ColorTable->AppendColor(clWhite);
    EXPECT_FALSE(Frame->HasRenderedBitmap());
    EXPECT_TRUE(Image.PaletteModified());
    EXPECT_EQ(Changes, 1);
    EXPECT_NE(Frame->MaskBitmap, nullptr);
    EXPECT_FALSE(Frame->MaskStale);

    // A new size drops both, and the mask is due again.
    Frame->RenderBitmap();
    // The frame was rendered again just before, so there is a bitmap to lose.
    Frame->SetWidth(3);
    EXPECT_FALSE(Frame->HasRenderedBitmap());
    EXPECT_EQ(Frame->MaskBitmap, nullptr);
    EXPECT_TRUE(Frame->MaskStale);
    // The transparent index is 1 and the pixels are now 0, so this call renders, finds nothing to
    // mask and remembers that.
    EXPECT_FALSE(Frame->MaskAvailable()); // the new pixels are all 0
    // PixelAt hands out a reference, so the frame cannot notice the write. DiscardMask has to
    // follow, or the earlier answer that there is no mask would stand.
    Frame->PixelAt(2, 0) = 1;
    Frame->DiscardMask();
    EXPECT_TRUE(Frame->MaskAvailable());

    Frame->Reset();
    EXPECT_FALSE(Frame->HasRenderedBitmap());
    EXPECT_EQ(Frame->MaskBitmap, nullptr);
}

TEST_F(RenderTest, AFrameCopiesIntoABitmapOnly) {
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 2, 1, {1, 0}, {0x102030, 0x405060});
    TBitmap B;
    // The bitmap takes pixels and palette from the frame, rendering it on the way as nothing is
    // cached yet. For a target that is no bitmap the same call raises EConvertError.
    B.Assign(Frame);
    EXPECT_EQ(B.PixelFormat(), pf8bit);
    EXPECT_EQ(BitmapColors(B), (std::vector<uint32_t>{0x405060, 0x102030}));
    TStringList Lines;
    EXPECT_THROW(Lines.Assign(Frame), EConvertError);
}

TEST_F(RenderTest, RenderOnLoadRendersEveryFrameAsItArrives) {
    // One frame of two pixels. The 0x80 flag announces a global colour table, and its low bits of
    // 0 a table of two colours, which must match the list that follows.
    Bytes Data = GIFBuilder()
                     .Header("GIF89a", 2, 1, 0x80)
                     .Colors({0x000000, 0xFFFFFF})
                     .Descriptor(0, 0, 2, 1)
                     .Pixels(2, {1, 0})
                     .Trailer()
                     .Data();
    for (bool Setting : {false, true}) {
        RenderOnLoad = Setting;
        // A new stream for each pass, as the first load leaves the old one read to its end. The
        // second load also replaces the first one's frame, so FrameAt(0) is the frame just read.
        TMemoryStream S(Data);
        Image.LoadFromStream(S);
        EXPECT_EQ(Image.FrameAt(0)->HasRenderedBitmap(), Setting);
    }
    // The setting is not part of the fixture and outlives the test; left on, it would have later
    // loads render their frames.
    RenderOnLoad = false;
}

} // namespace
