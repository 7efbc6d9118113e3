// gifimage convert IN... OUT.gif: pictures (GIF, BMP, ICO, PNG) become the frames of one GIF,
// optimized on request.
#include "platform/ByteOrder.h"
#include "platform/Workers.h"
#include "tools/gifimage/Png.h"
#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

// The names users type: the enum names without their prefix, in the enums' order.
template <typename T> using TNameTable = std::vector<std::pair<std::string, T>>;

const TNameTable<TReductionMethod> ReductionNames = {{"none", rdNone},
                                                     {"system20", rdSystem20},
                                                     {"halftone256", rdHalftone256},
                                                     {"gray4", rdGray4},
                                                     {"monochrome", rdMonochrome},
                                                     {"gray256", rdGray256},
                                                     {"webcube", rdWebCube},
                                                     {"quantize", rdQuantize},
                                                     {"quantizesystem", rdQuantizeSystem},
                                                     {"refinedquantize", rdRefinedQuantize}};

const TNameTable<TDitherKind> DitherNames = {{"nearest", dkNearest},
                                             {"floydsteinberg", dkFloydSteinberg},
                                             {"stucki", dkStucki},
                                             {"sierra", dkSierra},
                                             {"jarvisjudiceninke", dkJarvisJudiceNinke},
                                             {"stevensonarce", dkStevensonArce},
                                             {"burkes", dkBurkes}};

// Keeps the exact colours of a picture that has at most 256, else quantizes.
const std::string AutoReduction = "auto";
constexpr uint16_t AnimationDelay = 10; // hundredths, when --delay is not given
constexpr int MaxPaletteColors = 256;

template <typename T> std::vector<std::string> NamesOf(const TNameTable<T>& Table) {
    std::vector<std::string> Names;
    for (const auto& Entry : Table)
        Names.push_back(Entry.first);
    return Names;
}

// Only names the option's check has let through are looked up.
template <typename T> T Named(const TNameTable<T>& Table, const std::string& Name) {
    for (const auto& Entry : Table)
        if (Entry.first == Name) return Entry.second;
    throw std::logic_error("unknown name " + Name);
}

struct TConvertOptions {
    std::vector<std::string> Files; // the inputs, then the output
    std::optional<int> Delay;
    std::optional<int> Loop;
    std::string Reduction = AutoReduction;
    std::string Dither = "nearest";
    int Bits = 8;
    bool Optimize = false;
    int Lossy = 0; // above 0, the optimizer runs with its lossy steps at this level
};

// How many distinct colours a 24-bit bitmap has, counting no further than Limit.
int CountColors(TBitmap& Bitmap, int Limit) {
    std::vector<uint32_t> Seen;
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        const uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Bitmap.Width(); ++X, Row += 3) {
            const uint32_t Color = LoadLE24(Row);
            auto At = std::lower_bound(Seen.begin(), Seen.end(), Color);
            if (At != Seen.end() && *At == Color) continue;
            Seen.insert(At, Color);
            if (int(Seen.size()) >= Limit) return Limit;
        }
    }
    return int(Seen.size());
}

// Whether a picture has more colours than a frame's table holds; paletted bitmaps never do.
bool NeedsReduction(TGraphic& Picture) {
    auto* Bitmap = dynamic_cast<TBitmap*>(&Picture);
    if (Bitmap != nullptr && BitsPerPixel(Bitmap->PixelFormat()) <= 8) return false;
    TBitmap TrueColor;
    if (Bitmap != nullptr) {
        TrueColor.Assign(Bitmap);
    } else {
        TrueColor.SetPixelFormat(pf24bit);
        TrueColor.SetSize(Picture.Width(), Picture.Height());
        TrueColor.Canvas()->Draw(0, 0, &Picture);
    }
    TrueColor.SetPixelFormat(pf24bit);
    return CountColors(TrueColor, MaxPaletteColors + 1) > MaxPaletteColors;
}

using TWarning = std::function<void(const std::string&, const std::string&)>;

// A PNG or BMP picture that a worker has read and made a frame of, in an image of its own with
// the reduction the picture needs; other inputs are left to the calling thread.
struct TPreparedPicture {
    std::vector<uint8_t> Data; // an input left to the calling thread, as read
    std::unique_ptr<TGIFImage> Holder;
    TReductionMethod Reduction = rdNone;
    int Width = 0, Height = 0;
    std::vector<TRecordedIssue> Issues;
    std::exception_ptr Failure;
};

class TConverter {
public:
    explicit TConverter(const TConvertOptions& Options) : FOptions(Options) {
        FImage.ReductionMethod = rdNone;
        FImage.DitherKind = Named(DitherNames, Options.Dither);
        FImage.ReductionDepth = Options.Bits;
    }

    // The inputs in order, their warnings through Warn; with more than one worker thread,
    // pictures are read and reduced by workers, the frames added as the serial way adds them.
    void AddInputs(const std::vector<std::string>& Files, const TWarning& Warn);
    void AddInput(const std::string& FileName);
    void Finish();
    // Warn(file, message) for each input smaller than the finished screen.
    void
    ReportSmallerInputs(const std::function<void(const std::string&, const std::string&)>& Warn);
    TGIFImage& Image() { return FImage; }

private:
    // Each input's file and the size of what it gave: a picture, or a GIF's screen.
    struct TInputSize {
        std::string FileName;
        int Width = 0, Height = 0;
        const char* What = "picture";
    };

    void AddData(const std::string& FileName, const std::vector<uint8_t>& Data);
    void Prepare(const std::string& FileName, TPreparedPicture& P) const;
    void AddPrepared(const std::string& FileName, TPreparedPicture& P);
    TReductionMethod ReductionFor(TGraphic& Picture) const;
    TInputSize AddGIF(const std::vector<uint8_t>& Data);
    bool ShareGlobalTable(TGIFImage& Source);
    TInputSize AddPicture(TGraphic& Picture);
    TInputSize AddPng(const std::vector<uint8_t>& Data);
    std::unique_ptr<TGraphic> RegisteredPicture(const std::string& FileName,
                                                const std::vector<uint8_t>& Data);
    TGIFGraphicControlExtension& ControlOf(TGIFSubImage& Frame);
    void GrowScreen(int Width, int Height);

    const TConvertOptions& FOptions;
    TGIFImage FImage;
    std::vector<int> FPictureFrames; // frames made from pictures, not copied from a GIF
    std::vector<TInputSize> FInputSizes;
};

bool StartsWith(const std::vector<uint8_t>& Data, size_t At, std::string_view Signature) {
    if (Data.size() < At + Signature.size()) return false;
    for (size_t i = 0; i < Signature.size(); ++i)
        if (Data[At + i] != uint8_t(Signature[i])) return false;
    return true;
}

void TConverter::AddInput(const std::string& FileName) {
    // Read as a file, a folder would look like one of endless size.
    if (std::filesystem::is_directory(FileName))
        throw std::runtime_error(FileName + ": is a folder, not a picture");
    AddData(FileName, ReadFileBytes(FileName));
}

void TConverter::AddData(const std::string& FileName, const std::vector<uint8_t>& Data) {
    const std::string Name = InputName(FileName);
    TInputSize Size;
    try {
        if (StartsWith(Data, 0, "\x89PNG\r\n\x1a\n")) {
            Size = AddPng(Data);
        } else if (StartsWith(Data, 0, "GIF") || StartsWith(Data, 4, "GIF")) {
            Size = AddGIF(Data);
        } else if (StartsWith(Data, 0, "BM")) {
            TBitmap Bitmap;
            TMemoryStream Stream(Data);
            Bitmap.LoadFromStream(Stream);
            Size = AddPicture(Bitmap);
        } else {
            std::unique_ptr<TGraphic> Picture = RegisteredPicture(FileName, Data);
            Size = AddPicture(*Picture);
        }
    } catch (const std::exception& E) {
        throw std::runtime_error(Name + ": " + E.what());
    }
    Size.FileName = Name;
    FInputSizes.push_back(Size);
}

// Icons and whatever else the picture container knows, by the file's extension.
std::unique_ptr<TGraphic> TConverter::RegisteredPicture(const std::string& FileName,
                                                        const std::vector<uint8_t>& Data) {
    const std::string Extension = std::filesystem::path(FileName).extension().string();
    TGraphicClass Class = Extension.empty() ? nullptr : TPicture::FileFormatClass(Extension);
    if (Class == nullptr || Class == TGIFImage::ClassInfo())
        throw std::runtime_error("not a GIF, BMP, ICO or PNG file");
    std::unique_ptr<TGraphic> Picture = Class->Create();
    TMemoryStream Stream(Data);
    Picture->LoadFromStream(Stream);
    return Picture;
}

TConverter::TInputSize TConverter::AddGIF(const std::vector<uint8_t>& Data) {
    TGIFImage Source;
    Source.OnIssue = FImage.OnIssue;
    TMemoryStream Stream(Data);
    Source.LoadFromStream(Stream);
    const bool Shared = ShareGlobalTable(Source);
    for (int i = 0; i < Source.FrameCount(); ++i) {
        TGIFSubImage& From = *Source.FrameAt(i);
        auto Frame = std::make_unique<TGIFSubImage>(&FImage);
        Frame->Assign(&From);
        // A frame that used its file's global table, when the output does not share it, takes
        // it along.
        if (Frame->ColorTable->EntryCount == 0 && !From.IsEmpty() && !Shared)
            Frame->ColorTable->Assign(Source.GlobalTable());
        // The output's own loop extension replaces those of its inputs.
        TGIFExtensionList& List = *Frame->ExtensionList;
        for (int j = List.ItemCount() - 1; j >= 0; --j)
            if (dynamic_cast<TGIFAppExtNSLoop*>(List.ItemAt(j)) != nullptr) List.FreeAt(j);
        FImage.AddFrame(Frame.release());
        GrowScreen(std::min(From.Left() + From.Width(), MaxScreenExtent),
                   std::min(From.Top() + From.Height(), MaxScreenExtent));
    }
    GrowScreen(Source.GetWidth(), Source.GetHeight());
    return {"", Source.GetWidth(), Source.GetHeight(), "screen"};
}

// The first GIF's global table becomes the output's, and a later GIF whose table is the same
// shares it: a table per frame would make the file larger than the input.
bool TConverter::ShareGlobalTable(TGIFImage& Source) {
    TGIFColorMap& Own = *FImage.GlobalTable();
    TGIFColorMap& Theirs = *Source.GlobalTable();
    if (Theirs.EntryCount == 0) return false;
    if (Own.EntryCount == 0) {
        Own.Assign(&Theirs);
        FImage.ScreenHeader->ScreenDescriptor.BackgroundIndex =
            Source.ScreenHeader->ScreenDescriptor.BackgroundIndex;
        return true;
    }
    return Own.EntryCount == Theirs.EntryCount &&
           std::equal(Own.Triples(), Own.Triples() + 3 * Own.EntryCount, Theirs.Triples());
}

void TConverter::AddInputs(const std::vector<std::string>& Files, const TWarning& Warn) {
    const int Count = int(Files.size());
    const int Threads = Count > 1 ? WorkerThreadCount(FImage.WorkerThreads) : 1;
    if (Threads <= 1) {
        for (const std::string& File : Files) {
            FImage.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
                Warn(InputName(File), Message);
            };
            AddInput(File);
        }
        FImage.OnIssue = nullptr;
        return;
    }
    std::vector<TPreparedPicture> Prepared(Files.size());
    // The pictures' own progress stays with the workers; the bar counts the inputs added.
    auto Report = [&](TProgressStage Stage, int Done) {
        FImage.Progress(&FImage, Stage, uint8_t(Done * 100 / Count), false, NoProgressRect,
                        gifmsg::Converting);
    };
    Report(TProgressStage::psStarting, 0);
    RunWorkers(
        Count, Threads, [&](int i) { Prepare(Files[size_t(i)], Prepared[size_t(i)]); },
        [&](int i) {
            const std::string& File = Files[size_t(i)];
            FImage.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
                Warn(InputName(File), Message);
            };
            AddPrepared(File, Prepared[size_t(i)]);
            Prepared[size_t(i)] = {};
            Report(TProgressStage::psRunning, i + 1);
            return true;
        },
        2 * Threads); // prepared pictures waiting for their turn hold memory
    Report(TProgressStage::psEnding, Count);
    FImage.OnIssue = nullptr;
}

// What AddInput does up to adding the frame, for PNG and BMP pictures, on a worker: nothing of
// it reaches FImage or a handler.
void TConverter::Prepare(const std::string& FileName, TPreparedPicture& P) const {
    if (std::filesystem::is_directory(FileName)) return; // AddInput says so
    try {
        P.Data = ReadFileBytes(FileName);
    } catch (...) {
        P.Failure = std::current_exception();
        return;
    }
    const bool Png = StartsWith(P.Data, 0, "\x89PNG\r\n\x1a\n");
    const bool Gif = StartsWith(P.Data, 0, "GIF") || StartsWith(P.Data, 4, "GIF");
    if (!Png && (Gif || !StartsWith(P.Data, 0, "BM"))) return;
    P.Holder = std::make_unique<TGIFImage>();
    P.Holder->WorkerThreads = 1;
    P.Holder->DitherKind = FImage.DitherKind;
    P.Holder->ReductionDepth = FImage.ReductionDepth;
    TIssueRecorder Recorder(P.Holder.get(), P.Issues);
    try {
        std::unique_ptr<TBitmap> Picture;
        if (Png) {
            TPngPicture Decoded = DecodePng(P.Data);
            if (Decoded.Mask) KeyOutMask(*Decoded.Bitmap, *Decoded.Mask);
            Picture = std::move(Decoded.Bitmap);
        } else {
            Picture = std::make_unique<TBitmap>();
            TMemoryStream Stream(P.Data);
            Picture->LoadFromStream(Stream);
        }
        P.Data = {};
        P.Reduction = P.Holder->ReductionMethod = ReductionFor(*Picture);
        P.Width = Picture->Width();
        P.Height = Picture->Height();
        P.Holder->AddFrame(Picture.get());
    } catch (const std::exception& E) {
        P.Failure =
            std::make_exception_ptr(std::runtime_error(InputName(FileName) + ": " + E.what()));
    } catch (...) {
        P.Failure = std::current_exception();
    }
}

// The rest of AddInput, on the calling thread: the prepared frame is copied into FImage as
// AddPicture would have made it there.
void TConverter::AddPrepared(const std::string& FileName, TPreparedPicture& P) {
    ReplayIssues(&FImage, P.Issues, 0, P.Issues.size());
    if (P.Failure) std::rethrow_exception(P.Failure);
    if (!P.Holder) {
        if (P.Data.empty()) {
            AddInput(FileName);
            return;
        }
        AddData(FileName, P.Data);
        return;
    }
    FImage.ReductionMethod = P.Reduction;
    try {
        // A frame copied does not grow the screen; the first picture grows an empty one, as
        // the frame made in FImage would.
        GrowScreen(P.Width, P.Height);
        auto Frame = std::make_unique<TGIFSubImage>(&FImage);
        Frame->Assign(P.Holder->FrameAt(0));
        FPictureFrames.push_back(FImage.AddFrame(Frame.release()));
    } catch (const std::exception& E) {
        throw std::runtime_error(InputName(FileName) + ": " + E.what());
    }
    FInputSizes.push_back({InputName(FileName), P.Width, P.Height});
}

TReductionMethod TConverter::ReductionFor(TGraphic& Picture) const {
    if (FOptions.Reduction == AutoReduction)
        return NeedsReduction(Picture) ? rdRefinedQuantize : rdNone;
    return Named(ReductionNames, FOptions.Reduction);
}

TConverter::TInputSize TConverter::AddPicture(TGraphic& Picture) {
    FImage.ReductionMethod = ReductionFor(Picture);
    // A frame reaching beyond the screen is reported, but a picture larger than those before it
    // is no fault of the picture.
    if (FImage.FrameCount() > 0) GrowScreen(Picture.Width(), Picture.Height());
    FPictureFrames.push_back(FImage.AddFrame(&Picture));
    return {"", Picture.Width(), Picture.Height()};
}

TConverter::TInputSize TConverter::AddPng(const std::vector<uint8_t>& Data) {
    TPngPicture Png = DecodePng(Data);
    if (Png.Mask) KeyOutMask(*Png.Bitmap, *Png.Mask);
    return AddPicture(*Png.Bitmap);
}

TGIFGraphicControlExtension& TConverter::ControlOf(TGIFSubImage& Frame) {
    if (Frame.ControlExtension == nullptr)
        Frame.ExtensionList->Append(new TGIFGraphicControlExtension(&Frame));
    return *Frame.ControlExtension;
}

void TConverter::Finish() {
    const bool Animation = FImage.FrameCount() > 1;
    for (int i = 0; i < FImage.FrameCount(); ++i) {
        TGIFSubImage& Frame = *FImage.FrameAt(i);
        const bool FromPicture =
            std::find(FPictureFrames.begin(), FPictureFrames.end(), i) != FPictureFrames.end();
        if (FOptions.Delay)
            ControlOf(Frame).SetDelayHundredths(*FOptions.Delay);
        else if (FromPicture && Animation)
            ControlOf(Frame).SetDelayHundredths(AnimationDelay);
        // Each picture shows as itself, not over what the one before it left.
        if (FromPicture && Animation) ControlOf(Frame).SetDisposalMethod(fdRestoreBackground);
    }
    if ((Animation || FOptions.Loop) && FImage.FrameCount() > 0) {
        TGIFSubImage* First = FImage.FrameAt(0);
        auto* Loop = new TGIFAppExtNSLoop(First);
        Loop->LoopCount = FOptions.Loop.value_or(0); // 0 repeats for ever
        First->ExtensionList->Entries.Insert(0, Loop);
    }
}

// Copied frames do not grow the screen themselves; the frames added so far fit it.
void TConverter::GrowScreen(int Width, int Height) {
    if (Width > FImage.GetWidth()) FImage.SetWidth(Width);
    if (Height > FImage.GetHeight()) FImage.SetHeight(Height);
}

void TConverter::ReportSmallerInputs(
    const std::function<void(const std::string&, const std::string&)>& Warn) {
    const int Width = FImage.GetWidth(), Height = FImage.GetHeight();
    auto Size = [](int W, int H) { return std::to_string(W) + " x " + std::to_string(H); };
    for (const TInputSize& Input : FInputSizes)
        if (Input.Width < Width || Input.Height < Height)
            Warn(Input.FileName, "the " + Size(Input.Width, Input.Height) + " " + Input.What +
                                     " covers only the top left corner of the " +
                                     Size(Width, Height) + " screen");
}

int RunConvert(const TConvertOptions& Options) {
    if (Options.Files.size() < 2) throw TUsageError{"convert needs IN... and OUT"};
    const std::string& Out = Options.Files.back();
    // A forgotten OUT must not turn the last input into a GIF.
    if (Out != "-" && AsciiLowerCase(std::filesystem::path(Out).extension().string()) != ".gif")
        throw TUsageError{"convert writes a GIF: OUT must end in .gif (or be -), not " + Out};
    if (std::count(Options.Files.begin(), Options.Files.end() - 1, "-") > 1)
        throw TUsageError{"standard input (-) can be read only once"};
    TConverter Converter(Options);
    TGIFImage& Image = Converter.Image();
    auto Warn = [](const std::string& File, const std::string& Message) {
        std::fprintf(stderr, "%s: warning: %s\n", File.c_str(), Message.c_str());
    };
    {
        TProgressBar Bar(Image);
        Converter.AddInputs({Options.Files.begin(), Options.Files.end() - 1}, Warn);
        Converter.Finish();
    }
    Converter.ReportSmallerInputs(Warn);
    if (Options.Lossy > 0) {
        Image.SetLossyLevel(Options.Lossy);
        OptimizeWithProgress(Image,
                             TOptimizeSteps(AllOptimizeSteps.Bits | LossyOptimizeSteps.Bits));
    } else if (Options.Optimize) {
        OptimizeWithProgress(Image, AllOptimizeSteps);
    }
    SaveImageFile(Image, Out);
    return 0;
}

CLI::Validator NumberIn(int Low, int High) {
    return CLI::Validator(
        [Low, High](std::string& Value) -> std::string {
            try {
                size_t Used = 0;
                const int N = std::stoi(Value, &Used);
                if (Used == Value.size() && N >= Low && N <= High) return "";
            } catch (const std::exception&) {
            }
            return "must be a number from " + std::to_string(Low) + " to " + std::to_string(High) +
                   ", not " + Value;
        },
        "");
}

} // namespace

void AddConvertCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TConvertOptions>();
    CLI::App* App = Parent.add_subcommand(
        "convert", "make a GIF of pictures\n"
                   "Makes OUT.gif of the inputs in order: a GIF gives all its frames, a BMP, ICO\n"
                   "or PNG picture one frame (its transparent pixels stay transparent).");
    App->add_option("FILES", Options->Files,
                    "IN... OUT.gif: the inputs (- reads standard\n"
                    "input), then the GIF written (- writes standard\n"
                    "output)")
        ->type_name("");
    App->add_option_function<int>(
           "--delay", [Options](const int& V) { Options->Delay = V; },
           "hundredths of a second per frame (default 10\n"
           "in an animation; GIF frames keep their own\n"
           "unless it is given)")
        ->type_name("CS")
        ->check(NumberIn(0, 65535));
    App->add_option_function<int>(
           "--loop", [Options](const int& V) { Options->Loop = V; },
           "the loop extension's count (0 = for ever;\n"
           "default: for ever when there is more than one\n"
           "frame, no loop extension for one)")
        ->type_name("N")
        ->check(NumberIn(0, 65535));
    std::vector<std::string> Reductions = NamesOf(ReductionNames);
    Reductions.insert(Reductions.begin(), AutoReduction);
    App->add_option("--reduction", Options->Reduction,
                    "auto (default: a picture's exact colours when\n"
                    "it has at most 256, else refinedquantize),\n"
                    "none, system20, halftone256, gray4, monochrome,\n"
                    "gray256, webcube, quantize, quantizesystem,\n"
                    "refinedquantize (median cut refined by k-means)")
        ->type_name("NAME")
        ->check(OneOf(Reductions));
    App->add_option("--dither", Options->Dither,
                    "nearest (default), floydsteinberg, stucki, sierra,\n"
                    "jarvisjudiceninke, stevensonarce, burkes")
        ->type_name("NAME")
        ->check(OneOf(NamesOf(DitherNames)));
    App->add_option("--bits", Options->Bits,
                    "colour bits of quantize, quantizesystem and\n"
                    "refinedquantize, 1 to 8 (default 8)")
        ->type_name("N")
        ->check(NumberIn(1, 8));
    App->add_flag("--optimize", Options->Optimize, "run every step of optimize before writing");
    App->add_option("--lossy", Options->Lossy,
                    "with --optimize or alone: optimize with optimize's\n"
                    "lossy steps at level N (0 to 200)")
        ->type_name("N")
        ->check(NumberIn(0, MaxLossyLevel));
    Commands.push_back({App, [Options] { return RunConvert(*Options); }});
}
