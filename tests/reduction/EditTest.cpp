// Editing animations: the screens picked, reversed, cropped and resized must be what the result
// shows, frame by frame and for the same times (checked with the composer against the input's
// own screens, transformed here the plain way); edits of extensions keep every other byte.
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"

#include "gif/reduction/GIFEdit.h"

#include <cstring>
#include <functional>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF,
                   Black = 0x000000;

// The screen after each frame over one backdrop (24-bit rows), with the painter's delay: one
// entry per frame, equal screens not merged, so that frames can be picked by number.
struct TPlainScreens {
    int Width = 0, Height = 0;
    std::vector<TShownPicture> Screens;
};

TPlainScreens FrameScreens(TGIFImage& Image, TColor Backdrop) {
    TPlainScreens S{Image.GetWidth(), Image.GetHeight(), {}};
    TGIFComposer Composer(Image, Backdrop);
    while (Composer.Next()) {
        TBitmap& P = Composer.Picture();
        std::vector<uint8_t> Pixels;
        for (int Y = 0; Y < P.Height(); ++Y)
            Pixels.insert(Pixels.end(), P.ScanLine(Y), P.ScanLine(Y) + size_t(P.Width()) * 3);
        S.Screens.push_back({std::move(Pixels), Composer.Delay(), Composer.FrameIndex()});
    }
    return S;
}

// What ComposedTimeline gives for such screens: equal neighbours merged, their times added.
TComposedTimeline Merged(const TPlainScreens& S) {
    TComposedTimeline T;
    for (const TShownPicture& P : S.Screens) {
        if (!T.empty() && T.back().Pixels == P.Pixels)
            T.back().Delay = std::min(T.back().Delay + P.Delay, LongestShownDelay);
        else
            T.push_back(P);
    }
    return T;
}

// The plain transformations the edits must match.
using TPlainChange = std::function<void(TPlainScreens&)>;

TPlainChange PlainSelect(std::vector<int> Order) {
    return [Order](TPlainScreens& S) {
        std::vector<TShownPicture> Chosen;
        for (int i : Order)
            Chosen.push_back(S.Screens[size_t(i)]);
        S.Screens = Chosen;
    };
}

void PlainReverse(TPlainScreens& S) {
    std::reverse(S.Screens.begin(), S.Screens.end());
}

TPlainChange PlainCrop(TRect R) {
    return [R](TPlainScreens& S) {
        for (TShownPicture& P : S.Screens) {
            std::vector<uint8_t> Kept;
            for (int Y = R.Top; Y < R.Bottom; ++Y)
                for (int X = R.Left; X < R.Right; ++X)
                    Kept.insert(Kept.end(),
                                &P.Pixels[(size_t(Y) * size_t(S.Width) + size_t(X)) * 3],
                                &P.Pixels[(size_t(Y) * size_t(S.Width) + size_t(X)) * 3 + 3]);
            P.Pixels = Kept;
        }
        S.Width = R.Width();
        S.Height = R.Height();
    };
}

// Each pixel becomes a Factor x Factor block, as nearest sampling enlarges.
TPlainChange PlainEnlarge(int Factor) {
    return [Factor](TPlainScreens& S) {
        const int W = S.Width * Factor, H = S.Height * Factor;
        for (TShownPicture& P : S.Screens) {
            std::vector<uint8_t> Big;
            for (int Y = 0; Y < H; ++Y)
                for (int X = 0; X < W; ++X) {
                    const size_t From =
                        (size_t(Y / Factor) * size_t(S.Width) + size_t(X / Factor)) * 3;
                    Big.insert(Big.end(), &P.Pixels[From], &P.Pixels[From + 3]);
                }
            P.Pixels = Big;
        }
        S.Width = W;
        S.Height = H;
    };
}

TPlainChange PlainDelay(int Delay) {
    return [Delay](TPlainScreens& S) {
        for (TShownPicture& P : S.Screens)
            P.Delay = Delay;
    };
}

// Edits Input's screens, makes frames of them, optimizes them unless told not to, and answers
// the result as a file would give it back.
std::unique_ptr<TGIFImage> Edited(TGIFImage& Input, const std::function<void(TEditScreens&)>& Edit,
                                  bool Optimize = true) {
    TEditScreens Screens = ComposeScreens(Input);
    Edit(Screens);
    TGIFImage Made;
    MakeFramesFromScreens(Made, Screens);
    if (Optimize) Made.OptimizeImage(AllOptimizeSteps, rdNone, dkNearest, 8);
    return ReloadedCopy(Made);
}

// Frames with every disposal, transparency, a local table and a delay of 0.
std::unique_ptr<TGIFImage> Disposals() {
    TGIFImage Image;
    Image.SetWidth(6);
    Image.SetHeight(4);
    SetGlobalColors(Image, {Red, Green, Blue, White, Black});
    Bytes Pattern;
    for (int i = 0; i < 24; ++i)
        Pattern.push_back(uint8_t(i % 4));
    AddFrame(Image, {0, 0, 6, 4, Pattern, {}, -1, 10, fdKeep});
    AddFrame(Image, {1, 1, 2, 2, {1, 4, 1, 1}, {}, 4, 20, fdRestoreBackground});
    AddFrame(Image, {3, 0, 3, 1, {2, 2, 2}, {}, -1, 5, fdRestorePrevious});
    AddFrame(Image, {4, 2, 2, 2, {0, 1, 1, 0}, {0x123456, 0x654321}, -1, 0, fdKeep});
    AddFrame(Image, {0, 0, 2, 1, {3, 3}, {}, -1, 30, fdRestoreBackground});
    return ReloadedCopy(Image);
}

// A screen the frames never cover whole: what shows through stays transparent.
std::unique_ptr<TGIFImage> Sparse() {
    TGIFImage Image;
    Image.SetWidth(5);
    Image.SetHeight(5);
    SetGlobalColors(Image, {Red, Green, Blue, White});
    AddFrame(Image, {1, 1, 2, 2, {0, 1, 2, 3}, {}, -1, 10, fdKeep});
    AddFrame(Image, {3, 3, 2, 2, {1, 1, 1, 1}, {}, -1, 10, fdRestoreBackground});
    AddFrame(Image, {0, 0, 1, 1, {2}, {}, -1, 15, fdKeep});
    AddFrame(Image, {0, 0, 1, 1, {2}, {}, -1, 15, fdKeep}); // shows the same screen again
    return ReloadedCopy(Image);
}

TEST(EditScreens, ResultShowsTheInputsScreensTransformed) {
    struct Row {
        const char* Name;
        std::function<void(TEditScreens&)> Edit;
        std::vector<TPlainChange> Expect;
    };
    const Row Rows[] = {
        {"select in the order given",
         [](TEditScreens& S) {
             SelectScreens(S, {2, 0, 1, 1, 3});
         },
         {PlainSelect({2, 0, 1, 1, 3})}},
        {"select one", [](TEditScreens& S) { SelectScreens(S, {1}); }, {PlainSelect({1})}},
        {"reverse", ReverseScreens, {PlainReverse}},
        {"crop",
         [](TEditScreens& S) {
             CropScreens(S, {1, 1, 5, 4});
         },
         {PlainCrop({1, 1, 5, 4})}},
        {"crop to one pixel",
         [](TEditScreens& S) {
             CropScreens(S, {2, 1, 3, 2});
         },
         {PlainCrop({2, 1, 3, 2})}},
        {"enlarge by nearest",
         [](TEditScreens& S) { ResizeScreens(S, S.Width * 3, S.Height * 3, smNearest); },
         {PlainEnlarge(3)}},
        {"new delays",
         [](TEditScreens& S) {
             for (TEditScreen& E : S.Screens)
                 E.Delay = 7;
         },
         {PlainDelay(7)}},
        {"select, reverse and crop",
         [](TEditScreens& S) {
             SelectScreens(S, {0, 1, 2});
             ReverseScreens(S);
             CropScreens(S, {0, 0, 3, 2});
         },
         {PlainSelect({0, 1, 2}), PlainReverse, PlainCrop({0, 0, 3, 2})}},
    };
    for (auto Make : {Disposals, Sparse}) {
        std::unique_ptr<TGIFImage> Input = Make();
        for (const Row& R : Rows) {
            for (bool Optimize : {false, true}) {
                std::unique_ptr<TGIFImage> Output = Edited(*Input, R.Edit, Optimize);
                // What no frame drew shows the backdrop: two backdrops tell it from drawn pixels.
                for (TColor Backdrop : {RGB(0x10, 0x20, 0x30), RGB(0xEF, 0xDF, 0xCF)}) {
                    TPlainScreens Want = FrameScreens(*Input, Backdrop);
                    for (const TPlainChange& Change : R.Expect)
                        Change(Want);
                    ASSERT_EQ(Output->GetWidth(), Want.Width) << R.Name;
                    ASSERT_EQ(Output->GetHeight(), Want.Height) << R.Name;
                    EXPECT_EQ(TimelineDifference(Merged(Want), ComposedTimeline(*Output, Backdrop),
                                                 Want.Width),
                              "")
                        << R.Name << (Optimize ? ", optimized" : "") << ", " << Input->FrameCount()
                        << "-frame input";
                }
            }
        }
    }
}

TEST(EditScreens, FramesDrawOnlyWhatChanged) {
    // Reversed, the sparse animation's frames each change a few pixels of a 5 x 5 screen.
    std::unique_ptr<TGIFImage> Input = Sparse();
    std::unique_ptr<TGIFImage> Made = Edited(*Input, ReverseScreens, false);
    // The two equal screens become one frame.
    ASSERT_EQ(Made->FrameCount(), Input->FrameCount() - 1);
    for (int i = 1; i < Made->FrameCount(); ++i)
        EXPECT_LT(Made->FrameAt(i)->Width() * Made->FrameAt(i)->Height(), 25) << "frame " << i;
    std::unique_ptr<TGIFImage> Optimized = Edited(*Input, ReverseScreens, true);
    TMemoryStream A, B;
    Made->SaveToStream(A);
    Optimized->SaveToStream(B);
    EXPECT_LE(B.Size(), A.Size());
}

// A screen of two halves, each drawn by a frame of 128 greys of its own table: 256 colours
// at once, more than a frame's table holds beside a transparent entry.
TEST(EditScreens, MoreColoursThanATableHoldsComeClose) {
    TGIFImage Image;
    Image.SetWidth(32);
    Image.SetHeight(8);
    Bytes Indices;
    for (int i = 0; i < 128; ++i)
        Indices.push_back(uint8_t(i));
    std::vector<uint32_t> Dark = GreyRamp(128), Light;
    for (int i = 128; i < 256; ++i)
        Light.push_back(uint32_t(i) * 0x010101u);
    AddFrame(Image, {0, 0, 16, 8, Indices, Dark, -1, 10, fdKeep});
    AddFrame(Image, {16, 0, 16, 8, Indices, Light, -1, 10, fdKeep});
    std::unique_ptr<TGIFImage> Input = ReloadedCopy(Image);
    std::unique_ptr<TGIFImage> Output =
        Edited(*Input, [](TEditScreens& S) { SelectScreens(S, {1}); });
    const TPlainScreens Want = FrameScreens(*Input, clBlack);
    const TComposedTimeline Got = ComposedTimeline(*Output, clBlack);
    ASSERT_EQ(Got.size(), 1u);
    int Worst = 0;
    for (size_t i = 0; i < Got[0].Pixels.size(); ++i)
        Worst = std::max(Worst, std::abs(int(Got[0].Pixels[i]) - int(Want.Screens[1].Pixels[i])));
    EXPECT_LE(Worst, 2) << "the closest greys share an entry";
}

// Lanczos on screens of one colour with transparent parts: the colour stays exact, and a pixel
// shows where more than half of it is covered.
TEST(EditScreens, LanczosKeepsColoursAndCoverage) {
    TGIFImage Image;
    Image.SetWidth(8);
    Image.SetHeight(4);
    AddFrame(Image, {4, 0, 4, 4, Bytes(16, 0), {Red}, -1, 10, fdKeep});
    AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10, fdKeep});
    std::unique_ptr<TGIFImage> Input = ReloadedCopy(Image);
    struct Row {
        int Width, Height;
    };
    for (const Row R : {Row{16, 8}, Row{4, 2}, Row{12, 5}}) {
        TEditScreens S = ComposeScreens(*Input);
        ResizeScreens(S, R.Width, R.Height, smLanczos3);
        ASSERT_EQ(S.Width, R.Width);
        ASSERT_EQ(S.Screens.size(), 2u);
        const std::vector<uint8_t>& First = S.Screens[0].Pixels;
        for (int Y = 0; Y < R.Height; ++Y)
            for (int X = 0; X < R.Width; ++X) {
                const uint8_t* P = &First[(size_t(Y) * size_t(R.Width) + size_t(X)) * 4];
                // The red half begins at half the width.
                const bool Covered = (X + 0.5) * 8.0 / R.Width > 4.0;
                EXPECT_EQ(P[3], Covered ? 255 : 0) << R.Width << " x " << R.Height << " at " << X;
                if (Covered) {
                    EXPECT_EQ(LoadLE24(P), Red) << R.Width << " x " << R.Height << " at " << X;
                }
            }
        // Far from the corner the second frame drew, nothing changed; a reduction to 2 rows
        // reaches it from every row.
        if (R.Height < 4) continue;
        const std::vector<uint8_t>& Second = S.Screens[1].Pixels;
        const size_t Row = size_t(R.Width) * 4;
        EXPECT_EQ(std::vector<uint8_t>(First.end() - long(Row), First.end()),
                  std::vector<uint8_t>(Second.end() - long(Row), Second.end()));
    }
}

std::vector<uint32_t> ScreenColors(const TEditScreens& S) {
    std::vector<uint32_t> Colors;
    for (const TEditScreen& E : S.Screens)
        for (size_t i = 0; i < E.Pixels.size(); i += 4)
            Colors.push_back(LoadLE24(&E.Pixels[i]));
    std::sort(Colors.begin(), Colors.end());
    Colors.erase(std::unique(Colors.begin(), Colors.end()), Colors.end());
    return Colors;
}

// One palette for all screens, as many colours as the input showed, at most 255.
TEST(EditScreens, LanczosMapsToOnePaletteOfTheInputsColourCount) {
    struct Row {
        int Colors;
        size_t AtLeast, AtMost;
    };
    for (const Row R : {Row{256, 21, 255}, Row{3, 2, 3}}) {
        TGIFImage Image;
        Image.SetWidth(16);
        Image.SetHeight(16);
        Bytes Pixels;
        for (int i = 0; i < 256; ++i)
            Pixels.push_back(uint8_t((i + i / 16) % R.Colors)); // neighbours differ
        std::vector<uint32_t> Table = GreyRamp(R.Colors - 1);
        Table.push_back(Red);
        AddFrame(Image, {0, 0, 16, 16, Pixels, Table, -1, 10, fdKeep});
        AddFrame(Image, {0, 0, 4, 4, Bytes(16, 0), {Red}, -1, 10, fdKeep});
        std::unique_ptr<TGIFImage> Input = ReloadedCopy(Image);
        TEditScreens S = ComposeScreens(*Input);
        ResizeScreens(S, 11, 9, smLanczos3);
        const std::vector<uint32_t> Colors = ScreenColors(S);
        EXPECT_LE(Colors.size(), R.AtMost) << R.Colors << " colours";
        EXPECT_GE(Colors.size(), R.AtLeast) << R.Colors << " colours: not lumped together";
    }
}

TEST(EditScreens, SizesAndLimits) {
    EXPECT_EQ(KeptAspectSize(640, 421, 320, 0), std::make_pair(320, 211));
    EXPECT_EQ(KeptAspectSize(10, 20, 0, 5), std::make_pair(3, 5));
    EXPECT_EQ(KeptAspectSize(1000, 1, 10, 0), std::make_pair(10, 1));
    EXPECT_EQ(KeptAspectSize(10, 20, 7, 9), std::make_pair(7, 9));
    EXPECT_EQ(ScaledSize(10, 20, 0.5), std::make_pair(5, 10));
    EXPECT_EQ(ScaledSize(3, 3, 0.1), std::make_pair(1, 1));
    EXPECT_EQ(ScaledSize(40000, 2, 4.0), std::make_pair(MaxScreenExtent, 8));

    std::unique_ptr<TGIFImage> Input = Sparse();
    TEditScreens S = ComposeScreens(*Input);
    EXPECT_THROW(CropScreens(S, {3, 3, 6, 5}), GIFException);
    EXPECT_THROW(CropScreens(S, {2, 2, 2, 3}), GIFException);
    EXPECT_THROW(ResizeScreens(S, 0, 5, smNearest), GIFException);
    EXPECT_THROW(ResizeScreens(S, 5000, 5000, smNearest), GIFException);
    EXPECT_EQ(S.Width, 5) << "a refused edit changes nothing";

    // A huge screen is refused before anything is allocated for it.
    TGIFImage Huge;
    Huge.SetWidth(5000);
    Huge.SetHeight(5000);
    AddFrame(Huge, {0, 0, 1, 1, {0}, {Red}, -1, 10, fdKeep});
    EXPECT_THROW(ComposeScreens(Huge), GIFException);
}

TEST(EditScreens, CarriesLoopAndComments) {
    TGIFImage Image;
    Image.SetWidth(2);
    Image.SetHeight(1);
    TGIFSubImage* First = AddFrame(Image, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 10, fdKeep});
    AddFrame(Image, {0, 0, 1, 1, {0}, {Blue}, -1, 10, fdKeep});
    auto* Loop = new TGIFAppExtNSLoop(First);
    Loop->LoopCount = 3;
    First->ExtensionList->Entries.Insert(0, Loop);
    auto* Comment = new TGIFCommentExtension(Image.FrameAt(1));
    Comment->Lines.Add("made in code");
    Image.FrameAt(1)->ExtensionList->Entries.Insert(0, Comment);
    std::unique_ptr<TGIFImage> Input = ReloadedCopy(Image);

    TEditScreens S = ComposeScreens(*Input);
    ReverseScreens(S);
    TGIFImage Made;
    MakeFramesFromScreens(Made, S);
    Made.OptimizeImage(AllOptimizeSteps, rdNone, dkNearest, 8);
    CarryExtensions(*Input, Made);
    std::unique_ptr<TGIFImage> Output = ReloadedCopy(Made);
    ASSERT_GT(Output->FrameCount(), 0);
    TGIFExtensionList& List = *Output->FrameAt(0)->ExtensionList;
    int Loops = 0;
    std::string Text;
    for (int i = 0; i < List.ItemCount(); ++i) {
        if (auto* L = dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(i))) {
            ++Loops;
            EXPECT_EQ(L->LoopCount, 3);
        }
        if (auto* C = dynamic_cast<TGIFCommentExtension*>(List.ExtensionAt(i)))
            for (const std::string& Line : C->Lines.Lines())
                Text += Line;
    }
    EXPECT_EQ(Loops, 1);
    EXPECT_NE(Text.find("made in code"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Extensions edited in the bytes

const Bytes LoopBytes(uint16_t Count) {
    Bytes B = {0x21, 0xFF, 11};
    for (char C : std::string("NETSCAPE2.0"))
        B.push_back(uint8_t(C));
    B.insert(B.end(), {3, 1, uint8_t(Count), uint8_t(Count >> 8), 0});
    return B;
}

const Bytes OtherApp = {0x21, 0xFF, 11,  'X', 'M', 'P', ' ',  'D',  'a',
                        't',  'a',  'X', 'M', 'P', 2,   0xAB, 0xCD, 0};
const Bytes PlainText = {0x21, 0x01, 12, 0, 0, 0, 0, 2, 1, 1, 1, 1, 1, 0, 0, 3, 'a', 'b', 'c', 0};
// Two frames as another encoder might write them: the first with a control extension, the
// second without; their bytes must come through unchanged.
const Bytes FrameOne = GIFBuilder().Descriptor(0, 0, 2, 1).Pixels(2, {0, 1}).Data();
const Bytes FrameTwo = GIFBuilder()
                           .Descriptor(1, 0, 1, 1, 0x80)
                           .Colors({Blue, White})
                           .ImageData(2, {0x44, 0x01})
                           .Data();

struct TParts {
    std::string Version = "GIF89a";
    Bytes BeforeFirst;
    Bytes FirstControl = GIFBuilder().GraphicControl(0x04, 10, 0).Data();
    Bytes BeforeSecond;
    bool Trailer = true;
};

Bytes FileOf(const TParts& P) {
    GIFBuilder B;
    B.Header(P.Version, 2, 1, 0x80).Colors({Red, Green});
    B.Raw(P.BeforeFirst).Raw(P.FirstControl).Raw(FrameOne).Raw(P.BeforeSecond).Raw(FrameTwo);
    if (P.Trailer) B.Trailer();
    return B.Data();
}

Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes All;
    for (const Bytes& P : Parts)
        All.insert(All.end(), P.begin(), P.end());
    return All;
}

TEST(EditExtensions, ChangesOnlyTheBlocksAsked) {
    const Bytes Comment = GIFBuilder().Comment("old").Data();
    const TParts Input{"GIF89a", Join({LoopBytes(0), Comment, OtherApp}),
                       GIFBuilder().GraphicControl(0x04, 10, 0).Data(), PlainText, true};
    struct Row {
        const char* Name;
        TExtensionEdit Edit;
        TParts Expected;
    };
    TExtensionEdit Delay, Loop, NoLoop, Strip, Comments, Nothing;
    Delay.Delay = 5;
    Loop.Loop = lcSet;
    Loop.LoopCount = 7;
    NoLoop.Loop = lcRemove;
    Strip.Strip = true;
    Comments.Comments = {"new", std::string(300, 'x')};
    Comments.Strip = true;
    const Row Rows[] = {
        {"nothing", Nothing, Input},
        {"delay",
         Delay,
         {"GIF89a", Input.BeforeFirst, GIFBuilder().GraphicControl(0x04, 5, 0).Data(),
          Join({PlainText, GIFBuilder().GraphicControl(0, 5, 0).Data()}), true}},
        {"loop",
         Loop,
         {"GIF89a", Join({LoopBytes(7), Comment, OtherApp}), Input.FirstControl, PlainText, true}},
        {"no loop",
         NoLoop,
         {"GIF89a", Join({Comment, OtherApp}), Input.FirstControl, PlainText, true}},
        {"strip", Strip, {"GIF89a", LoopBytes(0), Input.FirstControl, {}, true}},
        {"comments after the loop, the old ones stripped",
         Comments,
         {"GIF89a",
          Join({LoopBytes(0), GIFBuilder().Comment("new").Comment(std::string(300, 'x')).Data()}),
          Input.FirstControl,
          {},
          true}},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(EditExtensions(FileOf(Input), R.Edit), FileOf(R.Expected)) << R.Name;
}

TEST(EditExtensions, AddsWhatIsMissing) {
    TExtensionEdit Edit;
    Edit.Delay = 300;
    Edit.Loop = lcSet;
    Edit.LoopCount = 0;
    // A file of 87a without extensions and trailer gains them, and becomes 89a.
    const Bytes Input = FileOf({"GIF87a", {}, {}, {}, false});
    const Bytes Want =
        FileOf({"GIF89a", LoopBytes(0), GIFBuilder().GraphicControl(0, 300, 0).Data(),
                GIFBuilder().GraphicControl(0, 300, 0).Data(), true});
    EXPECT_EQ(EditExtensions(Input, Edit), Want);
    // What follows the trailer is not the file's to judge.
    Bytes Tail = FileOf({"GIF89a", {}, {}, {}, true});
    Tail.insert(Tail.end(), {1, 2, 3});
    TExtensionEdit None;
    EXPECT_EQ(EditExtensions(Tail, None), Tail);
}

TEST(EditExtensions, DamagedFilesAreRefused) {
    const Bytes Whole = FileOf({});
    std::vector<Bytes> Damaged = {{}, Bytes(Whole.begin(), Whole.begin() + 10)};
    // Cut inside each block: the header's table, an extension, the first frame's data.
    for (size_t Cut : {size_t(15), size_t(22), Whole.size() - FrameTwo.size() - 3})
        Damaged.emplace_back(Whole.begin(), Whole.begin() + long(Cut));
    Bytes Stray = Whole;
    Stray.insert(Stray.begin() + 19, 0x99); // a byte that starts no block
    Damaged.push_back(Stray);
    TExtensionEdit Edit;
    Edit.Delay = 1;
    for (const Bytes& D : Damaged)
        EXPECT_THROW(EditExtensions(D, Edit), GIFException) << D.size() << " bytes";
}

} // namespace
