// gifimage convert IN... OUT.gif: pictures (GIF, BMP, ICO, PNG) become the frames of one GIF,
// optimized on request.
#include "gif/reduction/GIFColorReduction.h"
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

// Keeps the exact colours of a picture that has at most 256, else quantizes.
const std::string AutoReduction = "auto";
constexpr uint16_t AnimationDelay = 10; // hundredths, when --delay is not given
// A GIF pixel is an index of at most 8 bits, hence 256 entries.
constexpr int MaxPaletteColors = 256;

struct TConvertOptions {
    std::vector<std::string> Files; // the inputs, then the output
    std::optional<int> Delay;
    std::optional<int> Loop;
    std::string Reduction = AutoReduction;
    std::string Dither = "nearest";
    int Bits = 8;
    std::optional<int> Colors; // --colors, or --bits as a count
    bool ReductionGiven = false, DitherGiven = false, BitsGiven = false;
    bool Optimize = false;
    int Lossy = 0; // above 0, the optimizer runs with its lossy steps at this level

    // The colours a reduced frame may show.
    int ColorCount() const { return Colors.value_or(1 << Bits); }
    // Whether the refined quantizer, through the frame set reduction, serves pictures.
    bool RefinedPictures() const {
        return Reduction == AutoReduction || Reduction == "refinedquantize";
    }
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

// Whether a picture has more than Limit colours; paletted bitmaps of at most 256 never do.
bool NeedsReduction(TGraphic& Picture, int Limit) {
    auto* Bitmap = dynamic_cast<TBitmap*>(&Picture);
    if (Bitmap != nullptr && BitsPerPixel(Bitmap->PixelFormat()) <= 8 && Limit >= MaxPaletteColors)
        return false;
    TBitmap TrueColor;
    if (Bitmap != nullptr) {
        TrueColor.Assign(Bitmap);
    } else {
        TrueColor.SetPixelFormat(pf24bit);
        TrueColor.SetSize(Picture.Width(), Picture.Height());
        TrueColor.Canvas()->Draw(0, 0, &Picture);
    }
    TrueColor.SetPixelFormat(pf24bit);
    return CountColors(TrueColor, Limit + 1) > Limit;
}

class TConverter {
public:
    explicit TConverter(const TConvertOptions& Options) : FOptions(Options) {
        FImage.ReductionMethod = rdNone;
        FImage.DitherKind = Named(DitherNames, Options.Dither);
        // A power of two of --colors serves the reductions that count in bits.
        int Bits = 0;
        while (Bits < 8 && (1 << Bits) < Options.ColorCount())
            ++Bits;
        FImage.ReductionDepth = Bits;
    }

    // Adds the inputs in order, warnings through Warn(file, message).
    void AddInputs(const std::vector<std::string>& Files,
                   const std::function<void(const std::string&, const std::string&)>& Warn);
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

    // An input read, and decoded when it is a PNG picture, ahead of its turn.
    struct TPrepared {
        bool Ready = false; // otherwise it is read in its turn
        std::vector<uint8_t> Data;
        std::unique_ptr<TBitmap> Png;
        std::exception_ptr Failure; // of the PNG decoding
    };
    static TPrepared Prepare(const std::string& FileName);
    void AddInput(const std::string& FileName, TPrepared& Prepared);
    TInputSize AddGIF(const std::vector<uint8_t>& Data, const std::string& FileName);
    bool ShareGlobalTable(TGIFImage& Source);
    TInputSize AddPicture(TGraphic& Picture);
    // A picture the frame set reduction may take over; otherwise as AddPicture.
    TInputSize AddBitmap(std::unique_ptr<TBitmap> Bitmap);
    // Adds the pictures waiting for the frame set reduction, in order.
    void AddWaitingPictures();
    TInputSize AddPng(const std::vector<uint8_t>& Data);
    std::unique_ptr<TGraphic> RegisteredPicture(const std::string& FileName,
                                                const std::vector<uint8_t>& Data);
    TGIFGraphicControlExtension& ControlOf(TGIFSubImage& Frame);
    void GrowScreen(int Width, int Height);

    const TConvertOptions& FOptions;
    TGIFImage FImage;
    std::vector<int> FPictureFrames; // frames made from pictures, not copied from a GIF
    std::vector<TInputSize> FInputSizes;
    // Consecutive pictures reduced together, so that they can share a table.
    std::vector<std::unique_ptr<TBitmap>> FWaiting;
};

bool StartsWith(const std::vector<uint8_t>& Data, size_t At, std::string_view Signature) {
    // Data too short for the signature is no match, so even an empty file can be tested.
    if (Data.size() < At + Signature.size()) return false;
    for (size_t i = 0; i < Signature.size(); ++i)
        if (Data[At + i] != uint8_t(Signature[i])) return false;
    return true;
}

// PNG pictures are read and decoded on workers, a few ahead of the one being added; the frames
// are made in order on this thread.
void TConverter::AddInputs(
    const std::vector<std::string>& Files,
    const std::function<void(const std::string&, const std::string&)>& Warn) {
    std::vector<TPrepared> Prepared(Files.size());
    const int Threads = Files.size() > 1 ? WorkerThreadCount(FImage.WorkerThreads) : 1;
    RunWorkers(
        int(Files.size()), Threads,
        [&](int i) {
            if (Threads > 1) Prepared[size_t(i)] = Prepare(Files[size_t(i)]);
        },
        [&](int i) {
            const std::string Name = InputName(Files[size_t(i)]);
            FImage.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
                Warn(Name, Message);
            };
            AddInput(Files[size_t(i)], Prepared[size_t(i)]);
            Prepared[size_t(i)] = {};
            return true;
        },
        2 * Threads); // decoded pictures waiting for their turn hold memory
    FImage.OnIssue = nullptr;
}

// Standard input, pipes and folders are left to their turn, as a file that cannot be read is.
TConverter::TPrepared TConverter::Prepare(const std::string& FileName) {
    TPrepared P;
    std::error_code Error;
    if (FileName == "-" || !std::filesystem::is_regular_file(FileName, Error)) return P;
    try {
        P.Data = ReadFileBytes(FileName);
    } catch (const std::exception&) {
        return P;
    }
    P.Ready = true;
    if (!StartsWith(P.Data, 0, "\x89PNG\r\n\x1a\n")) return P;
    try {
        TPngPicture Png = DecodePng(P.Data);
        if (Png.Mask) KeyOutMask(*Png.Bitmap, *Png.Mask);
        P.Png = std::move(Png.Bitmap);
    } catch (...) {
        P.Failure = std::current_exception();
    }
    return P;
}

void TConverter::AddInput(const std::string& FileName, TPrepared& Prepared) {
    // Read as a file, a folder would look like one of endless size.
    if (std::filesystem::is_directory(FileName))
        throw std::runtime_error(FileName + ": is a folder, not a picture");
    const std::vector<uint8_t> Data =
        Prepared.Ready ? std::move(Prepared.Data) : ReadFileBytes(FileName);
    const std::string Name = InputName(FileName);
    TInputSize Size;
    try {
        if (StartsWith(Data, 0, "\x89PNG\r\n\x1a\n")) {
            if (Prepared.Failure) std::rethrow_exception(Prepared.Failure);
            Size = Prepared.Png ? AddBitmap(std::move(Prepared.Png)) : AddPng(Data);
        } else if (StartsWith(Data, 0, "GIF") || StartsWith(Data, 4, "GIF")) {
            Size = AddGIF(Data, Name);
        } else if (StartsWith(Data, 0, "BM")) {
            auto Bitmap = std::make_unique<TBitmap>();
            TMemoryStream Stream(Data);
            Bitmap->LoadFromStream(Stream);
            Size = AddBitmap(std::move(Bitmap));
        } else {
            std::unique_ptr<TGraphic> Picture = RegisteredPicture(FileName, Data);
            Size = AddPicture(*Picture);
        }
    } catch (const TUsageError&) {
        throw;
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
    // A file named .gif gets here only without a GIF signature, so the GIF class is turned down
    // like an unknown extension.
    if (Class == nullptr || Class == TGIFImage::ClassInfo())
        throw std::runtime_error("not a GIF, BMP, ICO or PNG file");
    std::unique_ptr<TGraphic> Picture = Class->Create();
    TMemoryStream Stream(Data);
    Picture->LoadFromStream(Stream);
    return Picture;
}

TConverter::TInputSize TConverter::AddGIF(const std::vector<uint8_t>& Data,
                                          const std::string& FileName) {
    // A GIF's frames are copied as they are; only --colors or --bits reduce them.
    const bool Reduce = FOptions.Colors.has_value();
    if (FOptions.ReductionGiven)
        throw TUsageError{"--reduction does not apply to a GIF input (" + FileName +
                          "): its frames keep their colours, or --colors N reduces them"};
    if (FOptions.DitherGiven && !Reduce)
        throw TUsageError{"--dither does not apply to a GIF input (" + FileName +
                          ") without --colors or --bits"};
    AddWaitingPictures();
    TGIFImage Source;
    Source.OnIssue = FImage.OnIssue;
    TMemoryStream Stream(Data);
    Source.LoadFromStream(Stream);
    if (Reduce) ReduceImageColors(Source, FOptions.ColorCount(), FImage.DitherKind);
    const bool SharedTable = ShareGlobalTable(Source);
    for (int i = 0; i < Source.FrameCount(); ++i) {
        TGIFSubImage& From = *Source.FrameAt(i);
        auto Frame = std::make_unique<TGIFSubImage>(&FImage);
        Frame->Assign(&From);
        // A frame that used its file's global table, when the output does not share it, takes
        // it along.
        if (Frame->ColorTable->EntryCount == 0 && !From.IsEmpty() && !SharedTable)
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

TConverter::TInputSize TConverter::AddBitmap(std::unique_ptr<TBitmap> Bitmap) {
    const bool Refined =
        FOptions.RefinedPictures() &&
        (FOptions.Reduction != AutoReduction || NeedsReduction(*Bitmap, FOptions.ColorCount()));
    if (!Refined) return AddPicture(*Bitmap);
    if (FImage.FrameCount() > 0 || !FWaiting.empty()) GrowScreen(Bitmap->Width(), Bitmap->Height());
    const TInputSize Size{"", Bitmap->Width(), Bitmap->Height()};
    FWaiting.push_back(std::move(Bitmap));
    return Size;
}

void TConverter::AddWaitingPictures() {
    if (FWaiting.empty()) return;
    std::vector<TBitmap*> Pictures;
    for (const auto& Bitmap : FWaiting)
        Pictures.push_back(Bitmap.get());
    const int First = FImage.FrameCount();
    AddReducedFrames(FImage, Pictures, FOptions.ColorCount(), FImage.DitherKind);
    for (int i = First; i < FImage.FrameCount(); ++i)
        FPictureFrames.push_back(i);
    FWaiting.clear();
}

TConverter::TInputSize TConverter::AddPicture(TGraphic& Picture) {
    AddWaitingPictures();
    const int Colors = FOptions.ColorCount();
    if (FOptions.RefinedPictures() && Colors < MaxPaletteColors &&
        (FOptions.Reduction != AutoReduction || NeedsReduction(Picture, Colors))) {
        // Any other graphic (an icon, with its mask) is imported at 256 colours, then reduced.
        TGIFImage Single;
        Single.ReductionMethod = rdRefinedQuantize;
        Single.DitherKind = FImage.DitherKind;
        Single.AddFrame(&Picture);
        ReduceImageColors(Single, Colors, FImage.DitherKind);
        auto Frame = std::make_unique<TGIFSubImage>(&FImage);
        Frame->Assign(Single.FrameAt(0));
        if (Frame->ColorTable->EntryCount == 0) Frame->ColorTable->Assign(Single.GlobalTable());
        if (FImage.FrameCount() > 0) GrowScreen(Picture.Width(), Picture.Height());
        FPictureFrames.push_back(FImage.AddFrame(Frame.release()));
        return {"", Picture.Width(), Picture.Height()};
    }
    if (FOptions.Reduction == AutoReduction)
        FImage.ReductionMethod = NeedsReduction(Picture, Colors) ? rdRefinedQuantize : rdNone;
    else
        FImage.ReductionMethod = Named(ReductionNames, FOptions.Reduction);
    // A frame reaching beyond the screen is reported, but a picture larger than those before it
    // is no fault of the picture.
    if (FImage.FrameCount() > 0) GrowScreen(Picture.Width(), Picture.Height());
    FPictureFrames.push_back(FImage.AddFrame(&Picture));
    return {"", Picture.Width(), Picture.Height()};
}

TConverter::TInputSize TConverter::AddPng(const std::vector<uint8_t>& Data) {
    TPngPicture Png = DecodePng(Data);
    if (Png.Mask) KeyOutMask(*Png.Bitmap, *Png.Mask);
    return AddBitmap(std::move(Png.Bitmap));
}

TGIFGraphicControlExtension& TConverter::ControlOf(TGIFSubImage& Frame) {
    // An existing extension is kept, with what else it holds. A new one must be known as the
    // frame's ControlExtension once appended, since the return reads it from there.
    if (Frame.ControlExtension == nullptr)
        Frame.ExtensionList->Append(new TGIFGraphicControlExtension(&Frame));
    return *Frame.ControlExtension;
}

void TConverter::Finish() {
    AddWaitingPictures();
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

// Options that cannot work together, whatever the inputs.
void CheckConvertOptions(const TConvertOptions& Options) {
    if (Options.Colors && Options.BitsGiven && *Options.Colors != (1 << Options.Bits))
        throw TUsageError{"--colors and --bits ask for different counts; give one of them"};
    if (!Options.Colors || Options.RefinedPictures()) return;
    const std::string& Method = Options.Reduction;
    const std::string Option = Options.BitsGiven ? "--bits" : "--colors";
    // The system quantizer's count is fixed at 256, which may be asked for.
    if (Method == "quantizesystem" && *Options.Colors == MaxPaletteColors) return;
    if (Method != "quantize")
        throw TUsageError{Option + " does not apply to --reduction " + Method +
                          ", whose colours are fixed"};
    if ((*Options.Colors & (*Options.Colors - 1)) != 0)
        throw TUsageError{"--reduction quantize takes a power of two colours, not --colors " +
                          std::to_string(*Options.Colors)};
}

int RunConvert(const TConvertOptions& Options) {
    if (Options.Files.size() < 2) throw TUsageError{"convert needs IN... and OUT"};
    const std::string& Out = Options.Files.back();
    // A forgotten OUT must not turn the last input into a GIF.
    if (Out != "-" && AsciiLowerCase(std::filesystem::path(Out).extension().string()) != ".gif")
        throw TUsageError{"convert writes a GIF: OUT must end in .gif (or be -), not " + Out};
    if (std::count(Options.Files.begin(), Options.Files.end() - 1, "-") > 1)
        throw TUsageError{"standard input (-) can be read only once"};
    CheckConvertOptions(Options);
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

// Both ends are allowed. The whole text must be the number: for "12ms" stoi uses 2 of 4
// characters, so it is refused like 70000 against an upper end of 65535.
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
        "N");
}

} // namespace

void AddConvertCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TConvertOptions>();
    CLI::App* App = Parent.add_subcommand(
        "convert", "make a GIF of pictures\n"
                   "Makes OUT.gif of the inputs in order: a GIF gives all its frames, a BMP, ICO\n"
                   "or PNG picture one frame (its transparent pixels stay transparent). Pictures\n"
                   "in a row share one table where that costs little. A GIF's frames keep their\n"
                   "colours unless --colors or --bits reduces them; an option that cannot apply\n"
                   "to an input is a usage error.");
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
    App->add_option_function<std::string>(
           "--reduction",
           [Options](const std::string& V) {
               Options->Reduction = V;
               Options->ReductionGiven = true;
           },
           "for pictures: auto (default: a picture's exact\n"
           "colours when it has at most 256, else\n"
           "refinedquantize), none, system20, halftone256,\n"
           "gray4, monochrome, gray256, webcube, quantize,\n"
           "quantizesystem, refinedquantize (median cut\n"
           "refined by k-means)")
        ->type_name("NAME")
        ->check(OneOf(Reductions));
    App->add_option_function<std::string>(
           "--dither",
           [Options](const std::string& V) {
               Options->Dither = V;
               Options->DitherGiven = true;
           },
           "nearest (default), floydsteinberg, stucki, sierra,\n"
           "jarvisjudiceninke, stevensonarce, burkes")
        ->type_name("NAME")
        ->check(OneOf(NamesOf(DitherNames)));
    App->add_option_function<int>(
           "--bits",
           [Options](const int& V) {
               Options->Bits = V;
               Options->BitsGiven = true;
               if (!Options->Colors) Options->Colors = 1 << V;
           },
           "as --colors 2^N, 1 to 8")
        ->type_name("N")
        ->check(NumberIn(1, 8));
    App->add_option_function<int>(
           "--colors", [Options](const int& V) { Options->Colors = V; },
           "at most N colours (2 to 256) in every frame, of\n"
           "pictures and of GIF inputs alike")
        ->type_name("N")
        ->check(NumberIn(2, MaxPaletteColors));
    App->add_flag("--optimize", Options->Optimize, "run every step of optimize before writing");
    App->add_option("--lossy", Options->Lossy,
                    "with --optimize or alone: optimize with optimize's\n"
                    "lossy steps at level N (0 to 200)")
        ->type_name("N")
        ->check(NumberIn(0, MaxLossyLevel));
    Commands.push_back({App, [Options] { return RunConvert(*Options); }});
}
