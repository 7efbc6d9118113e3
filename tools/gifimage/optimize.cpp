// gifimage optimize IN OUT [--steps LIST] [--strip]: load a GIF file, run the optimizer and write
// it again.
#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// The names --steps takes, in the order the usage lists them. The palette-reduction request
// has no name: it only checks a reduction method, and the tool never passes one it refuses.
const std::vector<std::pair<std::string, TOptimizeStep>> StepNames = {
    {"trim", osTrimBorders},      {"hide", osHideUnchanged}, {"cleanup", osCleanup},
    {"compact", osCompactTables}, {"crop", osCropUnchanged}, {"local", osLocalTransparency},
    {"merge", osMergeFrames},     {"global", osOnePalette},  {"near", osLossyUnchanged},
    {"strings", osLossyStrings}};

// Gives "trim,hide,cleanup,compact,crop,local" for the error message; it is built from the table,
// so a new step shows up by itself.
std::string StepList() {
    std::string Listed;
    for (const auto& [Name, Step] : StepNames)
        Listed += (Listed.empty() ? "" : ",") + Name;
    return Listed;
}

struct TOptimizeOptions {
    std::vector<std::string> Files; // IN OUT, or with --batch the files to rewrite
    bool Batch = false;
    std::optional<std::string> Steps;
    bool Strip = false;
    int Lossy = 0; // 0 to MaxLossyLevel; above 0 the lossy steps run with the steps chosen
};

// What the file says to people and to other programs, which the optimizer's cleanup drops:
// comments, and the application extensions the library does not understand.
bool CarriesWordsOrData(const TGIFExtension* Extension) {
    return dynamic_cast<const TGIFCommentExtension*>(Extension) != nullptr ||
           dynamic_cast<const TGIFUnknownAppExtension*>(Extension) != nullptr;
}

// Those extensions, taken out of every frame while the optimizer runs. Put back, each stands
// where it stood in the file: in front of its frame, or, when the optimizer removed that frame,
// of the next frame that is left (past the last one, in front of the last one).
class TKeptExtensions {
public:
    explicit TKeptExtensions(TGIFImage& Image) {
        for (int f = 0; f < Image.FrameCount(); ++f) {
            TGIFSubImage* Frame = Image.FrameAt(f);
            TFrameExtensions& Kept = Frames.emplace_back();
            Kept.Frame = std::uintptr_t(Frame);
            TGIFExtensionList* List = Frame->ExtensionList.get();
            for (int e = 0; e < List->ItemCount();) {
                TGIFExtension* Extension = List->ExtensionAt(e);
                if (!CarriesWordsOrData(Extension)) {
                    ++e;
                    continue;
                }
                List->Detach(Extension);
                Extension->OwnerFrame = nullptr; // its frame may go before it comes back
                Kept.Extensions.emplace_back(Extension);
            }
        }
    }

    void Restore(TGIFImage& Image) {
        if (Image.FrameCount() == 0) return;
        std::vector<std::unique_ptr<TGIFExtension>> Waiting;
        int Next = 0; // the first frame left that has not had its extensions back
        for (TFrameExtensions& Kept : Frames) {
            for (auto& Extension : Kept.Extensions)
                Waiting.push_back(std::move(Extension));
            // Frames keep their order; a frame that is gone matches none.
            if (Next < Image.FrameCount() && Kept.Frame == std::uintptr_t(Image.FrameAt(Next)))
                PutBack(*Image.FrameAt(Next++), Waiting);
        }
        PutBack(*Image.FrameAt(Image.FrameCount() - 1), Waiting);
    }

private:
    // In front of the frame's control extension, which belongs just before its picture.
    static void PutBack(TGIFSubImage& Frame, std::vector<std::unique_ptr<TGIFExtension>>& Waiting) {
        TGIFExtensionList* List = Frame.ExtensionList.get();
        for (auto& Extension : Waiting) {
            const int Control = List->Entries.IndexOf(Frame.ControlExtension);
            List->Entries.Insert(Control >= 0 ? Control : List->ItemCount(), Extension.get());
            Extension.release()->OwnerFrame = &Frame;
        }
        Waiting.clear();
    }

    struct TFrameExtensions {
        std::uintptr_t Frame; // compared only: the frame may be gone
        std::vector<std::unique_ptr<TGIFExtension>> Extensions;
    };
    std::vector<TFrameExtensions> Frames;
};

std::string Percent(size_t Share, size_t Whole) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f%%",
                  Whole == 0 ? 100.0 : 100.0 * double(Share) / double(Whole));
    return Text;
}

struct TOptimized {
    std::vector<uint8_t> Data; // what is written: the optimized file, or the input when smaller
    bool Smaller = false;
    size_t OptimizedSize = 0;
    int FramesBefore = 0;
    int FramesAfter = 0;
};

TOptimized Optimize(const std::vector<uint8_t>& Original, const std::string& InName,
                    TOptimizeSteps Steps, bool Strip, int Lossy) {
    TGIFImage Image;
    LoadImageBytes(Image, Original, InName);
    TOptimized Result;
    Result.FramesBefore = Image.FrameCount();
    Image.SetLossyLevel(Lossy);
    try {
        // --strip drops them, whichever steps run.
        TKeptExtensions Kept(Image);
        OptimizeWithProgress(Image, Steps);
        if (!Strip) Kept.Restore(Image);
    } catch (const std::exception& E) {
        throw std::runtime_error(InputName(InName) + ": " + E.what());
    }
    // The optimizer cannot know how the input was encoded: a file it does not make smaller is
    // written as it came.
    std::vector<uint8_t> Optimized = SaveImageBytes(Image);
    Result.OptimizedSize = Optimized.size();
    Result.Smaller = Optimized.size() < Original.size();
    Result.FramesAfter = Result.Smaller ? Image.FrameCount() : Result.FramesBefore;
    Result.Data = Result.Smaller ? std::move(Optimized) : Original;
    return Result;
}

int RunBatch(const TOptimizeOptions& Options, TOptimizeSteps Steps) {
    return RewriteEach(
        Options.Files, ThreadCount(),
        [&](const std::string& File, const std::vector<uint8_t>& Data) -> TRewritten {
            TOptimized Result = Optimize(Data, File, Steps, Options.Strip, Options.Lossy);
            const size_t Before = Data.size();
            if (!Result.Smaller)
                return {std::nullopt, File + ": " + std::to_string(Before) +
                                          " bytes, left as it was: optimized it would be " +
                                          std::to_string(Result.OptimizedSize) + " bytes"};
            const size_t After = Result.Data.size();
            std::string Line = File + ": " + std::to_string(Before) + " -> " +
                               std::to_string(After) + " bytes (" + Percent(After, Before) + "), " +
                               std::to_string(Result.FramesBefore) + " -> " +
                               std::to_string(Result.FramesAfter) + " frames";
            return {std::move(Result.Data), std::move(Line)};
        });
}

int RunOptimize(const TOptimizeOptions& Options) {
    if (Options.Batch && Options.Files.empty())
        throw TUsageError{"optimize --batch needs at least one FILE"};
    if (!Options.Batch && Options.Files.size() < 2) throw TUsageError{"optimize needs IN and OUT"};
    if (!Options.Batch && Options.Files.size() > 2)
        throw TUsageError{"unexpected argument: " + Options.Files[2] +
                          " (--batch rewrites several files)"};
    // Checked before anything is read, so a typo costs nothing.
    TOptimizeSteps Steps = Options.Steps ? ParseOptimizeSteps(*Options.Steps) : AllOptimizeSteps;
    // Without --steps, --lossy adds the lossy steps to all others.
    if (Options.Lossy > 0 && !Options.Steps)
        Steps = TOptimizeSteps(Steps.Bits | LossyOptimizeSteps.Bits);
    if (Options.Batch) return RunBatch(Options, Steps);

    const std::string& In = Options.Files[0];
    const std::string& Out = Options.Files[1];
    const std::vector<uint8_t> Original = ReadFileBytes(In);
    const TOptimized Result = Optimize(Original, In, Steps, Options.Strip, Options.Lossy);
    ReplaceFile(Out, Result.Data);
    // With the file on standard output, the report goes to standard error.
    std::FILE* Report = Out == "-" ? stderr : stdout;
    const size_t Before = Original.size(), After = Result.Data.size();
    const std::string InText = InputName(In), OutText = Out == "-" ? "standard output" : Out;
    std::fprintf(Report, "%s: %zu bytes, %d frames\n", InText.c_str(), Before, Result.FramesBefore);
    std::fprintf(Report, "%s: %zu bytes, %d frames (%s)\n", OutText.c_str(), After,
                 Result.FramesAfter, Percent(After, Before).c_str());
    if (!Result.Smaller)
        std::fprintf(
            Report, "%s: optimized it would be %zu bytes, not smaller: written unchanged from %s\n",
            OutText.c_str(), Result.OptimizedSize, InText.c_str());
    return 0;
}

} // namespace

// Reads one name per pass. In "trim,crop" the first End is 4 and Start moves to 5; the second
// search finds no comma, End becomes 9 and the set is returned.
TOptimizeSteps ParseOptimizeSteps(const std::string& List) {
    TOptimizeSteps Steps;
    size_t Start = 0;
    for (;;) {
        // find returns npos after the last comma; min turns that into the end of the list.
        const size_t End = std::min(List.find(',', Start), List.size());
        const std::string Name = List.substr(Start, End - Start);
        // Names must match exactly: "trim, crop" fails on the space before crop.
        auto Found = std::find_if(StepNames.begin(), StepNames.end(),
                                  [&](const auto& Entry) { return Entry.first == Name; });
        if (Found == StepNames.end())
            throw std::runtime_error(
                "--steps: " +
                (Name.empty() ? std::string("a step name is missing") : "unknown step " + Name) +
                " (steps: " + StepList() + ")");
        Steps.Include(Found->second);
        // Checked after the lookup, so "trim," goes round once more with Start at the end and is
        // refused for its missing name, as an empty list is.
        if (End == List.size()) return Steps;
        Start = End + 1;
    }
}

void OptimizeWithProgress(TGIFImage& Image, TOptimizeSteps Steps) {
    // Named so that it lives until OptimizeImage returns or throws; an unnamed temporary would be
    // gone before the work began.
    TProgressBar Bar(Image);
    Image.OptimizeImage(Steps, rdNone, dkNearest, 8);
}

void AddOptimizeCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TOptimizeOptions>();
    CLI::App* App = Parent.add_subcommand(
        "optimize",
        "make a GIF file smaller to store without changing what it shows\n"
        "  gifimage optimize IN OUT [options]\n"
        "  gifimage optimize --batch FILE... [options]\n"
        "Loads IN, optimizes it, writes it to OUT (a regular OUT is replaced only once\n"
        "the new file is complete) and prints both sizes; when the result is not smaller\n"
        "than IN, OUT gets IN unchanged and a third line says so. With --batch, rewrites\n"
        "each FILE in place the same way and prints one line per file; a file that fails\n"
        "is reported and the others go on (exit status 1). Comments and application\n"
        "extensions the tool does not understand are kept.");
    AddFilesOrBatch(*App, Options->Files, Options->Batch);
    App->add_option_function<std::string>(
           "--steps", [Options](const std::string& Value) { Options->Steps = Value; },
           "the steps to run, separated by commas (default:\n"
           "all; the steps are listed below)")
        ->type_name("LIST");
    App->add_flag("--strip", Options->Strip,
                  "drop comments and application extensions the\n"
                  "tool does not understand");
    App->footer("Steps:\n"
                "  trim     trim transparent borders, drop frames left empty\n"
                "  hide     make pixels that repeat the picture beneath transparent\n"
                "  cleanup  drop transparency, disposal and extensions that do nothing\n"
                "  compact  sort colour tables by use and drop unused entries\n"
                "  crop     crop frames to the pixels that change the picture\n"
                "  local    give full-table frames a transparent entry (a free index\n"
                "           or a local table) for the pixels that repeat the picture\n"
                "  merge    make one frame of consecutive frames that show the same\n"
                "           picture, whatever their disposal, their times added\n"
                "  global   one global table of the colours all frames show, no local\n"
                "           tables, when that is smaller; frames written with the\n"
                "           narrowest code size their pixels allow, their LZW codes\n"
                "           chosen looking ahead where that is smaller\n"
                "  near     with --lossy: pixels within its bound of the picture\n"
                "           beneath become transparent where the frame can then\n"
                "           be cropped to fewer pixels\n"
                "  strings  with --lossy: pixels move within its bound onto colours\n"
                "           that continue the encoder's strings");
    App->add_option("--lossy", Options->Lossy,
                    "let colours move by up to N (0 to 200, 0:\n"
                    "lossless) to make the file smaller; adds near and\n"
                    "strings to the default steps")
        ->type_name("N")
        ->check(CLI::Range(0, MaxLossyLevel));
    Commands.push_back({App, [Options] { return RunOptimize(*Options); }});
}
