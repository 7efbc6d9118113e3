// gifimage: inspect, play into pictures, re-save and benchmark GIF files with the component.
#include "gif/GIFImage.h"
#include "platform/Clock.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const Usage =
    "usage:\n"
    "  gifimage info FILE [--json]\n"
    "      load FILE and describe its screen, frames and warnings\n"
    "  gifimage frames FILE OUTDIR [--background RRGGBB]\n"
    "      play FILE once, without waiting for its delays, on a canvas of its screen's size\n"
    "      filled with RRGGBB (hex, default FFFFFF); after each frame write the canvas to\n"
    "      OUTDIR/frame_000.bmp, frame_001.bmp, ... (24-bit BMP; OUTDIR is created) and print\n"
    "      frame <n> delay=<d> disposal=<unspecified|keep|restore-background|restore-previous>\n"
    "      with <n> the number in the file name and the delay (hundredths) and disposal as\n"
    "      the frame stores them (0 and unspecified without a graphic control extension;\n"
    "      the undefined disposals 4 to 7 print as numbers)\n"
    "  gifimage save IN OUT [--encoding lzw|rle]\n"
    "      load IN and write it to OUT with the LZW (default) or run-length encoder;\n"
    "      OUT is replaced only once the new file is complete\n"
    "  gifimage bench decode FILE [--iterations N]\n"
    "      load FILE from memory N times (default 20) and print\n"
    "      decode MBps=<input MB/s> Mpixps=<decoded megapixels/s> ms=<median ms per load>\n"
    "  gifimage bench encode FILE [--iterations N] [--encoding lzw|rle]\n"
    "      load FILE once, write it to memory N times (default 20) and print\n"
    "      encode MBps=<output MB/s> Mpixps=<encoded megapixels/s> ms=<median ms per save>\n"
    "      bytes=<output size>\n"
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

void PrintJson(TGIFImage& Image, const std::string& Version,
               const std::vector<std::string>& Warnings) {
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
                    Facts.TransparentIndex ? std::to_string(*Facts.TransparentIndex).c_str()
                                           : "null",
                    Frame.IsEmpty() ? "true" : "false");
    }
    std::printf("],\"warnings\":[");
    for (size_t i = 0; i < Warnings.size(); ++i)
        std::printf("%s%s", i > 0 ? "," : "", JsonString(Warnings[i]).c_str());
    std::printf("]}\n");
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
        TFrameFacts Facts = FactsOf(Frame);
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
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        Warnings.push_back(Message);
    };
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
        for (int f = 0; f < Image.FrameCount(); ++f)
            Pixels += Image.FrameAt(f)->PixelDataSize;
    }
    std::sort(Milliseconds.begin(), Milliseconds.end());
    double Median = Milliseconds[Milliseconds.size() / 2];
    double Seconds = std::max(Median, 1e-6) / 1000.0;
    std::printf("decode MBps=%.1f Mpixps=%.1f ms=%.3f\n", double(Data.size()) / Seconds / 1e6,
                double(Pixels) / Seconds / 1e6, Median);
    return 0;
}

TEncodingMethod ParseEncoding(const std::string& Value) {
    if (Value == "lzw") return emLZW;
    if (Value == "rle") return emRunLength;
    throw TUsageError{"--encoding must be lzw or rle, not " + Value};
}

// Loads a whole file; load warnings go to stderr.
void LoadImageFile(TGIFImage& Image, const std::string& File) {
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        std::fprintf(stderr, "%s: warning: %s\n", File.c_str(), Message.c_str());
    };
    TMemoryStream Stream(ReadFileBytes(File));
    Image.LoadFromStream(Stream);
    Image.OnIssue = nullptr;
}

[[noreturn]] void RaiseFileError(const std::string& What, const std::string& File) {
    throw std::runtime_error(What + " " + File + ": " + std::strerror(errno));
}

// Writes Data to a new file beside FileName and renames it over FileName only when all of it
// is on disk, so a failure leaves the old file as it was. A symbolic link is followed, not
// replaced; an existing file keeps its permissions.
void ReplaceFile(const std::string& FileName, const std::vector<uint8_t>& Data) {
    namespace fs = std::filesystem;
    fs::path Target =
        fs::is_symlink(FileName) ? fs::weakly_canonical(FileName) : fs::path(FileName);
    fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
    std::string Temporary = (Folder / ("." + Target.filename().string() + ".XXXXXX")).string();

    int Handle = mkstemp(Temporary.data());
    if (Handle < 0) RaiseFileError("cannot create a temporary file beside", FileName);
    auto Fail = [&](const std::string& What) {
        int Error = errno;
        close(Handle);
        unlink(Temporary.c_str());
        errno = Error;
        RaiseFileError(What, FileName);
    };
    struct stat Existing;
    mode_t Mode;
    if (stat(Target.c_str(), &Existing) == 0) {
        Mode = Existing.st_mode & 07777;
    } else {
        mode_t Mask = umask(0);
        umask(Mask);
        Mode = 0666 & ~Mask;
    }
    if (fchmod(Handle, Mode) != 0) Fail("cannot set the permissions for");
    for (size_t Done = 0; Done < Data.size();) {
        ssize_t N = write(Handle, Data.data() + Done, Data.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) Fail("cannot write");
        Done += size_t(N);
    }
    if (fsync(Handle) != 0) Fail("cannot write");
    if (close(Handle) != 0) {
        unlink(Temporary.c_str());
        RaiseFileError("cannot write", FileName);
    }
    if (std::rename(Temporary.c_str(), Target.c_str()) != 0) {
        int Error = errno;
        unlink(Temporary.c_str());
        errno = Error;
        RaiseFileError("cannot replace", FileName);
    }
}

int RunSave(const std::vector<std::string>& Args) {
    std::vector<std::string> Files;
    TEncodingMethod Method = emLZW;
    for (size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--encoding" && i + 1 < Args.size())
            Method = ParseEncoding(Args[++i]);
        else if (Files.size() < 2 && Args[i].rfind("--", 0) != 0)
            Files.push_back(Args[i]);
        else
            throw TUsageError{"unexpected argument: " + Args[i]};
    }
    if (Files.size() != 2) throw TUsageError{"save needs IN and OUT"};

    TGIFImage Image;
    LoadImageFile(Image, Files[0]);
    Image.EncodingMethod = Method;
    // Saved to memory first: nothing touches OUT unless the whole image could be written.
    TMemoryStream Output;
    Image.SaveToStream(Output);
    ReplaceFile(Files[1], Output.Bytes());
    return 0;
}

// The canvas colour of --background: six hex digits, RRGGBB.
TColor ParseBackground(const std::string& Value) {
    if (Value.size() != 6 || Value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw TUsageError{"--background must be RRGGBB in hex, not " + Value};
    const unsigned long Rgb = std::stoul(Value, nullptr, 16);
    return RGB(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb));
}

std::string DisposalName(TFrameDisposal Disposal) {
    switch (Disposal) {
    case fdUnspecified:
        return "unspecified";
    case fdKeep:
        return "keep";
    case fdRestoreBackground:
        return "restore-background";
    case fdRestorePrevious:
        return "restore-previous";
    }
    return std::to_string(int(Disposal)); // the values 4 to 7 have no meaning
}

void MakeFolder(const std::string& Folder) {
    std::error_code Error;
    std::filesystem::create_directories(Folder, Error);
    if (Error)
        throw std::runtime_error("cannot create the folder " + Folder + ": " + Error.message());
    if (!std::filesystem::is_directory(Folder))
        throw std::runtime_error("cannot write into " + Folder + ": not a folder");
}

// Real time is replaced by a manual clock while this lives, so the painter's waits end at once
// and the delays still count.
class TInstantTime {
public:
    TInstantTime() : FPrevious(SetClock(&FClock)) {}
    ~TInstantTime() { SetClock(FPrevious); }
    TInstantTime(const TInstantTime&) = delete;
    TInstantTime& operator=(const TInstantTime&) = delete;

private:
    TManualClock FClock;
    TClock* FPrevious;
};

// How long the main thread waits for the painter's next step before it looks again.
constexpr uint32_t PainterStepWaitMs = 50;

// Plays one pass of Image onto Canvas with the default paint options and waits for its end.
// A background painter's failure reaches this thread through the exception handler and is
// raised again here.
void PlayOnePass(TGIFImage& Image, TBitmap& Canvas) {
    TPaintOptions Options = DefaultPaintOptions;
    Options.Exclude(poRepeat);
    Options.Exclude(poRepeatForever);
    std::exception_ptr Failure;
    SetExceptionHandler([&](std::exception_ptr Raised) {
        if (!Failure) Failure = Raised;
    });
    TGIFPainter* Painter = nullptr; // cleared on this thread when the painter has gone
    try {
        Image.LaunchPainter(&Painter, Canvas.Canvas(), {0, 0, Canvas.Width(), Canvas.Height()},
                            Options);
        if (Painter != nullptr) Painter->Start();
        while (Painter != nullptr)
            CheckSynchronize(PainterStepWaitMs);
    } catch (...) {
        Image.StopAllPainters();
        SetExceptionHandler(nullptr);
        throw;
    }
    SetExceptionHandler(nullptr);
    if (Failure) std::rethrow_exception(Failure);
}

int RunFrames(const std::vector<std::string>& Args) {
    std::vector<std::string> Paths;
    TColor Background = clWhite;
    for (size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--background" && i + 1 < Args.size())
            Background = ParseBackground(Args[++i]);
        else if (Paths.size() < 2 && Args[i].rfind("--", 0) != 0)
            Paths.push_back(Args[i]);
        else
            throw TUsageError{"unexpected argument: " + Args[i]};
    }
    if (Paths.size() != 2) throw TUsageError{"frames needs FILE and OUTDIR"};
    const std::filesystem::path Folder = Paths[1];

    TGIFImage Image;
    LoadImageFile(Image, Paths[0]);
    MakeFolder(Paths[1]);
    TBitmap Screen;
    Screen.SetPixelFormat(pf24bit);
    Screen.SetSize(Image.GetWidth(), Image.GetHeight());
    Screen.Canvas()->Brush()->SetColor(Background);
    Screen.Canvas()->FillRect({0, 0, Screen.Width(), Screen.Height()});

    int Written = 0;
    Image.OnAfterFrame = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        char Name[32];
        std::snprintf(Name, sizeof Name, "frame_%03d.bmp", Written);
        Screen.SaveToFile((Folder / Name).string());
        const TFrameFacts Facts = FactsOf(*Image.FrameAt(Painter->FrameIndex()));
        std::printf("frame %d delay=%d disposal=%s\n", Written, Facts.Delay,
                    DisposalName(TFrameDisposal(Facts.Disposal)).c_str());
        ++Written;
    };
    TInstantTime Instant;
    PlayOnePass(Image, Screen);
    return 0;
}

int RunBenchEncode(const std::vector<std::string>& Args) {
    std::string File;
    int Iterations = 20;
    TEncodingMethod Method = emLZW;
    for (size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--iterations" && i + 1 < Args.size()) {
            Iterations = std::atoi(Args[++i].c_str());
            if (Iterations < 1) throw TUsageError{"--iterations needs a positive number"};
        } else if (Args[i] == "--encoding" && i + 1 < Args.size()) {
            Method = ParseEncoding(Args[++i]);
        } else if (File.empty() && Args[i].rfind("--", 0) != 0) {
            File = Args[i];
        } else {
            throw TUsageError{"unexpected argument: " + Args[i]};
        }
    }
    if (File.empty()) throw TUsageError{"bench encode needs a FILE"};

    TGIFImage Image;
    LoadImageFile(Image, File);
    Image.EncodingMethod = Method;
    int64_t Pixels = 0;
    for (int f = 0; f < Image.FrameCount(); ++f)
        if (!Image.FrameAt(f)->IsEmpty()) Pixels += Image.FrameAt(f)->PixelDataSize;

    std::vector<double> Milliseconds;
    TMemoryStream Stream;
    for (int i = 0; i < Iterations; ++i) {
        Stream.Clear();
        auto Start = std::chrono::steady_clock::now();
        Image.SaveToStream(Stream);
        auto Stop = std::chrono::steady_clock::now();
        Milliseconds.push_back(std::chrono::duration<double, std::milli>(Stop - Start).count());
    }
    std::sort(Milliseconds.begin(), Milliseconds.end());
    double Median = Milliseconds[Milliseconds.size() / 2];
    double Seconds = std::max(Median, 1e-6) / 1000.0;
    std::printf("encode MBps=%.1f Mpixps=%.1f ms=%.3f bytes=%lld\n",
                double(Stream.Size()) / Seconds / 1e6, double(Pixels) / Seconds / 1e6, Median,
                static_cast<long long>(Stream.Size()));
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
    if (Command == "frames") return RunFrames(Rest);
    if (Command == "save") return RunSave(Rest);
    if (Command == "bench" && !Rest.empty() && Rest[0] == "decode")
        return RunBenchDecode(std::vector<std::string>(Rest.begin() + 1, Rest.end()));
    if (Command == "bench" && !Rest.empty() && Rest[0] == "encode")
        return RunBenchEncode(std::vector<std::string>(Rest.begin() + 1, Rest.end()));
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
