// gifimage info FILE [--json]: the screen, frames, loop count and load warnings of a GIF file.
#include "tools/gifimage/Tool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

using TJson = nlohmann::ordered_json;

// The version text the file declares, found where the loader finds the signature.
std::string DeclaredVersion(const std::vector<uint8_t>& Data) {
    // RunInfo passes at most the first 10 bytes, just enough for a 6-byte signature at offset 4.
    // Data too short for one offset is too short for the next, so the loop can stop.
    for (size_t At : {size_t(0), size_t(4)}) {
        if (Data.size() < At + 6) break;
        std::string Signature(reinterpret_cast<const char*>(Data.data() + At), 3);
        // The letters GIF match in either case, while the version is returned just as the file has
        // it.
        if (AsciiUpperCase(Signature) == "GIF")
            return std::string(reinterpret_cast<const char*>(Data.data() + At + 3), 3);
    }
    return "";
}

// File bytes taken one character each (Latin-1), so that any byte can go into JSON text.
std::string Latin1ToUtf8(const std::string& Bytes) {
    std::string Out;
    // Reading the bytes as unsigned char matters: with a signed char, those from 0x80 up would be
    // negative and pass the test for ASCII.
    for (unsigned char C : Bytes) {
        if (C < 0x80) {
            Out += char(C);
        } else {
            // Splits the byte into its top two and lower six bits: 0xE9 gives 0xC3 and 0xA9.
            Out += char(0xC0 | C >> 6);
            Out += char(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

// Whether Text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(const std::string& Text) {
    for (size_t i = 0; i < Text.size();) {
        const unsigned char C = Text[i];
        // The leading bits of the first byte give the length. 0 marks a byte that cannot start a
        // character: 0x80 to 0xBF, or 0xF8 and above.
        const int Length = C < 0x80         ? 1
                           : (C >> 5) == 6  ? 2
                           : (C >> 4) == 14 ? 3
                           : (C >> 3) == 30 ? 4
                                            : 0;
        // The length test also refuses a character cut off by the end of the text, so the inner
        // loop stays within it.
        if (Length == 0 || i + size_t(Length) > Text.size()) return false;
        // The mask removes the length bits, leaving 5, 4 or 3 bits for lengths 2, 3 and 4. For E2
        // 82 AC the code starts as 2, becomes 0x82 and ends as 0x20AC.
        uint32_t Code = Length == 1 ? C : C & (0x7F >> Length);
        for (int k = 1; k < Length; ++k) {
            const unsigned char Next = Text[i + size_t(k)];
            if ((Next & 0xC0) != 0x80) return false;
            Code = Code << 6 | (Next & 0x3F);
        }
        // The smallest code that needs each length, indexed by Length. C0 80 decodes to 0, which
        // is below 0x80, and is refused as overlong.
        static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (Code < Least[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
            return false;
        i += size_t(Length);
    }
    return true;
}

// JSON text in ASCII; control characters are written \u00XX, as this tool always has, rather
// than with their short escapes.
std::string DumpJson(const TJson& Value) {
    // The arguments ask for a single line with everything beyond ASCII escaped. dump throws on a
    // string that is not valid UTF-8, which is why PrintJson converts comments and the version
    // first.
    const std::string Text = Value.dump(-1, ' ', true);
    std::string Out;
    Out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\\' || i + 1 == Text.size()) {
            Out += Text[i];
            continue;
        }
        // The character after a backslash is consumed with it. An escaped backslash followed by
        // the letter n is thus copied as it stands, and its second backslash is not mistaken for
        // the start of a newline escape.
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

// Returns the count of the first loop extension met in frame order. An empty result means there is
// none, which differs from a stored 0, meaning for ever.
std::optional<int> LoopCountOf(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFExtensionList& List = *Image.FrameAt(i)->ExtensionList;
        for (int j = 0; j < List.ItemCount(); ++j)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ItemAt(j)))
                return Loop->LoopCount;
    }
    return std::nullopt;
}

// Each comment extension's text, its sub-blocks joined, in file order. JSON gets it as UTF-8
// when it is, else byte by byte as Latin-1.
std::vector<std::string> CommentsOf(TGIFImage& Image) {
    std::vector<std::string> Comments;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFExtensionList& List = *Image.FrameAt(i)->ExtensionList;
        for (int j = 0; j < List.ItemCount(); ++j)
            if (auto* Comment = dynamic_cast<TGIFCommentExtension*>(List.ItemAt(j))) {
                // Blocks are joined before anything examines the text, because a multi-byte
                // character may be split between two of them and would fail IsUtf8 piece by piece.
                std::string Text;
                for (const std::string& Block : Comment->Lines.Lines())
                    Text += Block;
                Comments.push_back(std::move(Text));
            }
    }
    return Comments;
}

// A comment on one line of text: backslash, line breaks and other control bytes escaped.
std::string Printable(const std::string& Text) {
    std::string Out;
    for (unsigned char C : Text) {
        // Doubling the backslash keeps typed text apart from the escapes made here: a comment
        // holding a backslash and an n does not look like one holding a line break.
        if (C == '\\') {
            Out += "\\\\";
        } else if (C == '\n') {
            Out += "\\n";
        } else if (C < 0x20 || C == 0x7F) {
            char Escaped[8];
            std::snprintf(Escaped, sizeof Escaped, "\\x%02x", C);
            Out += Escaped;
        } else {
            // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
            Out += char(C);
        }
    }
    return Out;
}

// The defaults describe a frame without a graphic control extension; TransparentIndex stays empty
// when no colour is transparent.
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
    // The extension has an index byte even when transparency is off, so the index is reported only
    // if the frame uses it. The pointer is tested as well because it is dereferenced next.
    if (Frame.UsesTransparency && Frame.ControlExtension != nullptr)
        Facts.TransparentIndex = Frame.ControlExtension->TransparentIndex();
    return Facts;
}

// Writes an absent value as null, so the key is still present in the output.
TJson OrNull(std::optional<int> Value) {
    return Value ? TJson(*Value) : TJson(nullptr);
}

void PrintJson(TGIFImage& Image, const std::string& Version,
               const std::vector<std::string>& Warnings) {
    // Created as an array explicitly: a default TJson is null, and a file without comments would
    // print null instead of [].
    TJson Comments = TJson::array();
    for (const std::string& Comment : CommentsOf(Image))
        Comments.push_back(IsUtf8(Comment) ? Comment : Latin1ToUtf8(Comment));
    TJson Frames = TJson::array();
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        const TFrameFacts Facts = FactsOf(Frame);
        // The ordered JSON type keeps the keys in the order written here.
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
                        {"comments", Comments},
                        {"frames", Frames},
                        {"warnings", Warnings}};
    // Zero bytes in comments are escaped by now, so %s does not end the output early.
    std::printf("%s\n", DumpJson(Info).c_str());
}

void PrintText(TGIFImage& Image, const std::string& Version,
               const std::vector<std::string>& Warnings) {
    std::optional<int> Loop = LoopCountOf(Image);
    // The temporary string behind c_str() lives until the end of the whole printf call, so the
    // pointer is valid while it is used.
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
        // The line is printed in pieces, since the transparent index is optional; the newline
        // comes with the last piece.
        if (Facts.TransparentIndex) std::printf(", transparent %d", *Facts.TransparentIndex);
        std::printf("%s\n", Frame.IsEmpty() ? ", empty" : "");
    }
    for (const std::string& Comment : CommentsOf(Image))
        std::printf("comment: %s\n", Printable(Comment).c_str());
    for (const std::string& W : Warnings)
        std::printf("warning: %s\n", W.c_str());
}

struct TInfoOptions {
    std::string File;
    bool Json = false;
};

// Reads the first bytes for the declared version, then loads the same stream from its start. A
// load that throws leaves before anything is printed.
int RunInfo(const TInfoOptions& Options) {
    if (Options.File.empty()) throw TUsageError{"info needs a FILE"};
    // A file is read as the load goes: a copy of the whole file would add its size to the
    // peak. Standard input, a pipe or a folder is read whole first (and a folder refused).
    std::error_code Error;
    std::unique_ptr<TStream> Stream;
    // With an error_code a missing file gives false instead of an exception, so its error comes
    // from ReadFileBytes.
    if (Options.File != "-" && std::filesystem::is_regular_file(Options.File, Error))
        Stream = std::make_unique<TFileStream>(Options.File, fmOpenRead | fmShareDenyWrite);
    else
        Stream = std::make_unique<TMemoryStream>(ReadFileBytes(Options.File));
    // Takes 10 bytes, or fewer from a shorter file; DeclaredVersion checks the size itself.
    std::vector<uint8_t> Data(size_t(std::min<int64_t>(Stream->Size(), 10)));
    Stream->ReadBuffer(Data.data(), int64_t(Data.size()));
    // The loader must start at the beginning again, as the peek has moved the position.
    Stream->SetPosition(0);
    TGIFImage Image;
    std::vector<std::string> Warnings;
    // Set before the load, since issues are reported while it runs; they are collected and printed
    // after the rest.
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        Warnings.push_back(Message);
    };
    LoadNamedStream(Image, *Stream, InputName(Options.File));
    if (Options.Json)
        PrintJson(Image, DeclaredVersion(Data), Warnings);
    else
        PrintText(Image, DeclaredVersion(Data), Warnings);
    return 0;
}

} // namespace

// The shared options are held by the lambda in Commands, so the fields bound here outlive this
// function and are filled when RunInfo reads them.
void AddInfoCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TInfoOptions>();
    CLI::App* App = Parent.add_subcommand(
        "info", "describe a GIF file's screen, frames, comments and warnings\n"
                "Loads FILE and prints a line for the screen, one per frame, one per comment\n"
                "and one per load warning. Exit status 1 when the file does not load.");
    App->add_option("FILE", Options->File, "the GIF file (- reads standard input)")->type_name("");
    App->add_flag("--json", Options->Json,
                  "print one JSON object instead: version, width,\n"
                  "height, globalColors, backgroundIndex, loopCount\n"
                  "(null without a loop extension), comments,\n"
                  "frames (left, top, width, height, interlaced,\n"
                  "localColors, delay, disposal, transparentIndex,\n"
                  "empty), warnings");
    Commands.push_back({App, [Options] { return RunInfo(*Options); }});
}
