// gifimage optimize IN OUT [--steps LIST]: load a GIF file, run the optimizer and write it again.
#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

// The names --steps takes, in the order the usage lists them. The palette-reduction request
// has no name: it only checks a reduction method, and the tool never passes one it refuses.
const std::vector<std::pair<std::string, TOptimizeStep>> StepNames = {
    {"trim", osTrimBorders},      {"hide", osHideUnchanged}, {"cleanup", osCleanup},
    {"compact", osCompactTables}, {"crop", osCropUnchanged}, {"local", osLocalTransparency}};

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
    const TOptimizeSteps Steps =
        Options.Steps ? ParseOptimizeSteps(*Options.Steps) : AllOptimizeSteps;

    TGIFImage Image;
    const std::vector<uint8_t> Original = ReadFileBytes(Options.In);
    LoadImageBytes(Image, Original, Options.In);
    const int FramesBefore = Image.FrameCount();
    try {
        OptimizeWithProgress(Image, Steps);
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
    Commands.push_back({App, [Options] { return RunOptimize(*Options); }});
}
