// Loads every file of the public pygif GIF test suite (../shared/conformance/pygif, see its
// README.md) and checks the outcome, the logical screen, the loop extension, for files of one
// image the decoded pixels, and for every file the screens the composer composes against the
// suite's expected pictures.
#include "tests/support/GIFBuilder.h"

#include "gif/painting/TGIFComposer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const fs::path SuiteDir = fs::path(GIFIMAGE_SHARED_DIR) / "conformance" / "pygif";

// Files for which the suite made no expected picture although they are valid.
const std::set<std::string> NoReference = {"plain-text", "max-size"};

// Where our loader answers otherwise than the suite expects, or reports warnings on the way.
struct Difference {
    std::string Name;
    const char* Raises = nullptr;           // the message the load fails with; nullptr: it loads
    std::vector<std::string> Warnings = {}; // every warning reported, in order
    int Frames = -1;                        // the frames the load yields; -1: not checked
    int ScreenWidth = 0, ScreenHeight = 0;  // the screen after loading; 0: as the suite says
    // Frame 0 starts with these indices; neither they nor the painted screen give the picture.
    std::vector<uint8_t> Indices = {};
    const char* LoopCount = nullptr; // the loop count found; nullptr: as the suite says
    const char* Reason = "";
};

const char* const ExceedsScreen = "Image exceeds Logical Screen size";
const char* const Underrun = "Decoder bit buffer under-run";

const std::vector<Difference> Differences = {
    {.Name = "zero-width",
     .Frames = 0,
     .Reason = "a screen of zero width is taken as read; the file has no image to place"},
    {.Name = "zero-height",
     .Frames = 0,
     .Reason = "a screen of zero height is taken as read; the file has no image to place"},
    {.Name = "zero-size",
     .Frames = 0,
     .Reason = "a screen of zero size is taken as read; the file has no image to place"},
    {.Name = "image-zero-width",
     .Warnings = {ExceedsScreen},
     .Frames = 1,
     .Indices = {0},
     .Reason = "a frame of zero width takes the screen's size; the trailer byte is then read as "
               "the code size, no data follows, and the pixel keeps the fill index 0"},
    {.Name = "image-zero-height",
     .Raises = "Premature end of data",
     .Warnings = {ExceedsScreen},
     .Reason = "the frame takes the screen's size, then its local colour table is cut short"},
    {.Name = "image-zero-size",
     .Raises = "Premature end of data",
     .Warnings = {ExceedsScreen},
     .Reason = "the frame takes the screen's size, then its local colour table is cut short"},
    {.Name = "image-overlap-bg",
     .ScreenWidth = 3,
     .ScreenHeight = 3,
     .Reason = "the loader grows the screen to fit its frames"},
    {.Name = "image-outside-bg",
     .ScreenWidth = 4,
     .ScreenHeight = 4,
     .Reason = "the loader grows the screen to fit its frames"},
    {.Name = "no-eoi",
     .Warnings = {Underrun},
     .Reason = "the data ends without an end code; the pixels decoded so far stay"},
    {.Name = "no-clear-and-eoi",
     .Warnings = {Underrun},
     .Reason = "the data ends without an end code; the pixels decoded so far stay"},
    {.Name = "invalid-code",
     .Indices = {7, 0, 0, 7},
     .Reason = "the first code after a clear is taken as a pixel value as it is (7), and a code "
               "beyond the table expands as the previous string plus its first value"},
    {.Name = "invalid-colors",
     .Indices = {2},
     .Reason = "an index beyond the colour table is kept as decoded"},
    {.Name = "overflow-codes",
     .Warnings = {Underrun, Underrun},
     .Indices = {16, 0, 0, 0},
     .Reason = "a code size above 8 is read as 8: the data then gives two pixels and runs out"},
    {.Name = "overflow-codes-max",
     .Indices = {16, 0, 0, 0},
     .Reason = "a code size above 8 is read as 8, so the 9-bit codes give other pixels"},
    {.Name = "max-codes",
     .Indices = {0, 36, 64, 1, 2, 96, 96, 96, 1, 9, 104, 64, 1, 11, 0, 0},
     .Reason = "a code size above 8 is read as 8 (the suite reads 11), so the 9-bit codes give "
               "other pixels"},
    {.Name = "gif87a-animation",
     .LoopCount = "0",
     .Reason = "the file has no loop extension; looping it anyway is the player's choice"},
    {.Name = "unknown-extension",
     .Raises = "Unknown extension type",
     .Reason = "an extension label we have no kind for fails the load"},
};

const Difference* FindDifference(const std::string& Name) {
    for (const Difference& D : Differences)
        if (D.Name == Name) return &D;
    return nullptr;
}

// Sections of an INI file: [section] then "key = value" lines; '#' and ';' start comments.
using IniFile = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& S) {
    const auto First = S.find_first_not_of(" \t\r");
    if (First == std::string::npos) return "";
    return S.substr(First, S.find_last_not_of(" \t\r") - First + 1);
}

IniFile ReadIni(const fs::path& Path) {
    IniFile Ini;
    std::ifstream In(Path);
    std::string Line, Section;
    while (std::getline(In, Line)) {
        Line = Trim(Line);
        if (Line.empty() || Line[0] == '#' || Line[0] == ';') continue;
        if (Line.front() == '[' && Line.back() == ']') {
            Section = Line.substr(1, Line.size() - 2);
            continue;
        }
        const auto Equals = Line.find('=');
        if (Equals != std::string::npos)
            Ini[Section][Trim(Line.substr(0, Equals))] = Trim(Line.substr(Equals + 1));
    }
    return Ini;
}

std::vector<std::string> SplitList(const std::string& Value) {
    std::vector<std::string> Items;
    std::stringstream In(Value);
    for (std::string Item; std::getline(In, Item, ',');)
        if (!Trim(Item).empty()) Items.push_back(Trim(Item));
    return Items;
}

std::vector<std::string> SuiteTests() {
    std::vector<std::string> Names;
    std::ifstream In(SuiteDir / "TESTS");
    for (std::string Line; std::getline(In, Line);)
        if (!Trim(Line).empty()) Names.push_back(Trim(Line));
    return Names;
}

Bytes ReadBytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// "infinite" for a loop count of 0, the count otherwise, "0" without a loop extension.
std::string LoopCountText(TGIFImage& Image, std::string& BufferSize) {
    for (int F = 0; F < Image.FrameCount(); ++F) {
        TGIFExtensionList& List = *Image.FrameAt(F)->ExtensionList;
        for (int E = 0; E < List.ItemCount(); ++E)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(E))) {
                if (Loop->BufferSizeHint != 0) BufferSize = std::to_string(Loop->BufferSizeHint);
                return Loop->LoopCount == 0 ? "infinite" : std::to_string(Loop->LoopCount);
            }
    }
    return "0";
}

// Compares the screen as one frame (or none) paints it with the expected RGBA picture:
// transparent pixels and indices without a table entry paint nothing (alpha 0).
void ExpectPicture(TGIFImage& Image, const Bytes& Rgba, int Width, int Height) {
    ASSERT_EQ(Rgba.size(), size_t(Width) * Height * 4);
    TGIFSubImage* Frame = Image.FrameCount() == 1 ? Image.FrameAt(0) : nullptr;
    int Mismatches = 0;
    std::string First;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            uint8_t Want[4] = {0, 0, 0, 0};
            if (Frame && X >= Frame->Left() && X < Frame->Left() + Frame->Width() &&
                Y >= Frame->Top() && Y < Frame->Top() + Frame->Height()) {
                const int Index =
                    Frame->PixelData[(Y - Frame->Top()) * Frame->Width() + X - Frame->Left()];
                const TGIFColorMap* Table = Frame->EffectiveColorTable();
                const bool Transparent =
                    Frame->UsesTransparency && Index == Frame->ControlExtension->TransparentIndex();
                if (!Transparent && Index < Table->EntryCount) {
                    std::copy_n(Table->Triples() + 3 * Index, 3, Want);
                    Want[3] = 255;
                }
            }
            const uint8_t* Got = &Rgba[(size_t(Y) * Width + X) * 4];
            const bool Same = Got[3] == 0 ? Want[3] == 0 : std::equal(Want, Want + 4, Got);
            if (!Same && Mismatches++ == 0)
                First = "first at (" + std::to_string(X) + ", " + std::to_string(Y) + ")";
        }
    EXPECT_EQ(Mismatches, 0) << First;
}

// ---------------------------------------------------------------------------------------------
// Playing a file as the frames command does

struct PaintedScreen {
    int FrameIndex;
    std::unique_ptr<TBitmap> Screen;
};

std::unique_ptr<TBitmap> FilledCanvas(int Width, int Height, TColor Color) {
    auto Canvas = std::make_unique<TBitmap>();
    Canvas->SetPixelFormat(pf24bit);
    Canvas->SetSize(Width, Height);
    Canvas->Canvas()->Brush()->SetColor(Color);
    Canvas->Canvas()->FillRect({0, 0, Width, Height});
    return Canvas;
}

// One pass with the default paint options over Background: a copy of the screen after every
// frame.
std::vector<PaintedScreen> PlayOnePass(TGIFImage& Image, TColor Background) {
    std::vector<PaintedScreen> Screens;
    TGIFComposer Composer(Image, Background);
    while (Composer.Next()) {
        auto Copy = std::make_unique<TBitmap>();
        Copy->Assign(&Composer.Picture());
        Screens.push_back({Composer.FrameIndex(), std::move(Copy)});
    }
    return Screens;
}

// The painted screens that show the suite's frames. An image with a delay ends a suite frame
// and images without one merge into the next; the last image ends the last frame. With
// force-animation every image is a frame of its own. Without a painted frame the canvas, as it
// was, is the one screen.
std::vector<TBitmap*> SuiteFrameScreens(TGIFImage& Image, const std::vector<PaintedScreen>& Painted,
                                        bool EveryImage, TBitmap& Canvas) {
    if (Painted.empty()) return {&Canvas};
    std::vector<TBitmap*> Screens;
    for (size_t i = 0; i < Painted.size(); ++i) {
        const TGIFGraphicControlExtension* Control =
            Image.FrameAt(Painted[i].FrameIndex)->ControlExtension;
        const bool Delayed = Control != nullptr && Control->DelayHundredths() > 0;
        if (EveryImage || Delayed || i + 1 == Painted.size())
            Screens.push_back(Painted[i].Screen.get());
    }
    return Screens;
}

// Compares the top-left Width x Height of Screen with the RGBA picture laid over Background.
void ExpectScreen(TBitmap& Screen, const Bytes& Rgba, int Width, int Height, TColor Background) {
    ASSERT_EQ(Rgba.size(), size_t(Width) * Height * 4);
    ASSERT_GE(Screen.Width(), Width);
    ASSERT_GE(Screen.Height(), Height);
    int Mismatches = 0;
    std::ostringstream First;
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            const uint8_t* Want = &Rgba[(size_t(Y) * Width + X) * 4];
            const TColor Expected = Want[3] == 0 ? Background : RGB(Want[0], Want[1], Want[2]);
            const TColor Got = Screen.PixelColor(X, Y);
            if (Got != Expected && Mismatches++ == 0)
                First << "first at (" << X << ", " << Y << "): expected " << std::hex << Expected
                      << ", got " << Got << " (0xBBGGRR)";
        }
    EXPECT_EQ(Mismatches, 0) << First.str();
}

// Unlike every colour of the suite's pictures, so that a pixel painted where nothing should be
// shows.
constexpr TColor SuiteCanvas = RGB(0x5A, 0x3C, 0x1E);

void ExpectPaintedFrames(TGIFImage& Image, const IniFile& Conf,
                         const std::vector<std::string>& Frames) {
    const auto& Config = Conf.at("config");
    const std::vector<PaintedScreen> Painted = PlayOnePass(Image, SuiteCanvas);
    auto Canvas = FilledCanvas(Image.GetWidth(), Image.GetHeight(), SuiteCanvas);
    const bool EveryImage =
        Config.contains("force-animation") && Config.at("force-animation") == "yes";
    const std::vector<TBitmap*> Screens = SuiteFrameScreens(Image, Painted, EveryImage, *Canvas);
    ASSERT_EQ(Screens.size(), Frames.size()) << Painted.size() << " frames painted";
    for (size_t k = 0; k < Frames.size(); ++k) {
        SCOPED_TRACE("suite frame " + std::to_string(k));
        ExpectScreen(*Screens[k], ReadBytes(SuiteDir / Conf.at(Frames[k]).at("pixels")),
                     std::stoi(Config.at("width")), std::stoi(Config.at("height")), SuiteCanvas);
    }
}

// ---------------------------------------------------------------------------------------------

class PygifConformance : public testing::TestWithParam<std::string> {};

TEST_P(PygifConformance, LoadsAsExpected) {
    const std::string Name = GetParam();
    const IniFile Conf = ReadIni(SuiteDir / (Name + ".conf"));
    const auto& Config = Conf.at("config");
    const std::vector<std::string> Frames = SplitList(Config.at("frames"));
    const Difference* Diff = FindDifference(Name);
    SCOPED_TRACE(Diff ? std::string("differs from the suite: ") + Diff->Reason
                      : std::string("as the suite expects"));

    TGIFImage Image;
    IssueLog Issues;
    Issues.Attach(Image);
    std::optional<std::string> Error;
    try {
        Image.LoadFromFile((SuiteDir / Config.at("input")).string());
    } catch (const GIFException& E) {
        Error = E.what();
    }

    if (Diff) {
        EXPECT_EQ(Error.value_or("(loads)"), Diff->Raises ? Diff->Raises : "(loads)");
    } else {
        // An empty frame list marks a file the suite holds invalid, unless it made no picture.
        const bool SuiteRejects = Frames.empty() && !NoReference.contains(Name);
        EXPECT_EQ(Error.has_value(), SuiteRejects) << Error.value_or("");
    }
    EXPECT_EQ(Issues.Messages, Diff ? Diff->Warnings : std::vector<std::string>{});

    const bool Grown = Diff && Diff->ScreenWidth > 0;
    EXPECT_EQ(Image.GetWidth(), Grown ? Diff->ScreenWidth : std::stoi(Config.at("width")));
    EXPECT_EQ(Image.GetHeight(), Grown ? Diff->ScreenHeight : std::stoi(Config.at("height")));
    if (Error) return;

    if (Diff && Diff->Frames >= 0) {
        EXPECT_EQ(Image.FrameCount(), Diff->Frames);
    }
    std::string BufferSize;
    EXPECT_EQ(LoopCountText(Image, BufferSize),
              Diff && Diff->LoopCount ? Diff->LoopCount : Config.at("loop-count"));
    EXPECT_EQ(BufferSize, Config.contains("buffer-size") ? Config.at("buffer-size") : "");

    if (Diff && !Diff->Indices.empty()) {
        ASSERT_GE(Image.FrameCount(), 1);
        const TGIFSubImage* Frame = Image.FrameAt(0);
        ASSERT_GE(Frame->PixelDataSize, int(Diff->Indices.size()));
        EXPECT_EQ(Bytes(Frame->PixelData.get(), Frame->PixelData.get() + Diff->Indices.size()),
                  Diff->Indices);
        return;
    }
    if (Frames.size() == 1 && Image.FrameCount() <= 1) {
        // One expected picture from at most one image: the frame alone makes it.
        const Bytes Rgba = ReadBytes(SuiteDir / Conf.at(Frames[0]).at("pixels"));
        ExpectPicture(Image, Rgba, std::stoi(Config.at("width")), std::stoi(Config.at("height")));
    }
    if (!Frames.empty()) ExpectPaintedFrames(Image, Conf, Frames);
}

std::vector<std::string> SuiteParams() {
    return fs::is_directory(SuiteDir) ? SuiteTests() : std::vector<std::string>{};
}

std::string ParamName(const testing::TestParamInfo<std::string>& Info) {
    std::string Name = Info.param;
    for (char& C : Name)
        if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
    return Name;
}

INSTANTIATE_TEST_SUITE_P(Pygif, PygifConformance, testing::ValuesIn(SuiteParams()), ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PygifConformance);

TEST(PygifConformanceSuite, DifferencesTableNamesSuiteFiles) {
    if (!fs::is_directory(SuiteDir))
        GTEST_SKIP() << "pygif conformance suite not found at " << SuiteDir
                     << "; its per-file tests are not run";
    const std::vector<std::string> Names = SuiteTests();
    EXPECT_FALSE(Names.empty());
    for (const Difference& D : Differences)
        EXPECT_NE(std::find(Names.begin(), Names.end(), D.Name), Names.end()) << D.Name;
}

} // namespace
