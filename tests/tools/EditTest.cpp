// gifimage edit, run as users run it: frames picked, reversed, cropped and resized show the
// input's screens so changed; delay, loop, comment and strip leave every frame's bytes as they
// were; option errors are usage errors that write nothing.
#include "tests/support/FrameFixture.h"
#include "tests/tools/CliRun.h"

#include "gif/GIFImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace clirun;

// The screen after each frame, over a backdrop, with the time it shows.
struct TScreen {
    // Pixels holds Width * Height colours row by row, so the pixel at X, Y is Pixels[Y * Width +
    // X].
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    // Counted in the unit --delay takes: an edit with --delay 7 must give screens whose Delay is
    // 7.
    int Delay = 0;
};

// Plays the file through the composer and copies the picture after each step, so a screen includes
// what earlier frames left behind. The backdrop colour stands wherever the picture is still
// transparent. A file without frames gives an empty list.
std::vector<TScreen> ScreensOf(const std::string& File, TColor Backdrop) {
    TGIFImage Image;
    Image.LoadFromFile(File);
    TGIFComposer Composer(Image, Backdrop);
    std::vector<TScreen> Screens;
    // Next() has to come first: it composes the frame whose picture and delay are then read, and
    // its false result ends the list.
    while (Composer.Next())
        Screens.push_back({Composer.Picture().Width(), Composer.Picture().Height(),
                           BitmapColors(Composer.Picture()), Composer.Delay()});
    return Screens;
}

// Equal neighbours as one, their times added: the result may merge them.
std::vector<TScreen> Merged(std::vector<TScreen> Screens) {
    // Both the expected and the actual list go through here, so a merge made by the tool is no
    // difference. Screens A, A, B with times 10, 20, 5 become A, B with times 30, 5.
    std::vector<TScreen> Out;
    for (TScreen& S : Screens) {
        // Height needs no test of its own: equal pixel lists of equal width have equal height. The
        // width test tells apart, say, a one-colour 6x4 screen from a 4x6 one.
        if (!Out.empty() && Out.back().Pixels == S.Pixels && Out.back().Width == S.Width)
            Out.back().Delay += S.Delay;
        else
            Out.push_back(std::move(S));
    }
    return Out;
}

// The rectangle must lie inside the screen, since nothing is clipped here. For 1,1,4,3 on a screen
// 6 wide, the first pixel copied is 1 * 6 + 1 = 7 and the last is 3 * 6 + 4 = 22.
TScreen Cropped(const TScreen& S, int X0, int Y0, int W, int H) {
    TScreen C{W, H, {}, S.Delay};
    for (int Y = Y0; Y < Y0 + H; ++Y)
        for (int X = X0; X < X0 + W; ++X)
            C.Pixels.push_back(S.Pixels[size_t(Y * S.Width + X)]);
    return C;
}

// Repeats each source pixel as a Factor x Factor block, which is what nearest-neighbour resizing
// gives for whole factors.
TScreen Enlarged(const TScreen& S, int Factor) {
    TScreen E{S.Width * Factor, S.Height * Factor, {}, S.Delay};
    for (int Y = 0; Y < E.Height; ++Y)
        for (int X = 0; X < E.Width; ++X)
            E.Pixels.push_back(S.Pixels[size_t(Y / Factor * S.Width + X / Factor)]);
    return E;
}

// 6 x 4, a global table of 5, four frames: a full one, a square with a transparent pixel that
// is restored to the background, a run restored to the picture before it, a corner on a local
// table. A loop extension and a comment come before the first.
Bytes Animation() {
    // The indices run 0 to 3 again and again over rows of 6, so the rows differ: the first is 0 1
    // 2 3 0 1, the second 2 3 0 1 2 3. A wrong crop offset or a swapped row therefore shows.
    Bytes Full;
    for (int i = 0; i < 24; ++i)
        Full.push_back(uint8_t(i % 4));
    GIFBuilder B;
    // The low three bits of 0x82 are 2, which means 2^(2 + 1) = 8 table entries, so eight colours
    // must follow. The high bit says that the table is there.
    B.Header("GIF89a", 6, 4, 0x82).Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0, 0, 0, 0});
    // The last sub-block has 3 bytes: the id 1 and the loop count 2, low byte first. The tests
    // that keep the loop expect this 2.
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 2, 0, 0});
    B.Comment("kept");
    // The disposal method sits above the two lowest flag bits, hence the shift by 2; method 1
    // leaves the frame in place for the next one.
    B.GraphicControl(1 << 2, 10, 0).Descriptor(0, 0, 6, 4).Pixels(2, Full);
    // Bit 0 of the flags turns transparency on, with index 4 as the transparent one. Index 4 does
    // not fit in 2 bits, so the minimum code size is 3 here. The transparent pixel falls on 2, 1
    // and lets the first frame show through.
    B.GraphicControl(2 << 2 | 1, 20, 4).Descriptor(1, 1, 2, 2).Pixels(3, {1, 4, 1, 1});
    B.GraphicControl(3 << 2, 5, 0).Descriptor(3, 0, 3, 1).Pixels(2, {2, 2, 2});
    B.GraphicControl(1 << 2, 30, 0)
        .Descriptor(4, 2, 2, 2, 0x80)
        .Colors({0x123456, 0x654321})
        .Pixels(2, {0, 1, 1, 0});
    return B.Trailer().Data();
}

// Both lists should have been merged alike by the caller.
void ExpectScreens(const std::vector<TScreen>& Want, const std::vector<TScreen>& Got,
                   const std::string& What) {
    // Stops this helper before Got[i] could run past a shorter list; the calling test goes on with
    // its next case.
    ASSERT_EQ(Got.size(), Want.size()) << What;
    for (size_t i = 0; i < Want.size(); ++i) {
        EXPECT_EQ(Got[i].Width, Want[i].Width) << What << ", screen " << i;
        EXPECT_EQ(Got[i].Delay, Want[i].Delay) << What << ", screen " << i;
        EXPECT_TRUE(Got[i].Pixels == Want[i].Pixels) << What << ", screen " << i << " differs";
    }
}

TEST(CliEdit, ScreensArePickedReversedCroppedAndResized) {
    TTempFolder Folder("gifimage-cli-edit-screens");
    const std::string In = Folder.Write("in.gif", Animation());
    using TChange = std::function<std::vector<TScreen>(const std::vector<TScreen>&)>;
    // Order is captured by value because the returned function outlives this call. The numbers
    // count from 0 and are not checked, so they must stay below the four screens of Animation().
    auto Pick = [](std::vector<size_t> Order) -> TChange {
        return [Order](const std::vector<TScreen>& S) {
            std::vector<TScreen> Out;
            for (size_t i : Order)
                Out.push_back(S[i]);
            return Out;
        };
    };
    // Lifts a change of one screen to the whole list; order and number of screens stay the same.
    auto Each = [](std::function<TScreen(const TScreen&)> F) -> TChange {
        return [F](const std::vector<TScreen>& S) {
            std::vector<TScreen> Out;
            for (const TScreen& One : S)
                Out.push_back(F(One));
            return Out;
        };
    };
    struct Row {
        std::string Arguments;
        TChange Expect;
    };
    // The rows also fix the order of the steps, whatever the order of the options. Selecting 0-2
    // and then reversing gives 2, 1, 0; reversing first would give 3, 2, 1. Cropping to 3x2 comes
    // before _x8, so the factor is 8 / 2 = 4. A negative number counts from the end, so -2--1 is
    // frames 2 to 3 of four. An underscore takes the side from the proportions: 12x_ on 6x4 gives
    // 12x8.
    const Row Rows[] = {
        {"--select 0,2,1", Pick({0, 2, 1})},
        {"--select 1-3", Pick({1, 2, 3})},
        {"--select 3-1", Pick({3, 2, 1})},
        {"--select -1", Pick({3})},
        {"--select -2--1,0", Pick({2, 3, 0})},
        {"--reverse", Pick({3, 2, 1, 0})},
        {"--select 0-2 --reverse", Pick({2, 1, 0})},
        {"--crop 1,1,4,3", Each([](const TScreen& S) { return Cropped(S, 1, 1, 4, 3); })},
        {"--resize 12x_ --resize-method nearest",
         Each([](const TScreen& S) { return Enlarged(S, 2); })},
        {"--scale 3 --resize-method nearest",
         Each([](const TScreen& S) { return Enlarged(S, 3); })},
        {"--resize _x8 --resize-method nearest --crop 0,0,3,2",
         Each([](const TScreen& S) { return Enlarged(Cropped(S, 0, 0, 3, 2), 4); })},
        {"--reverse --delay 7",
         [](const std::vector<TScreen>& S) {
             // The new time is set on the unmerged screens, as the tool sets it per frame. If two
             // equal screens then met, Merged would give them 14.
             std::vector<TScreen> Out(S.rbegin(), S.rend());
             for (TScreen& One : Out)
                 One.Delay = 7;
             return Out;
         }},
    };
    for (const Row& R : Rows) {
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + R.Arguments);
        ASSERT_EQ(Run.Status, 0) << R.Arguments << ": " << Run.Err;
        EXPECT_EQ(Run.Err, "") << R.Arguments;
        // One backdrop could hide a mistake: an opaque pixel of just that colour looks like a
        // transparent one. It cannot match both colours.
        for (TColor Backdrop : {RGB(0x10, 0x20, 0x30), RGB(0xEF, 0xDF, 0xCF)})
            ExpectScreens(Merged(R.Expect(ScreensOf(In, Backdrop))),
                          Merged(ScreensOf(Out, Backdrop)), R.Arguments);
    }
}

// --colors N leaves at most N colours on every screen, the transparent pixels where they were
// and the times as they were; with or without dithering.
TEST(CliEdit, ColorsReduceWhatTheScreensShow) {
    TTempFolder Folder("gifimage-cli-edit-colors");
    const std::string In = Folder.Write("in.gif", Animation());
    const TColor Dark = RGB(0x10, 0x20, 0x30), Light = RGB(0xEF, 0xDF, 0xCF);
    for (const char* Arguments : {"--colors 2", "--colors 3 --dither floydsteinberg"}) {
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + Arguments);
        ASSERT_EQ(Run.Status, 0) << Arguments << ": " << Run.Err;
        // The text "--colors " is 9 characters long, so index 9 is the number. This reads one
        // digit, so the counts in the list above must stay below 10.
        const int Colors = Arguments[9] - '0';
        const std::vector<TScreen> WantDark = Merged(ScreensOf(In, Dark)),
                                   WantLight = Merged(ScreensOf(In, Light));
        const std::vector<TScreen> GotDark = Merged(ScreensOf(Out, Dark)),
                                   GotLight = Merged(ScreensOf(Out, Light));
        // The sizes are compared before the lists are indexed together below.
        ASSERT_EQ(GotDark.size(), WantDark.size()) << Arguments;
        ASSERT_EQ(GotLight.size(), GotDark.size()) << Arguments;
        for (size_t i = 0; i < GotDark.size(); ++i) {
            EXPECT_EQ(GotDark[i].Delay, WantDark[i].Delay) << Arguments << ", screen " << i;
            for (size_t p = 0; p < GotDark[i].Pixels.size(); ++p) {
                // A pixel whose colour changes with the backdrop is one where the backdrop shows
                // through. Comparing these marks, not the colours, checks transparency while
                // leaving the reduced colours free.
                const bool WasBackdrop = WantDark[i].Pixels[p] != WantLight[i].Pixels[p];
                const bool IsBackdrop = GotDark[i].Pixels[p] != GotLight[i].Pixels[p];
                EXPECT_EQ(IsBackdrop, WasBackdrop)
                    << Arguments << ", screen " << i << " pixel " << p;
            }
        }
        // Each frame draws at most N colours (the screens may show those of several frames).
        TGIFImage Result;
        Result.LoadFromFile(Out);
        for (int f = 0; f < Result.FrameCount(); ++f) {
            const TGIFSubImage& Frame = *Result.FrameAt(f);
            // Without transparency T is -1, which no index in the pixel data equals, so every
            // pixel is counted.
            const int T = Frame.UsesTransparency ? Frame.ControlExtension->TransparentIndex() : -1;
            // A frame's own table goes before the global one; an entry count of 0 means that it
            // has none.
            const uint8_t* Table = Frame.ColorTable->EntryCount > 0
                                       ? Frame.ColorTable->Triples()
                                       : Result.GlobalTable()->Triples();
            std::vector<uint32_t> Drawn;
            for (int i = 0; i < Frame.PixelDataSize; ++i) {
                const int P = Frame.PixelData[size_t(i)];
                if (P == T) continue;
                const uint8_t* C = Table + 3 * P;
                Drawn.push_back(uint32_t(C[0]) << 16 | uint32_t(C[1]) << 8 | C[2]);
            }
            // std::unique drops neighbours only, so the colours are sorted first. Colours are
            // counted, not indices: two entries with the same colour count once.
            std::sort(Drawn.begin(), Drawn.end());
            Drawn.erase(std::unique(Drawn.begin(), Drawn.end()), Drawn.end());
            EXPECT_LE(int(Drawn.size()), Colors) << Arguments << ", frame " << f;
        }
    }
}

TEST(CliEdit, ScreenEditsKeepLoopAndCommentsUnlessStripped) {
    TTempFolder Folder("gifimage-cli-edit-carry");
    const std::string In = Folder.Write("in.gif", Animation());
    struct Row {
        std::string Arguments;
        int Loop; // -1: none
        std::vector<std::string> Comments;
    };
    // --strip drops the old comment but leaves the loop count 2. New comments go before the kept
    // one, in the order given, and forever is stored as count 0. The comment stands before frame
    // 0, yet it survives --select 1, which leaves that frame out.
    const Row Rows[] = {
        {"--reverse", 2, {"kept"}},
        {"--reverse --strip --comment new", 2, {"new"}},
        {"--resize 3x2 --loop none", -1, {"kept"}},
        {"--select 1 --loop forever --comment a --comment b", 0, {"a", "b", "kept"}},
    };
    for (const Row& R : Rows) {
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + R.Arguments);
        ASSERT_EQ(Run.Status, 0) << R.Arguments << ": " << Run.Err;
        TGIFImage Image;
        Image.LoadFromFile(Out);
        int Loop = -1;
        std::vector<std::string> Comments;
        for (int f = 0; f < Image.FrameCount(); ++f) {
            // The lists of all frames are searched, so the test does not depend on which frame
            // carries an extension, only on the order of the comments.
            TGIFExtensionList& List = *Image.FrameAt(f)->ExtensionList;
            for (int e = 0; e < List.ItemCount(); ++e) {
                if (auto* L = dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(e)))
                    Loop = L->LoopCount;
                if (auto* C = dynamic_cast<TGIFCommentExtension*>(List.ExtensionAt(e)))
                    for (const std::string& Line : C->Lines.Lines())
                        Comments.push_back(Line);
            }
        }
        EXPECT_EQ(Loop, R.Loop) << R.Arguments;
        EXPECT_EQ(Comments, R.Comments) << R.Arguments;
    }
}

// The frames' bytes as another encoder wrote them (codes wider than needed, sub-blocks of 7):
// a decode and encode again would not give them back.
Bytes FrameBytes(int Index) {
    // The arguments 4 and 3 are code sizes above the 2 that these indices need, and 7 is the
    // sub-block length. Any index but 0 gives the second frame, which has a local table. Neither
    // frame brings a control extension; the callers add it with Control.
    GIFBuilder B;
    if (Index == 0)
        B.Descriptor(0, 0, 4, 2).Pixels(4, {0, 1, 2, 3, 3, 2, 1, 0}, 7);
    else
        B.Descriptor(1, 0, 2, 2, 0x80).Colors({0x0000FF, 0xFFFFFF}).Pixels(3, {0, 1, 1, 0}, 7);
    return B.Data();
}

// The low bits of 0x81 are 1, so the table has 2^(1 + 1) = 4 colours.
Bytes Header() {
    return GIFBuilder()
        .Header("GIF89a", 4, 2, 0x81)
        .Colors({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF})
        .Data();
}

// Puts the blocks one after the other in file order, so an expected file can be written as a list
// of its parts.
Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& P : Parts)
        All.insert(All.end(), P.begin(), P.end());
    return All;
}

// The count is stored low byte first: 3 becomes 3, 0, and 300 would become 44, 1. A count of 0
// repeats forever.
Bytes Loop(uint16_t Count) {
    return {0x21,
            0xFF,
            11,
            'N',
            'E',
            'T',
            'S',
            'C',
            'A',
            'P',
            'E',
            '2',
            '.',
            '0',
            3,
            1,
            uint8_t(Count),
            uint8_t(Count >> 8),
            0};
}
// The transparent index is 0, which has no effect as long as bit 0 of Flags is clear.
Bytes Control(uint8_t Flags, uint16_t Delay) {
    return GIFBuilder().GraphicControl(Flags, Delay, 0).Data();
}
Bytes Comment(const std::string& Text) {
    return GIFBuilder().Comment(Text).Data();
}
// An application extension other than the loop: 11 bytes of name, one sub-block of 2 bytes and the
// terminator. Edits must carry it along unchanged unless --strip is given.
const Bytes AppData = {0x21, 0xFF, 11,  'X', 'M', 'P', ' ',  'D',  'a',
                       't',  'a',  'X', 'M', 'P', 2,   0xAB, 0xCD, 0};
const Bytes Trailer = {0x3B};

TEST(CliEdit, ExtensionEditsKeepTheFramesBytes) {
    TTempFolder Folder("gifimage-cli-edit-bytes");
    // Frame 0 has a control extension and frame 1 has none, so --delay must change one and insert
    // the other.
    const Bytes Input = Join({Header(), Loop(0), Comment("old"), AppData, Control(1 << 2, 10),
                              FrameBytes(0), FrameBytes(1), Trailer});
    const std::string In = Folder.Write("in.gif", Input);
    struct Row {
        std::string Arguments;
        Bytes Expected;
    };
    // With no option the output equals the input. The control changed by --delay keeps its
    // disposal bits (1 << 2), while the inserted one has flags 0. --strip removes the comment and
    // the application data but keeps the loop and the control. A new comment goes right after the
    // loop, before the old one.
    const Row Rows[] = {
        {"", Input},
        {"--delay 5", Join({Header(), Loop(0), Comment("old"), AppData, Control(1 << 2, 5),
                            FrameBytes(0), Control(0, 5), FrameBytes(1), Trailer})},
        {"--loop 3", Join({Header(), Loop(3), Comment("old"), AppData, Control(1 << 2, 10),
                           FrameBytes(0), FrameBytes(1), Trailer})},
        {"--loop none", Join({Header(), Comment("old"), AppData, Control(1 << 2, 10), FrameBytes(0),
                              FrameBytes(1), Trailer})},
        {"--strip",
         Join({Header(), Loop(0), Control(1 << 2, 10), FrameBytes(0), FrameBytes(1), Trailer})},
        {"--comment \"two words\"",
         Join({Header(), Loop(0), Comment("two words"), Comment("old"), AppData,
               Control(1 << 2, 10), FrameBytes(0), FrameBytes(1), Trailer})},
        {"--strip --comment new --loop forever --delay 300",
         Join({Header(), Loop(0), Comment("new"), Control(1 << 2, 300), FrameBytes(0),
               Control(0, 300), FrameBytes(1), Trailer})},
    };
    for (const Row& R : Rows) {
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + R.Arguments);
        ASSERT_EQ(Run.Status, 0) << R.Arguments << ": " << Run.Err;
        // Comparing whole files also catches moved, repeated or re-encoded blocks, which comparing
        // screens would miss.
        EXPECT_EQ(ReadBytes(Out), R.Expected) << R.Arguments;
    }
}

// A file whose every frame has a control extension keeps its size.
TEST(CliEdit, NewDelaysDoNotGrowTheFile) {
    TTempFolder Folder("gifimage-cli-edit-size");
    const std::string In = Folder.Write("in.gif", Animation());
    // The / binds tighter than +, so the folder and the name are joined before the command line is
    // put together.
    const TResult Run = RunCli("edit " + In + " " + Folder / "out.gif" + " --delay 5");
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    EXPECT_EQ(ReadBytes(Folder / "out.gif").size(), Animation().size());
    // The screens are not merged here, since merging adds times and could turn two delays of 5
    // into 10.
    for (const TScreen& S : ScreensOf(Folder / "out.gif", clBlack))
        EXPECT_EQ(S.Delay, 5);
}

// A file cut short is read as the library reads it; the warning says its frames were written
// anew.
TEST(CliEdit, DamagedFileIsWrittenWhole) {
    TTempFolder Folder("gifimage-cli-edit-damaged");
    Bytes Cut = Animation();
    // Takes off the trailer and the end of the last frame's image data, so the file breaks off
    // inside a frame.
    Cut.resize(Cut.size() - 6);
    const std::string In = Folder.Write("in.gif", Cut);
    const TResult Run = RunCli("edit " + In + " " + Folder / "out.gif" + " --loop 4");
    ASSERT_EQ(Run.Status, 0) << Run.Err;
    // Damage is a warning, not an error: the status above is 0 although Err has text.
    EXPECT_NE(Run.Err.find(In + ": warning: damaged file"), std::string::npos) << Run.Err;
    TGIFImage Image;
    Image.LoadFromFile(Folder / "out.gif");
    // How many frames survive the cut is left open; there must be at least one.
    EXPECT_GT(Image.FrameCount(), 0);
}

// Errors of the file, not of the command line: exit 1, naming the file, nothing written.
TEST(CliEdit, FileErrorsNameTheFile) {
    TTempFolder Folder("gifimage-cli-edit-file-errors");
    struct Row {
        Bytes Data;
        std::string Arguments;
        std::string Message;
    };
    // The first file is valid but holds no frame; the other two are no GIF at all. For those just
    // the file name is expected, so the wording of the reason may change. They take one option
    // that edits extensions and one that edits screens.
    const Row Rows[] = {
        {GIFBuilder().Header("GIF89a", 4, 4).Trailer().Data(), "--reverse",
         "in.gif: no frame to edit"},
        {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'}, "--delay 5", "in.gif: "},
        {Bytes{'n', 'o', 't', ' ', 'a', ' ', 'g', 'i', 'f'}, "--select 0", "in.gif: "},
    };
    for (const Row& R : Rows) {
        const std::string In = Folder.Write("in.gif", R.Data);
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + R.Arguments);
        EXPECT_EQ(Run.Status, 1) << R.Arguments;
        EXPECT_NE(Run.Err.find(R.Message), std::string::npos) << R.Arguments << ": " << Run.Err;
        // The rows share one output path, so a file left by one row would make the later rows fail
        // too.
        EXPECT_FALSE(std::filesystem::exists(Out)) << R.Arguments;
    }
}

TEST(CliEdit, OptionErrorsAreUsageErrors) {
    TTempFolder Folder("gifimage-cli-edit-errors");
    // The input is valid, so a failure can come only from the options.
    const std::string In = Folder.Write("in.gif", Animation());
    struct Row {
        std::string Arguments;
        std::string Message;
    };
    // The limits follow from the 6x4 input with four frames: 4 is the first number past the end,
    // -5 the first before the start, and the crop 2,0,5,4 ends at 2 + 5 = 7, beyond 6. Loop and
    // delay are 16-bit fields, so 70000 is above their 65535. Messages are matched as fragments,
    // some just the option's name.
    const Row Rows[] = {
        {"--select 1-x", "--select: not a frame number or range: 1-x"},
        {"--select 0,,1", "--select: a frame number is missing"},
        {"--select 4", "has no frame 4 (it shows 4 frames)"},
        {"--select -5", "has no frame -5"},
        {"--crop 1,2,3", "--crop: must be X,Y,W,H"},
        {"--crop 0,0,0,2", "--crop: must be X,Y,W,H"},
        {"--crop -1,0,2,2", "--crop: must be X,Y,W,H"},
        {"--crop 2,0,5,4", "--crop: 2,0,5,4 reaches beyond the 6x4 screen"},
        {"--resize 0x5", "--resize: must be WxH"},
        {"--resize _x_", "--resize: must be WxH"},
        {"--resize 10", "--resize: must be WxH"},
        {"--resize 10x10 --scale 2", "--resize and --scale: give one of them"},
        {"--scale -1", "--scale: must be a number above 0"},
        {"--scale 0", "--scale: must be a number above 0"},
        {"--resize-method cubic --scale 2", "lanczos3|nearest"},
        {"--loop sometimes", "--loop: must be a number from 0 to 65535, forever or none"},
        {"--loop 70000", "--loop: must be"},
        {"--delay 70000", "--delay"},
        {"--delay soon", "--delay"},
        {"--colors 1", "--colors"},
        {"--colors 300", "--colors"},
        {"--dither floydsteinberg", "--dither applies only with --colors"},
        {"--colors 4 --dither blur", "--dither"},
    };
    for (const Row& R : Rows) {
        const std::string Out = Folder / "out.gif";
        const TResult Run = RunCli("edit " + In + " " + Out + " " + R.Arguments);
        // Status 2 marks a mistake on the command line, against 1 for a file that cannot be
        // edited.
        EXPECT_EQ(Run.Status, 2) << R.Arguments;
        EXPECT_NE(Run.Err.find(R.Message), std::string::npos) << R.Arguments << ": " << Run.Err;
        EXPECT_FALSE(std::filesystem::exists(Out)) << R.Arguments;
    }
    // A missing output path is also a usage error; it needs its own run because the rows above
    // always pass both paths.
    const TResult NoOut = RunCli("edit " + In);
    EXPECT_EQ(NoOut.Status, 2);
    EXPECT_NE(NoOut.Err.find("edit needs IN and OUT"), std::string::npos) << NoOut.Err;
}

} // namespace
