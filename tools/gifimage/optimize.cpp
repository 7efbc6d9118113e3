// gifimage optimize IN OUT [--steps LIST] [--strip] [--lossy N]: load a GIF file, run the
// optimizer and write it again.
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

std::string StepList() {
    std::string Listed;
    for (const auto& [Name, Step] : StepNames)
        Listed += (Listed.empty() ? "" : ",") + Name;
    return Listed;
}

struct TOptimizeOptions {
    std::string In;
    std::string Out;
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

int RunOptimize(const TOptimizeOptions& Options) {
    if (Options.Out.empty()) throw TUsageError{"optimize needs IN and OUT"};
    // Checked before anything is read, so a typo costs nothing.
    TOptimizeSteps Steps = Options.Steps ? ParseOptimizeSteps(*Options.Steps) : AllOptimizeSteps;
    // Without --steps, --lossy adds the lossy steps to all others.
    if (Options.Lossy > 0 && !Options.Steps)
        Steps = TOptimizeSteps(Steps.Bits | LossyOptimizeSteps.Bits);

    TGIFImage Image;
    const std::vector<uint8_t> Original = ReadFileBytes(Options.In);
    LoadImageBytes(Image, Original, Options.In);
    const int FramesBefore = Image.FrameCount();
    Image.SetLossyLevel(Options.Lossy);
    try {
        // --strip drops them, whichever steps run.
        TKeptExtensions Kept(Image);
        OptimizeWithProgress(Image, Steps);
        if (!Options.Strip) Kept.Restore(Image);
    } catch (const std::exception& E) {
        throw std::runtime_error(Options.In + ": " + E.what());
    }
    // The optimizer cannot know how the input was encoded: a file it does not make smaller is
    // written as it came.
    const std::vector<uint8_t> Optimized = SaveImageBytes(Image);
    const bool Smaller = Optimized.size() < Original.size();
    ReplaceFile(Options.Out, Smaller ? Optimized : Original);
    const size_t Before = Original.size(), After = Smaller ? Optimized.size() : Before;
    std::printf("%s: %zu bytes, %d frames\n", Options.In.c_str(), Before, FramesBefore);
    std::printf("%s: %zu bytes, %d frames (%s)\n", Options.Out.c_str(), After,
                Smaller ? Image.FrameCount() : FramesBefore, Percent(After, Before).c_str());
    if (!Smaller)
        std::printf("%s: optimized it would be %zu bytes, not smaller: written unchanged from %s\n",
                    Options.Out.c_str(), Optimized.size(), Options.In.c_str());
    return 0;
}

} // namespace

TOptimizeSteps ParseOptimizeSteps(const std::string& List) {
    TOptimizeSteps Steps;
    size_t Start = 0;
    for (;;) {
        const size_t End = std::min(List.find(',', Start), List.size());
        const std::string Name = List.substr(Start, End - Start);
        auto Found = std::find_if(StepNames.begin(), StepNames.end(),
                                  [&](const auto& Entry) { return Entry.first == Name; });
        if (Found == StepNames.end())
            throw std::runtime_error(
                "--steps: " +
                (Name.empty() ? std::string("a step name is missing") : "unknown step " + Name) +
                " (steps: " + StepList() + ")");
        Steps.Include(Found->second);
        if (End == List.size()) return Steps;
        Start = End + 1;
    }
}

void OptimizeWithProgress(TGIFImage& Image, TOptimizeSteps Steps) {
    TProgressBar Bar(Image);
    Image.OptimizeImage(Steps, rdNone, dkNearest, 8);
}

void AddOptimizeCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TOptimizeOptions>();
    CLI::App* App = Parent.add_subcommand("optimize", "make a GIF file smaller to store");
    App->add_option("IN", Options->In);
    App->add_option("OUT", Options->Out);
    App->add_option_function<std::string>(
        "--steps", [Options](const std::string& Value) { Options->Steps = Value; });
    App->add_flag("--strip", Options->Strip,
                  "drop comments and application extensions the tool does not understand");
    App->add_option("--lossy", Options->Lossy,
                    "let colours move by up to N (0 to 200, 0 lossless) to make the file smaller")
        ->check(CLI::Range(0, MaxLossyLevel));
    Commands.push_back({App, [Options] { return RunOptimize(*Options); }});
}
