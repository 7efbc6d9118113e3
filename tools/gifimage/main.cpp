// gifimage: inspect and benchmark GIF files with the component.
#include "gif/GIFImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "usage:\n"
    "  gifimage info FILE [--json]\n"
    "      load FILE and describe its screen, frames and warnings\n"
    "  gifimage bench decode FILE [--iterations N]\n"
    "      load FILE from memory N times (default 20) and print\n"
    "      decode MBps=<input MB/s> Mpixps=<decoded megapixels/s> ms=<median ms per load>\n"
    "  gifimage --help\n";

struct TUsageError {
    std::string Message;
};

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
    TMemoryStream Stream;
    Stream.LoadFromFile(FileName);
    return Stream.Bytes();
}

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

std::string JsonString(const std::string& Text) {
    std::string Out = "\"";
    for (unsigned char C : Text) {
        if (C == '"' || C == '\\') {
            Out += '\\';
            Out += char(C);
        } else if (C < 0x20 || C >= 0x7F) {
            char Escaped[8];
            std::snprintf(Escaped, sizeof Escaped, "\\u%04x", C);
            Out += Escaped;
        } else {
            Out += char(C);
        }
    }
    return Out + "\"";
}

std::optional<int> LoopCountOf(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFExtensionList& List = *Image.FrameAt(i)->ExtensionList;
        for (int j = 0; j < List.ItemCount(); ++j)
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(List.ItemAt(j))) return Loop->LoopCount;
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

void PrintJson(TGIFImage& Image, const std::string& Version, const std::vector<std::string>& Warnings) {
    const TScreenDescriptor& Screen = Image.ScreenHeader->ScreenDescriptor;
    std::optional<int> Loop = LoopCountOf(Image);
    std::printf("{\"version\":%s,\"width\":%d,\"height\":%d,\"globalColors\":%d,"
                "\"backgroundIndex\":%d,\"loopCount\":%s,\"frames\":[",
                JsonString(Version).c_str(), Image.GetWidth(), Image.GetHeight(),
                Image.GlobalTable()->EntryCount, Screen.BackgroundIndex,
                Loop ? std::to_string(*Loop).c_str() : "null");
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        TFrameFacts Facts = FactsOf(Frame);
        std::printf("%s{\"left\":%d,\"top\":%d,\"width\":%d,\"height\":%d,\"interlaced\":%s,"
                    "\"localColors\":%d,\"delay\":%d,\"disposal\":%d,\"transparentIndex\":%s,"
                    "\"empty\":%s}",
                    i > 0 ? "," : "", Frame.Left(), Frame.Top(), Frame.Width(), Frame.Height(),
                    Frame.IsInterlaced() ? "true" : "false", Frame.ColorTable->EntryCount,
                    Facts.Delay, Facts.Disposal,
                    Facts.TransparentIndex ? std::to_string(*Facts.TransparentIndex).c_str() : "null",
                    Frame.IsEmpty() ? "true" : "false");
    }
    std::printf("],\"warnings\":[");
    for (size_t i = 0; i < Warnings.size(); ++i)
        std::printf("%s%s", i > 0 ? "," : "", JsonString(Warnings[i]).c_str());
    std::printf("]}\n");
}

void PrintText(TGIFImage& Image, const std::string& Version, const std::vector<std::string>& Warnings) {
    std::optional<int> Loop = LoopCountOf(Image);
    std::printf("GIF%s, %d x %d, %d global colours, background index %d, %s\n", Version.c_str(),
                Image.GetWidth(), Image.GetHeight(), Image.GlobalTable()->EntryCount,
                Image.ScreenHeader->ScreenDescriptor.BackgroundIndex,
                Loop ? ("loop count " + std::to_string(*Loop)).c_str() : "no loop extension");
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        TFrameFacts Facts = FactsOf(Frame);
        std::printf("frame %d: %d x %d at (%d, %d)%s, %d local colours, delay %d, disposal %d",
                    i, Frame.Width(), Frame.Height(), Frame.Left(), Frame.Top(),
                    Frame.IsInterlaced() ? " interlaced" : "", Frame.ColorTable->EntryCount,
                    Facts.Delay, Facts.Disposal);
        if (Facts.TransparentIndex) std::printf(", transparent %d", *Facts.TransparentIndex);
        std::printf("%s\n", Frame.IsEmpty() ? ", empty" : "");
    }
    for (const std::string& W : Warnings) std::printf("warning: %s\n", W.c_str());
}

int RunInfo(const std::vector<std::string>& Args) {
    std::string File;
    bool Json = false;
    for (const std::string& A : Args) {
        if (A == "--json")
            Json = true;
        else if (File.empty() && A.rfind("--", 0) != 0)
            File = A;
        else
            throw TUsageError{"unexpected argument: " + A};
    }
    if (File.empty()) throw TUsageError{"info needs a FILE"};

    std::vector<uint8_t> Data = ReadFileBytes(File);
    TGIFImage Image;
    std::vector<std::string> Warnings;
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) { Warnings.push_back(Message); };
    TMemoryStream Stream(Data);
    Image.LoadFromStream(Stream);
    if (Json)
        PrintJson(Image, DeclaredVersion(Data), Warnings);
    else
        PrintText(Image, DeclaredVersion(Data), Warnings);
    return 0;
}

int RunBenchDecode(const std::vector<std::string>& Args) {
    std::string File;
    int Iterations = 20;
    for (size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--iterations" && i + 1 < Args.size()) {
            Iterations = std::atoi(Args[++i].c_str());
            if (Iterations < 1) throw TUsageError{"--iterations needs a positive number"};
        } else if (File.empty() && Args[i].rfind("--", 0) != 0) {
            File = Args[i];
        } else {
            throw TUsageError{"unexpected argument: " + Args[i]};
        }
    }
    if (File.empty()) throw TUsageError{"bench decode needs a FILE"};

    std::vector<uint8_t> Data = ReadFileBytes(File);
    std::vector<double> Milliseconds;
    int64_t Pixels = 0;
    for (int i = 0; i < Iterations; ++i) {
        TGIFImage Image;
        TMemoryStream Stream(Data);
        auto Start = std::chrono::steady_clock::now();
        Image.LoadFromStream(Stream);
        auto Stop = std::chrono::steady_clock::now();
        Milliseconds.push_back(std::chrono::duration<double, std::milli>(Stop - Start).count());
        Pixels = 0;
        for (int f = 0; f < Image.FrameCount(); ++f) Pixels += Image.FrameAt(f)->PixelDataSize;
    }
    std::sort(Milliseconds.begin(), Milliseconds.end());
    double Median = Milliseconds[Milliseconds.size() / 2];
    double Seconds = std::max(Median, 1e-6) / 1000.0;
    std::printf("decode MBps=%.1f Mpixps=%.1f ms=%.3f\n", double(Data.size()) / Seconds / 1e6,
                double(Pixels) / Seconds / 1e6, Median);
    return 0;
}

int Run(const std::vector<std::string>& Args) {
    if (Args.empty()) throw TUsageError{"no command given"};
    const std::string& Command = Args[0];
    std::vector<std::string> Rest(Args.begin() + 1, Args.end());
    if (Command == "--help" || Command == "-h" || Command == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (Command == "info") return RunInfo(Rest);
    if (Command == "bench" && !Rest.empty() && Rest[0] == "decode")
        return RunBenchDecode(std::vector<std::string>(Rest.begin() + 1, Rest.end()));
    throw TUsageError{"unknown command: " + Command};
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "gifimage: %s\n%s", E.Message.c_str(), Usage);
        return 2;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
}
