// gifimage info FILE [--json]: the screen, frames, loop count and load warnings of a GIF file.
#include "tools/gifimage/Tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

using TJson = nlohmann::ordered_json;

// The version text the file declares, found where the loader finds the signature.
std::string DeclaredVersion(const std::vector<uint8_t>& Data) {
    for (size_t At : {size_t(0), size_t(4)}) {
        if (Data.size() < At + 6) break;
        std::string Signature(reinterpret_cast<const char*>(Data.data() + At), 3);
        if (AsciiUpperCase(Signature) == "GIF")
            return std::string(reinterpret_cast<const char*>(Data.data() + At + 3), 3);
    }
    return "";
}

// File bytes taken one character each (Latin-1), so that any byte can go into JSON text.
std::string Latin1ToUtf8(const std::string& Bytes) {
    std::string Out;
    for (unsigned char C : Bytes) {
        if (C < 0x80) {
            Out += char(C);
        } else {
            Out += char(0xC0 | C >> 6);
            Out += char(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

// JSON text in ASCII; control characters are written \u00XX, as this tool always has, rather
// than with their short escapes.
std::string DumpJson(const TJson& Value) {
    const std::string Text = Value.dump(-1, ' ', true);
    std::string Out;
    Out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\' || i + 1 == Text.size()) {
            Out += Text[i];
            continue;
        }
        const char Escaped = Text[++i];
        const char* Long = Escaped == 'b'   ? "\\u0008"
                           : Escaped == 't' ? "\\u0009"
                           : Escaped == 'n' ? "\\u000a"
                           : Escaped == 'f' ? "\\u000c"
                           : Escaped == 'r' ? "\\u000d"
                                            : nullptr;
        if (Long != nullptr) {
            Out += Long;
        } else {
            Out += '\\';
            Out += Escaped;
        }
    }
    return Out;
}

std::optional<int> LoopCountOf(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFExtensionList& List = *Image.FrameAt(i)->ExtensionList;
        for (int j = 0; j < List.ItemCount(); ++j)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ItemAt(j)))
                return Loop->LoopCount;
    }
    return std::nullopt;
}

struct TFrameFacts {
    int Delay = 0;
    int Disposal = 0;
    std::optional<int> TransparentIndex;
};

TFrameFacts FactsOf(TGIFSubImage& Frame) {
    TFrameFacts Facts;
    if (TGIFGraphicControlExtension* Control = Frame.ControlExtension) {
        Facts.Delay = Control->DelayHundredths();
        Facts.Disposal = Control->DisposalMethod();
    }
    if (Frame.UsesTransparency && Frame.ControlExtension != nullptr)
        Facts.TransparentIndex = Frame.ControlExtension->TransparentIndex();
    return Facts;
}

TJson OrNull(std::optional<int> Value) {
    return Value ? TJson(*Value) : TJson(nullptr);
}

void PrintJson(TGIFImage& Image, const std::string& Version,
               const std::vector<std::string>& Warnings) {
    TJson Frames = TJson::array();
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        const TFrameFacts Facts = FactsOf(Frame);
        Frames.push_back({{"left", Frame.Left()},
                          {"top", Frame.Top()},
                          {"width", Frame.Width()},
                          {"height", Frame.Height()},
                          {"interlaced", Frame.IsInterlaced()},
                          {"localColors", Frame.ColorTable->EntryCount},
                          {"delay", Facts.Delay},
                          {"disposal", Facts.Disposal},
                          {"transparentIndex", OrNull(Facts.TransparentIndex)},
                          {"empty", Frame.IsEmpty()}});
    }
    const TJson Info = {{"version", Latin1ToUtf8(Version)},
                        {"width", Image.GetWidth()},
                        {"height", Image.GetHeight()},
                        {"globalColors", Image.GlobalTable()->EntryCount},
                        {"backgroundIndex", Image.ScreenHeader->ScreenDescriptor.BackgroundIndex},
                        {"loopCount", OrNull(LoopCountOf(Image))},
                        {"frames", Frames},
                        {"warnings", Warnings}};
    std::printf("%s\n", DumpJson(Info).c_str());
}

void PrintText(TGIFImage& Image, const std::string& Version,
               const std::vector<std::string>& Warnings) {
    std::optional<int> Loop = LoopCountOf(Image);
    std::printf("GIF%s, %d x %d, %d global colours, background index %d, %s\n", Version.c_str(),
                Image.GetWidth(), Image.GetHeight(), Image.GlobalTable()->EntryCount,
                Image.ScreenHeader->ScreenDescriptor.BackgroundIndex,
                Loop ? ("loop count " + std::to_string(*Loop)).c_str() : "no loop extension");
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        const TFrameFacts Facts = FactsOf(Frame);
        std::printf("frame %d: %d x %d at (%d, %d)%s, %d local colours, delay %d, disposal %d", i,
                    Frame.Width(), Frame.Height(), Frame.Left(), Frame.Top(),
                    Frame.IsInterlaced() ? " interlaced" : "", Frame.ColorTable->EntryCount,
                    Facts.Delay, Facts.Disposal);
        if (Facts.TransparentIndex) std::printf(", transparent %d", *Facts.TransparentIndex);
        std::printf("%s\n", Frame.IsEmpty() ? ", empty" : "");
    }
    for (const std::string& W : Warnings)
        std::printf("warning: %s\n", W.c_str());
}

struct TInfoOptions {
    std::string File;
    bool Json = false;
};

int RunInfo(const TInfoOptions& Options) {
    if (Options.File.empty()) throw TUsageError{"info needs a FILE"};
    // Read as the load goes: a copy of the whole file would add its size to the peak.
    TFileStream Stream(Options.File, fmOpenRead | fmShareDenyWrite);
    std::vector<uint8_t> Data(size_t(std::min<int64_t>(Stream.Size(), 10)));
    Stream.ReadBuffer(Data.data(), int64_t(Data.size()));
    Stream.SetPosition(0);
    TGIFImage Image;
    std::vector<std::string> Warnings;
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        Warnings.push_back(Message);
    };
    LoadNamedStream(Image, Stream, Options.File);
    if (Options.Json)
        PrintJson(Image, DeclaredVersion(Data), Warnings);
    else
        PrintText(Image, DeclaredVersion(Data), Warnings);
    return 0;
}

} // namespace

void AddInfoCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TInfoOptions>();
    CLI::App* App =
        Parent.add_subcommand("info", "describe a GIF file's screen, frames and warnings");
    App->add_option("FILE", Options->File);
    App->add_flag("--json", Options->Json);
    Commands.push_back({App, [Options] { return RunInfo(*Options); }});
}
