// gifimage optimize and convert --optimize, run as users run them: what each step does to a
// file, errors that write nothing, and real animations that must play the same when smaller.
#include "tests/support/FrameFixture.h"
#include "tests/tools/CliRun.h"

#include "gif/GIFImage.h"
#include "gif/reduction/GIFOptimizerLossy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>

namespace {

using namespace clirun;

// ---------------------------------------------------------------------------------------------
// What a viewer sees

// A picture the screen shows and for how long, in the painter's hundredths.
struct TShown {
    int Width;
    int Height;
    std::vector<uint32_t> Pixels;
    int Delay;
    bool operator==(const TShown&) const = default;
};

// One pass of File through the composer; a picture that repeats the one before adds its time
// to it, so an optimizer may merge or drop frames that change nothing.
std::vector<TShown> Timeline(const std::string& File) {
    TGIFImage Image;
    Image.LoadFromFile(File);
    TGIFComposer Composer(Image, RGB(0x12, 0x34, 0x56));
    std::vector<TShown> Shown;
    while (Composer.Next()) {
        TBitmap& Picture = Composer.Picture();
        TShown Now{Picture.Width(), Picture.Height(), BitmapColors(Picture), Composer.Delay()};
        if (!Shown.empty() && Shown.back().Width == Now.Width &&
            Shown.back().Height == Now.Height && Shown.back().Pixels == Now.Pixels)
            Shown.back().Delay += Now.Delay;
        else
            Shown.push_back(std::move(Now));
    }
    return Shown;
}

void ExpectSameTimeline(const std::string& Original, const std::string& Optimized) {
    const std::vector<TShown> Want = Timeline(Original);
    const std::vector<TShown> Got = Timeline(Optimized);
    ASSERT_EQ(Got.size(), Want.size()) << "pictures shown";
    for (size_t i = 0; i < Want.size(); ++i) {
        EXPECT_EQ(Got[i].Delay, Want[i].Delay) << "picture " << i;
        EXPECT_TRUE(Got[i] == Want[i]) << "picture " << i << " differs";
    }
}

// The two lines optimize prints: "IN: <bytes> bytes, <n> frames" and
// "OUT: <bytes> bytes, <n> frames (<percent>%)"; then, when it wrote the input unchanged,
// "OUT: optimized it would be <bytes> bytes, not smaller: written unchanged from IN".
struct TReport {
    uintmax_t Before = 0, After = 0;
    int FramesBefore = 0, FramesAfter = 0;
    bool Unchanged = false;
    uintmax_t Optimized = 0; // when unchanged
};

std::optional<TReport> ParseReport(const std::string& Out, const std::string& In,
                                   const std::string& OutFile) {
    const std::regex Lines("(.*): ([0-9]+) bytes, ([0-9]+) frames\n"
                           "(.*): ([0-9]+) bytes, ([0-9]+) frames \\([0-9]+\\.[0-9]%\\)\n"
                           "((.*): optimized it would be ([0-9]+) bytes, not smaller: "
                           "written unchanged from (.*)\n)?");
    std::smatch M;
    if (!std::regex_match(Out, M, Lines) || M[1] != In || M[4] != OutFile) return std::nullopt;
    TReport Report{std::stoull(M[2]), std::stoull(M[5]), std::stoi(M[3]), std::stoi(M[6])};
    if (M[7].matched) {
        if (M[8] != OutFile || M[10] != In) return std::nullopt;
        Report.Unchanged = true;
        Report.Optimized = std::stoull(M[9]);
    }
    return Report;
}

// ---------------------------------------------------------------------------------------------
// One file in which each step has something of its own to do
//
// 8 x 4 screen, a global table of 8: red green blue yellow white black gray magenta.
//   frame 0: full, mostly yellow (index 3), a comment before it (--strip drops it) and a
//            transparency flag for index 7, which none of its pixels has (cleanup drops it)
//   frame 1: frame 0 with a 2 x 2 black block (hide makes the other 28 pixels transparent)
//   frame 2: full, transparent (index 7) but for a green run of 3 at (2, 1) (trim crops to it)
// Yellow is the most used colour, so compacting moves it to the table's front. Frame 0 is
// stored with 4-bit codes where 3 do, as some encoders write it, so that each step alone gives a
// smaller file (the tool writes a file it cannot shrink unchanged).

constexpr uint32_t Yellow = 0xFFFF00;

Bytes FrameZeroPixels() {
    Bytes P(32, 3);
    for (int i : {0, 9, 14, 22, 31})
        P[size_t(i)] = uint8_t(i % 3); // red, green or blue
    P[6] = 4;
    return P;
}

Bytes StepsGif() {
    const Bytes First = FrameZeroPixels();
    Bytes Second = First;
    for (int i : {11, 12, 19, 20})
        Second[size_t(i)] = 5;
    Bytes Third(32, 7);
    for (int i : {10, 11, 12})
        Third[size_t(i)] = 1;
    GIFBuilder B;
    B.Header("GIF89a", 8, 4, 0x82)
        .Colors({0xFF0000, 0x00FF00, 0x0000FF, Yellow, 0xFFFFFF, 0x000000, 0x808080, 0xFF00FF});
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    B.Comment("made by hand");
    B.GraphicControl(1 << 2 | 1, 10, 7).Descriptor(0, 0, 8, 4).Pixels(4, First);
    B.GraphicControl(1 << 2, 20, 0).Descriptor(0, 0, 8, 4).Pixels(3, Second);
    B.GraphicControl(1 << 2 | 1, 30, 7).Descriptor(0, 0, 8, 4).Pixels(3, Third);
    return B.Trailer().Data();
}

bool HasComment(TGIFSubImage& Frame) {
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        if (dynamic_cast<TGIFCommentExtension*>(Frame.ExtensionList->ItemAt(i)) != nullptr)
            return true;
    return false;
}

int OpaquePixels(TGIFSubImage& Frame) {
    const int Transparent = Frame.UsesTransparency && Frame.ControlExtension != nullptr
                                ? Frame.ControlExtension->TransparentIndex()
                                : -1;
    int Count = 0;
    for (int i = 0; i < Frame.PixelDataSize; ++i)
        Count += Frame.PixelData[size_t(i)] != Transparent;
    return Count;
}

TEST(CliOptimize, EachStepDoesItsOwnPartAndThePicturesStayTheSame) {
    TTempFolder Folder("gifimage-cli-optimize-steps");
    const std::string In = Folder.Write("in.gif", StepsGif());
    const std::string Out = Folder / "out.gif";
    struct Row {
        std::string Options; // after OUT; "" runs every step
        bool CommentGone;
        bool Frame0Transparent;
        bool YellowFirst;
        // Unchecked where only crop could have done it: what it drops is its own business.
        std::optional<int> Frame1Opaque;
        std::optional<int> Frame2Width;
    };
    // The tool keeps comments whichever steps run; --strip drops them.
    const Row Rows[] = {
        {"", false, false, true, 4, 3},
        {"--strip", true, false, true, 4, 3},
        {"--steps trim", false, true, false, 32, 3},
        {"--steps hide", false, true, false, 4, 8},
        {"--steps cleanup", false, false, false, 32, 8},
        {"--steps cleanup --strip", true, false, false, 32, 8},
        {"--steps compact", false, true, true, 32, 8},
        {"--steps crop", false, true, false, std::nullopt, std::nullopt},
        {"--steps merge", false, true, false, 32, 8}, // every frame shows another picture
        {"--steps hide,trim", false, true, false, 4, 3},
        {"--steps trim,trim,compact", false, true, true, 32, 3},
        {"--steps crop,compact,cleanup,hide,trim", false, false, true, 4, 3},
        {"--strip --steps crop,compact,cleanup,hide,trim", true, false, true, 4, 3},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Options);
        TResult Got = RunCli("optimize " + In + " " + Out + " " + R.Options);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_EQ(Got.Err, "") << "no progress bar into a pipe";
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Out);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_FALSE(Report->Unchanged) << Got.Out;
        EXPECT_EQ(Report->Before, StepsGif().size());
        EXPECT_EQ(Report->After, ReadBytes(Out).size());

        TGIFImage Image;
        Image.LoadFromFile(Out);
        ASSERT_EQ(Image.FrameCount(), 3);
        EXPECT_EQ(Report->FramesAfter, 3);
        EXPECT_EQ(HasComment(*Image.FrameAt(0)), !R.CommentGone);
        EXPECT_EQ(Image.FrameAt(0)->UsesTransparency, R.Frame0Transparent);
        const uint8_t* First = Image.GlobalTable()->Triples();
        EXPECT_EQ((First[0] << 16 | First[1] << 8 | First[2]) == Yellow, R.YellowFirst);
        if (R.Frame1Opaque) {
            EXPECT_EQ(OpaquePixels(*Image.FrameAt(1)), *R.Frame1Opaque);
        }
        if (R.Frame2Width) {
            EXPECT_EQ(Image.FrameAt(2)->Width(), *R.Frame2Width);
        }
        ExpectSameTimeline(In, Out);
    }
}

// Black and white frames of 2 x 2 over a table of those two colours, as a plain encoder writes
// them: hiding what repeats needs a transparent entry, which doubles the table and makes the
// file larger.
Bytes TwoColourFlips() {
    GIFBuilder B;
    B.Header("GIF89a", 2, 2, 0x80).Colors({0x000000, 0xFFFFFF});
    for (const Bytes& Pixels : {Bytes{0, 0, 0, 0}, Bytes{1, 0, 0, 0}, Bytes{1, 1, 0, 0}})
        B.GraphicControl(0, 50, 0).Descriptor(0, 0, 2, 2).Pixels(2, Pixels);
    return B.Trailer().Data();
}

// A file the optimizer cannot make smaller is written as it came, byte for byte, and the tool
// says so; the file it made smaller, optimized again, is never larger.
TEST(CliOptimize, AFileItCannotShrinkIsWrittenUnchanged) {
    TTempFolder Folder("gifimage-cli-optimize-unchanged");
    const std::string Out = Folder / "out.gif";
    // The steps a user may pick may each be the one that makes the file larger.
    for (const std::string Steps : {" --steps trim,hide,cleanup,compact,crop,local",
                                    " --steps hide", " --steps hide,compact,trim"}) {
        SCOPED_TRACE("flips" + Steps);
        const std::string In = Folder.Write("flips.gif", TwoColourFlips());
        const TResult Got = RunCli("optimize " + In + " " + Out + Steps);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Out);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_TRUE(Report->Unchanged) << Got.Out;
        EXPECT_GE(Report->Optimized, Report->Before);
        EXPECT_EQ(Report->After, Report->Before);
        EXPECT_EQ(Report->FramesAfter, 3);
        EXPECT_EQ(ReadBytes(Out), TwoColourFlips());
    }
    // Once optimized, again: each run writes the smaller of its input and its result.
    std::string In = Folder.Write("steps.gif", StepsGif());
    for (int Run = 0; Run < 3; ++Run) {
        SCOPED_TRACE("optimized " + std::to_string(Run) + " times before");
        const std::string Next = Folder / ("run" + std::to_string(Run) + ".gif");
        const TResult Got = RunCli("optimize " + In + " " + Next);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Next);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_EQ(Report->After, ReadBytes(Next).size());
        if (Report->Unchanged)
            EXPECT_EQ(ReadBytes(Next), ReadBytes(In));
        else
            EXPECT_LT(Report->After, Report->Before);
        EXPECT_EQ(Run == 0, !Report->Unchanged) << "only the first run shrinks it";
        ExpectSameTimeline(In, Next);
        In = Next;
    }
}

// A file that says things to people and programs: comments before the first frame, between
// frames and after the last one, and application extensions the tool does not understand.
// Frame 1 repeats frame 0, so the optimizer drops it and what stood before it must move.
Bytes CommentedGif() {
    const Bytes First = FrameZeroPixels();
    Bytes Third = First;
    for (int i : {10, 11, 12})
        Third[size_t(i)] = 1;
    const auto App = [](GIFBuilder& B, const char(&Ident)[12],
                        std::initializer_list<uint8_t> Data) {
        B.Raw({0x21, 0xFF, 11}).Raw(Bytes(Ident, Ident + 11)).Raw({uint8_t(Data.size())});
        B.Raw(Data).Raw({0});
    };
    GIFBuilder B;
    B.Header("GIF89a", 8, 4, 0x82)
        .Colors({0xFF0000, 0x00FF00, 0x0000FF, Yellow, 0xFFFFFF, 0x000000, 0x808080, 0xFF00FF});
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    B.Comment("first");
    App(B, "XMP DataXMP", {'<', 'x', '/', '>'});
    B.GraphicControl(1 << 2, 10, 0).Descriptor(0, 0, 8, 4).Pixels(4, First);
    B.Comment("second");
    B.GraphicControl(1 << 2, 20, 0).Descriptor(0, 0, 8, 4).Pixels(4, First);
    App(B, "ABCDEFGH123", {1, 2, 3});
    B.Comment("third");
    B.GraphicControl(1 << 2, 30, 0).Descriptor(0, 0, 8, 4).Pixels(4, Third);
    B.Comment("last");
    return B.Trailer().Data();
}

// The comments and unknown application extensions of a file, in file order.
std::vector<std::string> WordsAndData(const std::string& File) {
    TGIFImage Image;
    Image.LoadFromFile(File);
    std::vector<std::string> Found;
    for (int f = 0; f < Image.FrameCount(); ++f) {
        const TGIFExtensionList& List = *Image.FrameAt(f)->ExtensionList;
        for (int e = 0; e < List.ItemCount(); ++e) {
            const TGIFExtension* Extension = List.ExtensionAt(e);
            if (const auto* Comment = dynamic_cast<const TGIFCommentExtension*>(Extension)) {
                std::string Text = "comment";
                for (const std::string& Line : Comment->Lines.Lines())
                    Text += " " + Line;
                Found.push_back(Text);
            } else if (const auto* App = dynamic_cast<const TGIFUnknownAppExtension*>(Extension)) {
                std::string Text = "app " + std::string(App->AppIdent.begin(), App->AppIdent.end());
                for (const auto& Block : App->RawBlocks)
                    for (int i = 0; i < Block->BlockLength; ++i)
                        Text += " " + std::to_string(Block->BlockBytes[size_t(i)]);
                Found.push_back(Text);
            }
        }
    }
    return Found;
}

// Comments and unknown application extensions stay, in their order, whichever steps run and
// whichever frames go; --strip drops them.
TEST(CliOptimize, KeepsCommentsAndUnknownApplicationsUnlessStripped) {
    TTempFolder Folder("gifimage-cli-optimize-comments");
    const std::string In = Folder.Write("in.gif", CommentedGif());
    const std::string Out = Folder / "out.gif";
    const std::vector<std::string> All = WordsAndData(In);
    ASSERT_EQ(All, (std::vector<std::string>{"comment first", "app XMP DataXMP 60 120 47 62",
                                             "comment second", "app ABCDEFGH123 1 2 3",
                                             "comment third", "comment last"}));
    struct Row {
        std::string Options;
        bool Kept;
        int FramesAfter;
    };
    const Row Rows[] = {
        {"", true, 2},
        {" --steps cleanup", true, 3},
        {" --steps crop", true, 3},
        {" --steps trim,hide", true, 3},
        {" --strip", false, 2},
        {" --steps trim --strip", false, 4},
        {" --strip --steps crop,cleanup", false, 2},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE("optimize" + R.Options);
        const TResult Got = RunCli("optimize " + In + " " + Out + R.Options);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Out);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_FALSE(Report->Unchanged) << Got.Out;
        EXPECT_EQ(Report->FramesAfter, R.FramesAfter);
        EXPECT_EQ(WordsAndData(Out), R.Kept ? All : std::vector<std::string>{});
        ExpectSameTimeline(In, Out);
    }
}

TEST(CliOptimize, BadStepsAndBadFilesWriteNothing) {
    TTempFolder Folder("gifimage-cli-optimize-bad");
    const std::string Good = Folder.Write("good.gif", StepsGif());
    const std::string Cut = Folder.Write("cut.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1});
    const std::string Png =
        Folder.Write("picture.png", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I',
                                          'H', 'D', 'R', 0, 0, 0});
    const std::string Existing = Folder.Write("existing.gif", Bytes{1, 2, 3});
    const std::string Fresh = Folder / "fresh.gif";
    const int FilesBefore = Folder.CountFiles();
    struct Row {
        std::string Arguments; // after "optimize", before OUT
        int Status;
        std::vector<std::string> ErrorPieces;
        bool GivesOut = true; // OUT is appended
    };
    const Row Rows[] = {
        {Good + " --steps foo", 1, {"--steps", "foo", "trim,hide,cleanup,compact,crop"}},
        {Good + " --steps trim,Hide", 1, {"--steps", "Hide"}},
        {Good + " --steps trim,", 1, {"--steps", "missing"}},
        {Good + " --steps ''", 1, {"--steps", "missing"}},
        // The palette-reduction request has no name: the tool never asks for a reduction.
        {Good + " --steps palette", 1, {"--steps", "palette"}},
        {Cut + "", 1, {Cut, "Premature end of data"}},
        {Png + "", 1, {Png, "Invalid GIF signature"}},
        {Folder / "missing.gif", 1, {Folder / "missing.gif"}},
        {Good, 2, {"optimize needs IN and OUT\ntry 'gifimage optimize --help'\n"}, false},
        // --steps takes OUT for its list.
        {Good + " --steps", 2, {"optimize needs IN and OUT\ntry 'gifimage optimize --help'\n"}},
        {Good + " --lossy 201", 2, {"--lossy", "201"}},
        {Good + " --lossy -1", 2, {"--lossy"}},
        {Good + " --lossy much", 2, {"--lossy", "much"}},
    };
    for (const Row& R : Rows)
        for (const std::string& Out : {Existing, Fresh}) {
            const std::string Arguments = "optimize " + R.Arguments + (R.GivesOut ? " " + Out : "");
            SCOPED_TRACE(Arguments);
            TResult Got = RunCli(Arguments);
            EXPECT_EQ(Got.Status, R.Status);
            for (const std::string& Piece : R.ErrorPieces)
                EXPECT_NE(Got.Err.find(Piece), std::string::npos) << Piece << " in " << Got.Err;
            EXPECT_EQ(Got.Out, "");
            EXPECT_EQ(ReadBytes(Existing), (Bytes{1, 2, 3}));
            EXPECT_FALSE(std::filesystem::exists(Fresh));
            EXPECT_EQ(Folder.CountFiles(), FilesBefore) << "no temporary file left behind";
        }
    // A folder that does not exist cannot take OUT; the message names OUT.
    const std::string Nowhere = Folder / "no/such/folder/out.gif";
    TResult Got = RunCli("optimize " + Good + " " + Nowhere);
    EXPECT_EQ(Got.Status, 1);
    EXPECT_NE(Got.Err.find(Nowhere), std::string::npos) << Got.Err;
    EXPECT_EQ(Got.Out, "");
}

// ---------------------------------------------------------------------------------------------
// Real animations

// Frames full frames of a shaded ball moving over a still textured background, all opaque and
// kept, over one global table of Colors entries (a power of two, 16 or more); the background
// uses all but the last 8 entries, the ball those.
Bytes SpriteAnimation(int Colors, int Frames) {
    constexpr int W = 64, H = 40, Radius = 7;
    const int Bits = int(std::log2(Colors));
    GIFBuilder B;
    B.Header("GIF89a", W, H, uint8_t(0x80 | (Bits - 1) << 4 | (Bits - 1)));
    Bytes Table;
    for (int i = 0; i < Colors; ++i)
        Table.insert(Table.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    B.Raw(Table);
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    const int Ground = Colors - 8;
    for (int F = 0; F < Frames; ++F) {
        const int Cx = 8 + F * 5, Cy = 20 + int(12 * std::sin(F * 0.7));
        Bytes Pixels;
        for (int Y = 0; Y < H; ++Y)
            for (int X = 0; X < W; ++X) {
                const int D2 = (X - Cx) * (X - Cx) + (Y - Cy) * (Y - Cy);
                Pixels.push_back(D2 <= Radius * Radius
                                     ? uint8_t(Ground + D2 * 8 / (Radius * Radius + 1))
                                     : uint8_t((X * 7 + Y * 13 + (X * Y) % 11) % Ground));
            }
        B.GraphicControl(1 << 2, uint16_t(4 + F % 3), 0).Descriptor(0, 0, W, H);
        B.Pixels(uint8_t(std::max(Bits, 2)), Pixels);
    }
    return B.Trailer().Data();
}

TEST(CliOptimize, RealAnimationsPlayTheSameAndShrink) {
    TTempFolder Folder("gifimage-cli-optimize-real");
    struct Row {
        int Colors;
        bool MustShrink; // a full table leaves no index to make unchanged pixels transparent
    };
    for (const Row& R : {Row{64, true}, Row{256, false}}) {
        SCOPED_TRACE(std::to_string(R.Colors) + " colours");
        // As the tool itself writes the file: the sizes then compare the optimizer alone.
        const std::string Made = Folder.Write("made.gif", SpriteAnimation(R.Colors, 12));
        const std::string In = Folder / "in.gif";
        ASSERT_EQ(RunCli("save " + Made + " " + In).Status, 0);
        const std::string Out = Folder / "out.gif";
        TResult Got = RunCli("optimize " + In + " " + Out);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_EQ(Got.Err, "");
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Out);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_EQ(Report->Before, ReadBytes(In).size());
        EXPECT_EQ(Report->After, ReadBytes(Out).size());
        EXPECT_EQ(Report->FramesBefore, 12);
        EXPECT_LE(Report->After, Report->Before);
        if (R.MustShrink) {
            EXPECT_LT(Report->After * 2, Report->Before) << "less than half";
        }
        ExpectSameTimeline(In, Out);

        // convert --optimize runs the same steps on what it makes.
        const std::string Plain = Folder / "plain.gif", Optimized = Folder / "optimized.gif";
        ASSERT_EQ(RunCli("convert " + In + " " + Plain).Status, 0);
        Got = RunCli("convert " + In + " " + Optimized + " --optimize");
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_EQ(Got.Out, "");
        EXPECT_LE(ReadBytes(Optimized).size(), ReadBytes(Plain).size());
        if (R.MustShrink) {
            EXPECT_LT(ReadBytes(Optimized).size() * 2, ReadBytes(Plain).size());
        }
        ExpectSameTimeline(Plain, Optimized);
    }
}

// --lossy 0 writes what optimize writes without it; a higher level writes a smaller file that
// shows as many pictures as long, each pixel within the level's bound; convert --lossy as well.
TEST(CliOptimize, LossyLevelsShrinkWithinTheirBound) {
    TTempFolder Folder("gifimage-cli-optimize-lossy");
    const std::string Made = Folder.Write("made.gif", SpriteAnimation(256, 12));
    const std::string In = Folder / "in.gif";
    ASSERT_EQ(RunCli("save " + Made + " " + In).Status, 0);
    const std::string Plain = Folder / "plain.gif", Zero = Folder / "zero.gif";
    ASSERT_EQ(RunCli("optimize " + In + " " + Plain).Status, 0);
    ASSERT_EQ(RunCli("optimize " + In + " " + Zero + " --lossy 0").Status, 0);
    EXPECT_EQ(ReadBytes(Zero), ReadBytes(Plain));

    auto ExpectWithinBound = [](const std::string& Original, const std::string& Lossy, int Level) {
        const std::vector<TShown> Want = Timeline(Original), Got = Timeline(Lossy);
        ASSERT_EQ(Got.size(), Want.size()) << "pictures shown";
        for (size_t i = 0; i < Want.size(); ++i) {
            EXPECT_EQ(Got[i].Delay, Want[i].Delay) << "picture " << i;
            ASSERT_EQ(Got[i].Pixels.size(), Want[i].Pixels.size());
            int Beyond = 0;
            for (size_t p = 0; p < Want[i].Pixels.size(); ++p) {
                const uint32_t A = Want[i].Pixels[p], B = Got[i].Pixels[p];
                const uint8_t RGBA[3] = {uint8_t(A >> 16), uint8_t(A >> 8), uint8_t(A)};
                const uint8_t RGBB[3] = {uint8_t(B >> 16), uint8_t(B >> 8), uint8_t(B)};
                Beyond += !WithinLossyBound(RGBA, RGBB, LossyBound(Level));
            }
            EXPECT_EQ(Beyond, 0) << "picture " << i;
        }
    };
    for (int Level : {60, 200}) {
        SCOPED_TRACE("level " + std::to_string(Level));
        const std::string Lossy = Folder / "lossy.gif";
        TResult Got = RunCli("optimize " + In + " " + Lossy + " --lossy " + std::to_string(Level));
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        const std::optional<TReport> Report = ParseReport(Got.Out, In, Lossy);
        ASSERT_TRUE(Report) << Got.Out;
        EXPECT_FALSE(Report->Unchanged);
        EXPECT_LT(ReadBytes(Lossy).size(), ReadBytes(Plain).size());
        ExpectWithinBound(In, Lossy, Level);

        const std::string Optimized = Folder / "optimized.gif", Converted = Folder / "lossy-c.gif";
        ASSERT_EQ(RunCli("convert " + In + " " + Optimized + " --optimize").Status, 0);
        Got = RunCli("convert " + In + " " + Converted + " --lossy " + std::to_string(Level));
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        EXPECT_LT(ReadBytes(Converted).size(), ReadBytes(Optimized).size());
        ExpectWithinBound(In, Converted, Level);
    }
}

// The same for the animated files of the shared conformance suite, where they are.
TEST(CliOptimize, ConformanceAnimationsPlayTheSame) {
    const std::filesystem::path Suite =
        std::filesystem::path(GIFIMAGE_SHARED_DIR) / "conformance" / "pygif";
    if (!std::filesystem::is_directory(Suite))
        GTEST_SKIP() << Suite << " is not there: the shared conformance files are missing";
    TTempFolder Folder("gifimage-cli-optimize-suite");
    int Tried = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Suite)) {
        const std::string Name = Entry.path().filename().string();
        if (Entry.path().extension() != ".gif" || Name.rfind("animation", 0) != 0) continue;
        SCOPED_TRACE(Name);
        const std::string Out = Folder / Name;
        TResult Got = RunCli("optimize " + Entry.path().string() + " " + Out);
        ASSERT_EQ(Got.Status, 0) << Got.Err;
        ExpectSameTimeline(Entry.path().string(), Out);
        ++Tried;
    }
    EXPECT_GT(Tried, 0) << "no animation in " << Suite;
}

// A terminal sees the optimizer's progress; a pipe (every test above) sees none of it.
TEST(CliOptimize, ProgressBarOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    TTempFolder Folder("gifimage-cli-optimize-tty");
    const std::string In = Folder.Write("in.gif", SpriteAnimation(64, 12));
    const std::string Out = Folder / "out.gif";
    // script gives the command a terminal; its stdout goes to a file, its stderr stays there.
    const std::string Command = "script -qec '" + std::string(GIFIMAGE_CLI) + " optimize " + In +
                                " " + Out + " >/dev/null' /dev/null";
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Terminal;
    char Buffer[4096];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
        Terminal.append(Buffer, N);
    EXPECT_EQ(pclose(Pipe), 0) << Terminal;
    EXPECT_NE(Terminal.find("Optimizing..."), std::string::npos) << Terminal;
    EXPECT_TRUE(std::filesystem::exists(Out));
}

} // namespace
