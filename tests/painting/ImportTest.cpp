// Frames taken in from other pictures: frames, indexed and true-colour bitmaps, icons, with their
// transparency, the progress they report and the colour table's limit.
#include "gif/GIFImage.h"
#include "platform/Icons.h"
#include "tests/support/ShortTableBMPs.h"
#include "tests/support/TestBitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds small source pictures in code, brings them into a GIF frame and checks the pixel indices,
// colour table, control extension and progress that result. Most tests make a Scene, an image that
// already holds one new frame, call Assign on that frame and read the outcome back through Pixels
// and TableColor. Reduction is off in a Scene, so a test that wants quantizing sets the method
// before Assign. The tests on indices beyond a short table also save the image, and the pasted
// bitmaps are loaded again from what was saved.
struct Scene {
    TGIFImage Image;
    TGIFSubImage* Frame;

    Scene() {
        Image.ReductionMethod = rdNone; // true-colour pixels keep their exact colours
        Frame = new TGIFSubImage(&Image);
        Image.AddFrame(Frame);
    }
};

// Swaps the byte order: a TColor keeps red in its lowest byte, while the tests write colours as
// 0xRRGGBB. RGB(0x12, 0x34, 0x56) is stored as 0x563412 and comes back as 0x123456.
uint32_t TableColor(TGIFSubImage& Frame, int Index) {
    const TColor C = Frame.ColorTable->ColorAt(Index);
    return uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
}

// Copies Width x Height indices, rows from the top, so pixel (X, Y) is element Y * Width + X. The
// ints compare directly with a table index.
std::vector<int> Pixels(TGIFSubImage& Frame) {
    return std::vector<int>(Frame.PixelData.get(),
                            Frame.PixelData.get() + size_t(Frame.Width()) * Frame.Height());
}

TEST(Import, AFrameItselfChangesNothingAndNilEmptiesIt) {
    Scene S;
    auto Bitmap = TrueColorBitmap(2, 1, [](int X, int) { return X ? 0xFF0000u : 0x0000FFu; });
    S.Frame->Assign(Bitmap.get());
    // Assigning a frame to itself must not clear the target before the source is read, or the
    // pixels checked next would be gone.
    S.Frame->Assign(S.Frame);
    EXPECT_EQ(Pixels(*S.Frame), (std::vector<int>{0, 1}));
    EXPECT_EQ(TableColor(*S.Frame, 1), 0xFF0000u);
    S.Frame->Assign(nullptr);
    EXPECT_TRUE(S.Frame->IsEmpty());
}

// Row bytes 0b10110010 0b11111111: the row is 10 pixels, the last six bits are not pixels.
TEST(Import, OneBitRowsGiveOneByteAPixelAndIgnoreTheBitsBeyondTheWidth) {
    Scene S;
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(pf1bit);
    Bitmap.SetSize(10, 2);
    Bitmap.SetPalette(MonochromePalette());
    for (int Y = 0; Y < 2; ++Y) {
        Bitmap.ScanLine(Y)[0] = Y == 0 ? 0xB2 : 0x00;
        // In row 1 the second byte 0x40 is 0b01000000: its top two bits are pixels 8 and 9, giving
        // 0 and 1, so the row's one set pixel is the last inside the width.
        Bitmap.ScanLine(Y)[1] = Y == 0 ? 0xFF : 0x40;
    }
    S.Frame->Assign(&Bitmap);
    ASSERT_EQ(S.Frame->Width(), 10);
    EXPECT_EQ(Pixels(*S.Frame),
              (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 0, 1, 1, /**/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(TableColor(*S.Frame, 0), 0x000000u);
    EXPECT_EQ(TableColor(*S.Frame, 1), 0xFFFFFFu);
}

// Colours are listed in the order they first appear, rows from the top, pixels from the left,
// and read red, green, blue; the 257th distinct colour overflows the table.
TEST(Import, TrueColourKeepsUpTo256ColoursInOrderOfFirstAppearance) {
    struct Row {
        int Colors;
        bool Fits;
    };
    for (const Row& R : {Row{1, true}, Row{255, true}, Row{256, true}, Row{257, false}}) {
        SCOPED_TRACE(R.Colors);
        Scene S;
        // 16 columns; colour n is 0x0000nn, the 257th 0x000100.
        auto ColorOf = [](int N) { return uint32_t(N); };
        // Rounds up to whole rows: 255 and 256 colours need 16 rows, 257 need 17.
        const int Width = 16, Height = (R.Colors + Width - 1) / Width;
        auto Bitmap = TrueColorBitmap(Width, Height, [&](int X, int Y) {
            // Once the colours run out the last one repeats to fill the final row: with 257
            // colours all of row 16 is 0x000100, so the bottom-right pixel has the last colour for
            // each count.
            return ColorOf(std::min(Y * Width + X, R.Colors - 1));
        });
        if (!R.Fits) {
            try {
                S.Frame->Assign(Bitmap.get());
                FAIL() << "no error";
            } catch (const GIFException& E) {
                EXPECT_EQ(std::string(E.what()), gifmsg::ColorTableOverflow);
            }
            continue;
        }
        S.Frame->Assign(Bitmap.get());
        ASSERT_EQ(S.Frame->ColorTable->EntryCount, R.Colors);
        for (int N = 0; N < R.Colors; ++N)
            ASSERT_EQ(TableColor(*S.Frame, N), ColorOf(N)) << N;
        EXPECT_EQ(S.Frame->PixelData[size_t(Width * Height - 1)], R.Colors - 1);
    }
}

// The bitmap's transparent colour is the bottom-left pixel's unless one is set.
TEST(Import, ATransparentColourBecomesANewBlackEntryMarkedTransparent) {
    struct Row {
        const char* Name;
        TColor Transparent;
        bool Hidden;
    };
    for (const Row& R : {Row{"used", RGB(0, 255, 0), true}, Row{"unused", RGB(1, 2, 3), false}}) {
        SCOPED_TRACE(R.Name);
        Scene S;
        // Red, green, blue, green.
        auto Bitmap = TrueColorBitmap(4, 1, [](int X, int) {
            return X == 0 ? 0xFF0000u : X == 2 ? 0x0000FFu : 0x00FF00u;
        });
        // Set explicitly, since the default would be the bottom-left pixel, here the red one at X
        // = 0.
        Bitmap->SetTransparentColor(R.Transparent);
        Bitmap->SetTransparent(true);
        S.Frame->Assign(Bitmap.get());
        // RGB(1, 2, 3) occurs in no pixel, so there is nothing to hide: no entry is added and the
        // table stays red, green, blue.
        if (!R.Hidden) {
            EXPECT_EQ(S.Frame->ControlExtension, nullptr);
            EXPECT_EQ(S.Frame->ColorTable->EntryCount, 3);
            continue;
        }
        ASSERT_NE(S.Frame->ControlExtension, nullptr);
        EXPECT_TRUE(S.Frame->ControlExtension->HasTransparency());
        const int T = S.Frame->ControlExtension->TransparentIndex();
        EXPECT_EQ(T, S.Frame->ColorTable->EntryCount - 1) << "the entry added last";
        EXPECT_EQ(TableColor(*S.Frame, T), 0x000000u);
        const std::vector<int> P = Pixels(*S.Frame);
        EXPECT_EQ(P[1], T);
        EXPECT_EQ(P[3], T);
        EXPECT_NE(P[0], T);
        EXPECT_EQ(TableColor(*S.Frame, P[0]), 0xFF0000u);
        EXPECT_EQ(TableColor(*S.Frame, P[2]), 0x0000FFu);
    }
}

// Quantized to a whole table, a transparent picture would use all 256 colours and lose its
// transparency; it gets 255 and the transparent colour the last place.
TEST(Import, ATransparentPictureQuantizedTo256ColoursKeepsItsTransparency) {
    for (TReductionMethod Method : {rdQuantize, rdRefinedQuantize})
        for (TDitherKind Dither : {dkNearest, dkFloydSteinberg}) {
            SCOPED_TRACE(testing::Message() << int(Method) << "/" << int(Dither));
            Scene S;
            S.Image.ReductionMethod = Method;
            // Eight bits ask for 2^8 = 256 colours, the size at which a place has to be kept back
            // for the transparent one.
            S.Image.ReductionDepth = 8;
            S.Image.DitherKind = Dither;
            // 1600 colours; the first four columns are the transparent colour.
            auto Bitmap = TrueColorBitmap(40, 40, [](int X, int Y) {
                // From column 4 on red is at least 4 * 6 = 24, so no visible pixel equals the
                // transparent black.
                return X < 4 ? 0x000000u
                             : uint32_t(X * 6) << 16 | uint32_t(Y * 6) << 8 | (X * Y % 256);
            });
            Bitmap->SetTransparentColor(RGB(0, 0, 0));
            Bitmap->SetTransparent(true);
            S.Frame->Assign(Bitmap.get());
            ASSERT_NE(S.Frame->ControlExtension, nullptr);
            EXPECT_LE(S.Frame->ColorTable->EntryCount, 256);
            const int T = S.Frame->ControlExtension->TransparentIndex();
            const std::vector<int> P = Pixels(*S.Frame);
            // i % 40 is the column. The check runs both ways: the pixels of columns 0 to 3 must
            // have index T and no other pixel may, which also catches dithering or colour matching
            // that lands a dark pixel on the transparent entry.
            for (int i = 0; i < 40 * 40; ++i)
                ASSERT_EQ(P[size_t(i)] == T, i % 40 < 4) << "pixel " << i;
        }
}

// The 256 colours 0, 3, 6 up to 765 are distinct and take every place, and without reduction none
// is given up for transparency. Pixel 0 has the transparent colour, yet the picture comes in
// opaque, with no control extension and no issue reported.
TEST(Import, AFullTableTakesNoTransparencyAndSaysNothing) {
    Scene S;
    auto Bitmap = TrueColorBitmap(16, 16, [](int X, int Y) { return uint32_t(Y * 16 + X) * 3; });
    Bitmap->SetTransparentColor(RGB(0, 0, 0)); // pixel 0
    Bitmap->SetTransparent(true);
    int Warnings = 0;
    S.Image.OnIssue = [&](TObject*, TIssueLevel, const std::string&) { ++Warnings; };
    S.Frame->Assign(Bitmap.get());
    EXPECT_EQ(S.Frame->ColorTable->EntryCount, 256);
    EXPECT_EQ(S.Frame->ControlExtension, nullptr);
    EXPECT_EQ(Warnings, 0);
}

// The frame pasted from F saves, and read back shows what F shows.
void ExpectPastedFrameSavesAsShown(const TShortTableBMP& F) {
    HGLOBAL Block = GlobalAllocCopy(F.File.data(), F.File.size());
    ASSERT_NE(Block, nullptr);
    TGIFImage Pasted;
    Pasted.LoadFromClipboardFormat(CF_BITMAP, Block, nullptr);
    // Freed before the image is saved, so the pasted frame must hold its own copy of the pixels by
    // now.
    GlobalFree(Block);
    ASSERT_EQ(Pasted.FrameCount(), 1);
    TMemoryStream Stream;
    ASSERT_NO_THROW(Pasted.SaveToStream(Stream));

    // Saving leaves the position behind the written data; loading has to start at the first byte.
    Stream.SetPosition(0);
    TGIFImage Saved;
    Saved.LoadFromStream(Stream);
    ASSERT_EQ(Saved.FrameCount(), 1);
    TGIFSubImage& Frame = *Saved.FrameAt(0);
    const std::vector<int> P = Pixels(Frame);
    ASSERT_EQ(P.size(), F.Shown.size());
    for (size_t X = 0; X < P.size(); ++X)
        EXPECT_EQ(TableColor(Frame, P[X]), F.Shown[X]) << X;
}

// A pasted bitmap whose pixels reach beyond its short colour table becomes a frame that saves,
// showing those pixels black, as they showed before.
TEST(Import, APastedBitmapWithIndicesBeyondItsTableSavesAndShowsThemBlack) {
    for (const TShortTableBMP& F : ShortTableBMPs()) {
        SCOPED_TRACE(F.Name);
        ExpectPastedFrameSavesAsShown(F);
    }
}

// The same for a bitmap made in memory, whose rows a program filled with indices beyond the
// palette it gave.
TEST(Import, IndicesBeyondABitmapsPaletteBecomeBlackEntries) {
    // Row is indexed below by Format - pf1bit, which relies on these three formats being
    // consecutive in the enum.
    for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit}) {
        SCOPED_TRACE(BitsPerPixel(Format));
        TBitmap Bitmap;
        Bitmap.SetPixelFormat(Format);
        Bitmap.SetSize(2, 1);
        TLogPalette Log;
        Log.palPalEntry = {{0x10, 0x20, 0x30, 0}};
        Bitmap.SetPalette(CreatePalette(Log));
        // Pixel 0 is index 0, pixel 1 beyond the table.
        const uint8_t Row[3][2] = {{0x40, 0}, {0x09, 0}, {0, 200}};
        // The first pixel is in the high bits: 0x40 gives the 1-bit indices 0 and 1, 0x09 the
        // 4-bit indices 0 and 9, and the bytes 0 and 200 are 8-bit indices as they stand.
        std::memcpy(Bitmap.ScanLine(0), Row[Format - pf1bit], 2);
        Scene S;
        S.Frame->Assign(&Bitmap);
        TMemoryStream Stream;
        EXPECT_NO_THROW(S.Image.SaveToStream(Stream));
        const std::vector<int> P = Pixels(*S.Frame);
        EXPECT_EQ(TableColor(*S.Frame, P[0]), 0x102030u);
        EXPECT_EQ(TableColor(*S.Frame, P[1]), 0x000000u);
        // Pixel 1 needs an entry of its own; clamped to index 0 it would show 0x102030.
        EXPECT_GT(P[1], 0);
    }
}

TEST(Import, AnIconsMaskedPixelsBecomeTheTransparentIndex) {
    Scene S;
    TIcon Icon;
    // Set mask bits are the hidden pixels: (2, 0) is pixel 0 * 3 + 2 = 2 and (0, 1) is pixel 1 * 3
    // + 0 = 3.
    auto Mask = std::make_unique<TMonoBitmap>(3, 2);
    Mask->SetPixel(2, 0, true);
    Mask->SetPixel(0, 1, true);
    // The masked pixels have the same blue as the visible pixels 1, 4 and 5, so what is hidden
    // must follow the mask and not the colour.
    Icon.SetImage(TrueColorBitmap(
                      3, 2, [](int X, int Y) { return X == 0 && Y == 0 ? 0xFF0000u : 0x0000FFu; }),
                  std::move(Mask));
    S.Frame->Assign(&Icon);
    ASSERT_EQ(S.Frame->Width(), 3);
    ASSERT_EQ(S.Frame->Height(), 2);
    ASSERT_NE(S.Frame->ControlExtension, nullptr);
    const int T = S.Frame->ControlExtension->TransparentIndex();
    const std::vector<int> P = Pixels(*S.Frame);
    for (int i = 0; i < 6; ++i) {
        const bool Masked = i == 2 || i == 3;
        EXPECT_EQ(P[size_t(i)] == T, Masked) << "pixel " << i;
        if (!Masked) {
            EXPECT_EQ(TableColor(*S.Frame, P[size_t(i)]), i == 0 ? 0xFF0000u : 0x0000FFu) << i;
        }
    }
}

TEST(Import, ACopiedFrameGetsItsOwnControlExtension) {
    Scene From, To;
    auto Bitmap = TrueColorBitmap(2, 2, [](int X, int) { return X ? 0x00FF00u : 0x123456u; });
    Bitmap->SetTransparentColor(RGB(0, 255, 0));
    Bitmap->SetTransparent(true);
    From.Frame->Assign(Bitmap.get());
    ASSERT_NE(From.Frame->ControlExtension, nullptr);
    From.Frame->ControlExtension->SetDelayHundredths(37);
    From.Frame->ControlExtension->SetDisposalMethod(fdRestorePrevious);
    To.Frame->Assign(From.Frame);
    TGIFGraphicControlExtension* Copy = To.Frame->ControlExtension;
    ASSERT_NE(Copy, nullptr);
    // Two objects with equal contents: if the frames shared one, a later change of the delay in
    // one would show in the other.
    EXPECT_NE(Copy, From.Frame->ControlExtension);
    EXPECT_EQ(Copy->DelayHundredths(), 37);
    EXPECT_EQ(Copy->DisposalMethod(), fdRestorePrevious);
    EXPECT_TRUE(Copy->HasTransparency());
    EXPECT_EQ(Copy->TransparentIndex(), From.Frame->ControlExtension->TransparentIndex());
    EXPECT_EQ(Pixels(*To.Frame), Pixels(*From.Frame));
}

// One call of OnProgress. The defaulted comparison covers all three members, so a whole run is
// checked by comparing two vectors.
struct ProgressCall {
    TProgressStage Stage;
    int Percent;
    std::string Message;
    friend bool operator==(const ProgressCall&, const ProgressCall&) = default;
};

// GoogleTest finds this by argument-dependent lookup to print failed comparisons as text, so it
// has to stay in the namespace of ProgressCall.
std::ostream& operator<<(std::ostream& S, const ProgressCall& C) {
    return S << int(C.Stage) << " " << C.Percent << "% " << C.Message;
}

// Running reports at rows 0, 32 and 64 of 80; the ending report comes also after a failure.
TEST(Import, ConvertingIsReportedFromStartToEndAlsoOnFailure) {
    for (bool Fails : {false, true}) {
        SCOPED_TRACE(Fails ? "failing" : "succeeding");
        Scene S;
        std::vector<ProgressCall> Calls;
        S.Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool,
                                 const TRect&, const std::string& Message) {
            Calls.push_back({Stage, Percent, Message});
        };
        // 80 rows of one colour each; the failing picture has 300 colours on its last row.
        auto Bitmap = TrueColorBitmap(300, 80, [&](int X, int Y) {
            // Rows 0 to 78 use 79 colours, so in the last row the table is full at X = 176 and
            // overflows at X = 177, after the running reports have gone out.
            return Fails && Y == 79 ? 0x100000u + uint32_t(X) : uint32_t(Y);
        });
        if (Fails)
            EXPECT_THROW(S.Frame->Assign(Bitmap.get()), GIFException);
        else
            S.Frame->Assign(Bitmap.get());
        const std::string C = gifmsg::Converting;
        using enum TProgressStage;
        // Percent is the row over the height: 32 / 80 gives 40 and 64 / 80 gives 80. The ending
        // report carries 100 after success and 0 after a failure.
        const std::vector<ProgressCall> Expected = {{psStarting, 0, C},
                                                    {psRunning, 0, C},
                                                    {psRunning, 40, C},
                                                    {psRunning, 80, C},
                                                    {psEnding, Fails ? 0 : 100, C}};
        EXPECT_EQ(Calls, Expected);
    }
}

} // namespace
