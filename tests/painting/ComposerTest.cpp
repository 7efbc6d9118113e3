// The composer: the screen after each frame of one pass, composed in the caller's thread.
#include "tests/painting/PainterSupport.h"

#include "gif/painting/TGIFComposer.h"

#include <map>

namespace {

// Checks the composer against expected screens written as letters, against what a painter draws,
// and for its delays, the end of its pass and its starting background. Strings of letters become
// one-row frames, and the bitmaps that come out are read back into letters, so whole passes
// compare as text. Each successful Next moves on one frame; Picture then shows the screen with
// that frame on it, and Beneath the screen once the frame's disposal is done. The table of cases
// feeds two tests, so a row added to it is also compared with the painter.
constexpr uint32_t Backdrop = 0x102030;

// One-row frames and pictures written as letters: R G B Y are colours, '.' a transparent pixel,
// 'o' the backdrop the composer starts from.
const std::map<char, uint32_t> Letters = {{'R', 0xFF0000}, {'G', 0x00FF00}, {'B', 0x0000FF},
                                          {'Y', 0xFFFF00}, {'.', 0xFF00FF}, {'o', Backdrop}};
// The place of '.' both in the string that turns letters into indices and in the colour table
// built by AddRowFrame; the three must change together.
constexpr uint8_t TransparentIndex = 4; // '.'

// One letter per pixel, so the length of Pixels is the frame's width. The defaults let a row name
// only its position and letters when disposal and delay do not matter.
struct RowFrame {
    int Left;
    const char* Pixels;
    TFrameDisposal Disposal = fdKeep;
    int Delay = 10;
};

// Pictures and Beneath need one string per frame, each as long as the screen is wide, because the
// vectors are compared whole.
struct ComposerCase {
    const char* Name;
    std::vector<RowFrame> Frames;
    std::vector<std::string> Pictures; // after each frame
    std::vector<std::string> Beneath;  // what the next frame is drawn onto, after each frame
    int ScreenWidth = 0;               // narrows the screen after the frames were added; 0: not
};

// A letter's position in "RGBY." is its colour index, so "G.G" is stored as 1, 4, 1. 'o' has no
// index and may stand only in expected pictures, not in frames.
void AddRowFrame(TGIFImage& Image, const RowFrame& F) {
    const std::string Pixels = F.Pixels;
    Bytes Indices;
    for (char C : Pixels)
        Indices.push_back(uint8_t(std::string("RGBY.").find(C)));
    // The colour of '.' is in the table either way; only a frame that uses the letter gets a
    // transparent index, the others pass -1.
    const bool Transparent = Pixels.find('.') != std::string::npos;
    AddAnimFrame(
        Image, F.Left, 0, int(Pixels.size()), 1, Indices,
        {Letters.at('R'), Letters.at('G'), Letters.at('B'), Letters.at('Y'), Letters.at('.')},
        F.Delay, F.Disposal, Transparent ? TransparentIndex : -1);
}

// A colour outside the map becomes '?', so a wrong pixel shows up in the failure text. A
// transparent pixel drawn by mistake would read as '.', since that letter has a colour of its own.
std::string AsLetters(TBitmap& Bitmap) {
    std::string Text;
    for (uint32_t Color : BitmapColors(Bitmap)) {
        char Letter = '?';
        for (const auto& [L, C] : Letters)
            if (C == Color) Letter = L;
        Text += Letter;
    }
    return Text;
}

void BuildCase(TGIFImage& Image, const ComposerCase& Case) {
    for (const RowFrame& F : Case.Frames)
        AddRowFrame(Image, F);
    // Otherwise the screen is as wide as the frames reach: "RR" at 0 and "GY" at 1 make three
    // pixels.
    if (Case.ScreenWidth > 0) Image.StoreScreenWidth(Case.ScreenWidth);
}

TColor AsColor(uint32_t Rgb) {
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

// For "restore to previous after restore to background", G's place is cleared to give RoR, Y is
// drawn on that as YoR, its disposal brings RoR back, and B makes RoB. An undefined disposal such
// as 5 leaves the picture as it was, even with a restore still due: RGR stays on show while
// Beneath is already RoR.
const std::vector<ComposerCase> Cases = {
    {"unspecified keeps the frame",
     {{0, "RRR", fdUnspecified}, {1, "G", fdUnspecified}},
     {"RRR", "RGR"},
     {"RRR", "RGR"}},
    {"keep", {{0, "RRR"}, {2, "B"}, {0, "Y"}}, {"RRR", "RRB", "YRB"}, {"RRR", "RRB", "YRB"}},
    {"restore to background clears the frame's area after it was shown",
     {{0, "RRRR"}, {1, "GG", fdRestoreBackground}, {3, "B"}},
     {"RRRR", "RGGR", "RooB"},
     {"RRRR", "RooR", "RooB"}},
    {"restore to background on the first frame",
     {{0, "RR", fdRestoreBackground}, {1, "GY"}},
     {"RRo", "oGY"},
     {"ooo", "oGY"}},
    {"restore to previous brings back the picture before the frame",
     {{0, "RRRR"}, {1, "GG", fdRestorePrevious}, {3, "B"}},
     {"RRRR", "RGGR", "RRRB"},
     {"RRRR", "RRRR", "RRRB"}},
    {"restore to previous after restore to background",
     {{0, "RRR"}, {1, "G", fdRestoreBackground}, {0, "Y", fdRestorePrevious}, {2, "B"}},
     {"RRR", "RGR", "YoR", "RoB"},
     {"RRR", "RoR", "RoR", "RoB"}},
    {"two restore to previous in a row",
     {{0, "RRR"}, {0, "G", fdRestorePrevious}, {1, "B", fdRestorePrevious}, {2, "Y"}},
     {"RRR", "GRR", "RBR", "RRY"},
     {"RRR", "RRR", "RRR", "RRY"}},
    {"transparent pixels show the picture beneath",
     {{0, "RGB"}, {0, "Y.Y"}, {0, ".B."}},
     {"RGB", "YGY", "YBY"},
     {"RGB", "YGY", "YBY"}},
    {"restore to background clears the whole rectangle, transparent pixels too",
     {{0, "RRR"}, {0, "G.G", fdRestoreBackground}, {1, "."}},
     {"RRR", "GRG", "ooo"},
     {"RRR", "ooo", "ooo"}},
    {"undefined disposals draw nothing",
     {{0, "RR"}, {0, "G", TFrameDisposal(5)}, {1, "B", fdRestorePrevious}},
     {"RR", "RR", "RR"},
     {"RR", "RR", "RR"}},
    {"a restored area stays due while frames that draw nothing pass",
     {{0, "RRR"}, {1, "G", fdRestoreBackground}, {0, "Y", TFrameDisposal(5)}, {2, "B"}},
     {"RRR", "RGR", "RGR", "RoB"},
     {"RRR", "RoR", "RoR", "RoB"}},
    {"restore to previous after restore to background, then a frame elsewhere",
     {{0, "RRR"}, {0, "G", fdRestoreBackground}, {2, "Y", fdRestorePrevious}, {1, "B"}},
     {"RRR", "GRR", "oRY", "oBR"},
     {"RRR", "oRR", "oRR", "oBR"}},
    {"frames reaching past the screen are cut at its edge",
     {{0, "RR"}, {1, "GBY", fdRestoreBackground}, {3, "Y"}},
     {"RR", "RG", "Ro"},
     {"RR", "Ro", "Ro"},
     2},
    {"a frame wholly outside the screen changes nothing",
     {{0, "RR"}, {2, "BB"}, {1, "G"}},
     {"RR", "RR", "RG"},
     {"RR", "RR", "RG"},
     2},
    {"one pixel frames",
     {{0, "R"}, {0, "G", fdRestorePrevious}, {0, "."}},
     {"R", "G", "R"},
     {"R", "R", "R"}},
};

TEST(Composer, PicturesAfterEachFrame) {
    for (const ComposerCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TGIFImage Image;
        BuildCase(Image, Case);
        TGIFComposer Composer(Image, AsColor(Backdrop));
        std::vector<std::string> Pictures, Beneath;
        while (Composer.Next()) {
            // Pictures does not hold the current frame yet, so its size is that frame's index
            // counted from 0.
            EXPECT_EQ(Composer.FrameIndex(), int(Pictures.size()));
            EXPECT_EQ(Composer.Picture().PixelFormat(), pf24bit);
            Pictures.push_back(AsLetters(Composer.Picture()));
            Beneath.push_back(AsLetters(Composer.Beneath()));
        }
        // Comparing whole vectors also catches a pass that ends too early or too late.
        EXPECT_EQ(Pictures, Case.Pictures);
        EXPECT_EQ(Beneath, Case.Beneath);
        EXPECT_EQ(Composer.FrameIndex(), -1);
        EXPECT_FALSE(Composer.Next()) << "the pass stays ended";
    }
}

// The composer and a painter compose through the same code: a synchronous painter on a target
// filled with the same backdrop shows the same screens, also with options other than the
// defaults.
TEST(Composer, ShowsWhatAPainterShows) {
    const TPaintOptions OptionSets[] = {DefaultPaintOptions, TPaintOptions{poUseTransparency},
                                        TPaintOptions{}};
    for (const TPaintOptions Options : OptionSets)
        for (const ComposerCase& Case : Cases) {
            SCOPED_TRACE(std::string(Case.Name) + ", options " + std::to_string(Options.Bits));
            TGIFImage Image;
            BuildCase(Image, Case);
            auto Target = FilledBitmap(Image.GetWidth(), Image.GetHeight(), Backdrop);
            std::vector<std::string> Painted;
            // The target is painted over by each frame, so its letters are taken at once. The hook
            // must be in place before the painter starts.
            Image.OnAfterFrame = [&](TObject*) { Painted.push_back(AsLetters(*Target)); };
            TPaintOptions Synchronous = Options;
            // Painted has to be complete when LaunchPainter returns and hold a single pass over
            // all frames, or it could not match Composed.
            Synchronous.Exclude(poBackgroundPaint);
            Synchronous.Exclude(poRepeat);
            Synchronous.Include(poAnimateFrames);
            Image.LaunchPainter(nullptr, Target->Canvas(),
                                {0, 0, Image.GetWidth(), Image.GetHeight()}, Synchronous);
            // The hook refers to Target and Painted, which are destroyed before Image.
            Image.OnAfterFrame = nullptr;

            // The composer gets the options unchanged, not the painter's adjusted set.
            TGIFComposer Composer(Image, AsColor(Backdrop), Options);
            std::vector<std::string> Composed;
            while (Composer.Next())
                Composed.push_back(AsLetters(Composer.Picture()));
            EXPECT_EQ(Composed, Painted);
        }
}

TEST(Composer, DelaysAsAPainterCountsThem) {
    struct Row {
        int Stored;
        int Shown;
    };
    // Delays are in hundredths of a second. A stored 0 counts as 10, while 1 and 2 are raised to
    // 3; from 3 up to 65535, the largest a 16-bit field holds, they stay as stored.
    const Row Rows[] = {{0, 10}, {1, 3}, {2, 3}, {3, 3}, {10, 10}, {2000, 2000}, {65535, 65535}};
    TGIFImage Image;
    for (const Row& R : Rows)
        AddRowFrame(Image, {0, "R", fdKeep, R.Stored});
    AddTestFrame(Image, 0, 0, 1, 1, {0}, {0xFF0000}); // no control extension
    TGIFComposer Composer(Image);
    for (const Row& R : Rows) {
        ASSERT_TRUE(Composer.Next());
        EXPECT_EQ(Composer.Delay(), R.Shown) << "stored " << R.Stored;
    }
    ASSERT_TRUE(Composer.Next());
    EXPECT_EQ(Composer.Delay(), DefaultFrameDelay) << "without a control extension";
    EXPECT_FALSE(Composer.Next());
}

// The frame after the empty one has pixels but is not reached. Without any frames the picture can
// still be asked for and is 0 wide.
TEST(Composer, PassEndsAtAnEmptyFrameOrWithoutFrames) {
    TGIFImage Image;
    AddRowFrame(Image, {0, "RR"});
    Image.AddFrame(new TGIFSubImage(&Image)); // empty
    AddRowFrame(Image, {0, "GG"});
    TGIFComposer Composer(Image);
    EXPECT_TRUE(Composer.Next());
    EXPECT_FALSE(Composer.Next());
    EXPECT_EQ(Composer.FrameIndex(), -1);

    TGIFImage None;
    TGIFComposer Nothing(None, clBlack);
    EXPECT_FALSE(Nothing.Next());
    EXPECT_EQ(Nothing.Picture().Width(), 0);
}

TEST(Composer, StartsFromABackgroundBitmap) {
    TGIFImage Image;
    AddRowFrame(Image, {0, "RRRR"});
    AddRowFrame(Image, {1, "..", fdRestoreBackground});
    AddRowFrame(Image, {0, ".", fdRestoreBackground});
    // Wider than the screen on one side, shorter on the other: white where it does not reach.
    Image.StoreScreenHeight(2);
    auto Background = FilledBitmap(6, 1, Letters.at('Y'));
    TGIFComposer Composer(Image, *Background);
    const uint32_t R = Letters.at('R'), Y = Letters.at('Y'), White = 0xFFFFFF;
    // Before the first Next, Beneath is the starting background: four of the six yellow pixels,
    // then a white second row.
    EXPECT_EQ(BitmapColors(Composer.Beneath()),
              (std::vector<uint32_t>{Y, Y, Y, Y, White, White, White, White}));
    ASSERT_TRUE(Composer.Next());
    ASSERT_TRUE(Composer.Next());
    ASSERT_TRUE(Composer.Next());
    // The second frame is all transparent, yet its disposal turns pixels 1 and 2 yellow. The third
    // frame's own restore of pixel 0 is not in Picture, so that one is still red.
    EXPECT_EQ(BitmapColors(Composer.Picture()),
              (std::vector<uint32_t>{R, Y, Y, R, White, White, White, White}))
        << "restores bring back the background bitmap, not the fill colour";
}

} // namespace
