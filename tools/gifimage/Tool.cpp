#include "tools/gifimage/Tool.h"

#include "platform/MemoryView.h"
#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Beyond this the number is a typo, not a machine.
constexpr int MaxThreads = 1024;
// A pipe is read to its end: past this it is taken for an endless one (/dev/zero).
constexpr size_t MaxStreamBytes = size_t(1) << 30;

int GThreads = 0; // --threads as given; 0: all cores
// False on a batch's workers when several run: their bars would overwrite each other.
thread_local bool GProgressShown = true;
// Where a batch's worker holds the load warnings of its file until the file's line is out.
thread_local std::vector<std::string>* GHeldWarnings = nullptr;

} // namespace

CLI::Validator OneOf(std::vector<std::string> Words) {
    std::string Listed;
    for (const std::string& W : Words)
        Listed += (Listed.empty() ? "" : "|") + W;
    return CLI::Validator(
        [Words, Listed](std::string& Value) -> std::string {
            for (const std::string& W : Words)
                if (Value == W) return "";
            return "must be " + Listed + ", not " + Value;
        },
        ""); // the option's description lists the words
}

const TNameTable<TDitherKind> DitherNames = {{"nearest", dkNearest},
                                             {"floydsteinberg", dkFloydSteinberg},
                                             {"stucki", dkStucki},
                                             {"sierra", dkSierra},
                                             {"jarvisjudiceninke", dkJarvisJudiceNinke},
                                             {"stevensonarce", dkStevensonArce},
                                             {"burkes", dkBurkes}};

void AddThreadsOption(CLI::App& Command) {
    Command
        .add_option("--threads", GThreads,
                    "worker threads, and how many files --batch works\n"
                    "on at once (default, or 0: as many as there are\n"
                    "cores; 1: one by one)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& Value) -> std::string {
                try {
                    size_t Used = 0;
                    const int N = std::stoi(Value, &Used);
                    if (Used == Value.size() && N >= 0 && N <= MaxThreads) return "";
                } catch (const std::exception&) {
                }
                return "must be a number from 0 to " + std::to_string(MaxThreads) + ", not " +
                       Value;
            },
            ""))
        // The library's workers, for the one file a command works on.
        ->each([](const std::string& Value) { SetWorkerThreads(std::stoi(Value)); });
}

int ThreadCount() {
    return WorkerThreadCount(GThreads);
}

std::string InputName(const std::string& FileName) {
    return FileName == "-" ? "standard input" : FileName;
}

namespace {

// A pipe or standard input, which has no size to ask for.
std::vector<uint8_t> ReadToEnd(int Handle, const std::string& Name) {
    std::vector<uint8_t> Data;
    uint8_t Buffer[1 << 16];
    for (;;) {
        const ssize_t N = read(Handle, Buffer, sizeof Buffer);
        if (N == 0) return Data;
        if (N < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(Name + ": " + std::strerror(errno));
        }
        if (Data.size() + size_t(N) > MaxStreamBytes)
            throw std::runtime_error(Name + ": more than 1 GiB, not read");
        Data.insert(Data.end(), Buffer, Buffer + N);
    }
}

} // namespace

void SetWorkerThreads(int Count) {
    DefaultWorkerThreads = Count;
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
    if (FileName == "-") return ReadToEnd(STDIN_FILENO, InputName(FileName));
    std::error_code Error;
    const std::filesystem::file_status Status = std::filesystem::status(FileName, Error);
    if (std::filesystem::is_directory(Status))
        throw std::runtime_error(FileName + ": is a folder, not a file");
    if (std::filesystem::is_fifo(Status)) {
        const int Handle = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (Handle < 0)
            throw std::runtime_error("Cannot open file \"" + FileName + "\". " +
                                     std::strerror(errno));
        try {
            std::vector<uint8_t> Data = ReadToEnd(Handle, FileName);
            close(Handle);
            return Data;
        } catch (...) {
            close(Handle);
            throw;
        }
    }
    // Straight into the vector: a memory stream in between would hold a second copy.
    TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
    std::vector<uint8_t> Bytes(size_t(File.Size()));
    File.ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
    return Bytes;
}

namespace {

// Loads Stream with warnings to stderr naming the file, or held for the batch line.
void LoadWarningStream(TGIFImage& Image, TStream& Stream, const std::string& FileName) {
    const std::string Name = InputName(FileName);
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        const std::string Line = Name + ": warning: " + Message;
        if (GHeldWarnings != nullptr)
            GHeldWarnings->push_back(Line);
        else
            std::fprintf(stderr, "%s\n", Line.c_str());
    };
    try {
        LoadNamedStream(Image, Stream, Name);
    } catch (...) {
        Image.OnIssue = nullptr;
        throw;
    }
    Image.OnIssue = nullptr;
}

} // namespace

void LoadImageFile(TGIFImage& Image, const std::string& FileName) {
    std::error_code Error;
    if (FileName == "-" || !std::filesystem::is_regular_file(FileName, Error)) {
        LoadImageBytes(Image, ReadFileBytes(FileName), FileName);
        return;
    }
    // Loaded where it was read: a copy of a large file costs more than loading it on all cores.
    // Read in parts on the workers, into memory not zeroed first.
    const std::unique_ptr<TByteBlock> Block =
        ReadIntoBlock(FileName, WorkerThreadCount(Image.WorkerThreads));
    TMemoryView Stream(Block->Data(), int64_t(Block->Size()));
    LoadWarningStream(Image, Stream, FileName);
}

void LoadImageBytes(TGIFImage& Image, std::vector<uint8_t> Data, const std::string& FileName) {
    TMemoryStream Stream(std::move(Data));
    LoadWarningStream(Image, Stream, FileName);
}

void LoadNamedStream(TGIFImage& Image, TStream& Stream, const std::string& FileName) {
    try {
        TProgressBar Bar(Image);
        Image.LoadFromStream(Stream);
    } catch (const std::exception& E) {
        throw std::runtime_error(FileName + ": " + E.what());
    }
}

namespace {

// Standard output as the shell opened it: its own offset and append mode, not reopened by
// name as /dev/stdout would be.
class TStandardOutput : public TFileStream {
public:
    TStandardOutput() : TFileStream("standard output") {
        std::fflush(stdout); // what was printed comes first
        TakeHandle(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), "wb");
    }
};

} // namespace

void ReplaceFile(const std::string& FileName, const std::vector<uint8_t>& Data, TReplaceMode Mode) {
    if (FileName == "-") {
        TStandardOutput Output;
        Output.WriteBuffer(Data.data(), int64_t(Data.size()));
        Output.Flush();
        return;
    }
    TReplaceFileStream File(FileName, Mode);
    File.WriteBuffer(Data.data(), int64_t(Data.size()));
    File.Commit();
}

std::vector<uint8_t> SaveImageBytes(TGIFImage& Image) {
    TMemoryStream Output;
    TProgressBar Bar(Image);
    Image.SaveToStream(Output);
    return Output.Bytes();
}

size_t SaveImageFile(TGIFImage& Image, const std::string& FileName) {
    std::error_code Error;
    const std::filesystem::file_status Status = std::filesystem::status(FileName, Error);
    if (FileName != "-" && (Status.type() == std::filesystem::file_type::not_found ||
                            std::filesystem::is_regular_file(Status))) {
        // Written as the frames are encoded, which overlaps the writing with the encoding and
        // holds no copy of the whole file: the file is a temporary one until Commit, and a
        // failed save removes it.
        TReplaceFileStream File(FileName);
        {
            TProgressBar Bar(Image);
            Image.SaveToStream(File);
        }
        const int64_t Size = File.Position();
        File.Commit();
        return size_t(Size);
    }
    // A device, FIFO or standard output gets nothing unless the whole image could be written.
    TMemoryStream Output;
    {
        TProgressBar Bar(Image);
        Image.SaveToStream(Output);
    }
    ReplaceFile(FileName, Output.Bytes());
    return Output.Bytes().size();
}

// ---------------------------------------------------------------------------------------------
// Batches

namespace {

struct TBatchOutcome {
    bool Done = false;
    bool Failed = false;
    std::string Line;
    std::vector<std::string> Warnings;
};

// A message that does not name its file yet gets the name in front.
std::string NamingFile(const std::string& FileName, const std::string& Message) {
    if (Message.find(FileName) != std::string::npos) return Message;
    return FileName + ": " + Message;
}

TBatchOutcome RewriteOne(const std::string& FileName, const TRewriteAction& Rewrite) {
    TBatchOutcome Outcome;
    GHeldWarnings = &Outcome.Warnings;
    try {
        if (FileName == "-")
            throw std::runtime_error("-: standard input cannot be rewritten in place");
        const std::vector<uint8_t> Data = ReadFileBytes(FileName);
        TRewritten Result = Rewrite(FileName, Data);
        if (Result.Data) ReplaceFile(FileName, *Result.Data);
        Outcome.Line = std::move(Result.Line);
    } catch (const std::exception& E) {
        Outcome.Failed = true;
        Outcome.Line = NamingFile(FileName, E.what());
    } catch (...) { // nothing may leave a worker thread
        Outcome.Failed = true;
        Outcome.Line = FileName + ": failed";
    }
    GHeldWarnings = nullptr;
    return Outcome;
}

void PrintOutcome(const TBatchOutcome& Outcome) {
    std::FILE* Stream = Outcome.Failed ? stderr : stdout;
    std::fprintf(Stream, "%s\n", Outcome.Line.c_str());
    std::fflush(Stream);
    for (const std::string& Warning : Outcome.Warnings)
        std::fprintf(stderr, "%s\n", Warning.c_str());
}

} // namespace

int RewriteEach(const std::vector<std::string>& Files, int Threads, const TRewriteAction& Rewrite) {
    std::vector<TBatchOutcome> Outcomes(Files.size());
    std::mutex Lock; // guards Outcomes, Printed and the printing
    size_t Printed = 0;
    std::atomic<size_t> Next = 0;
    const size_t Workers =
        std::clamp<size_t>(size_t(std::max(Threads, 1)), 1, std::max<size_t>(Files.size(), 1));
    // Files worked on side by side each decode and encode on one thread.
    const int32_t LibraryWorkers = DefaultWorkerThreads;
    if (Workers > 1) DefaultWorkerThreads = 1;
    struct TRestore {
        int32_t Count;
        ~TRestore() { DefaultWorkerThreads = Count; }
    } Restore{LibraryWorkers};
    auto Work = [&] {
        GProgressShown = Workers == 1;
        for (size_t i; (i = Next++) < Files.size();) {
            TBatchOutcome Outcome = RewriteOne(Files[i], Rewrite);
            const std::lock_guard<std::mutex> Guard(Lock);
            Outcomes[i] = std::move(Outcome);
            Outcomes[i].Done = true;
            // In the order given, whichever file finishes first.
            for (; Printed < Files.size() && Outcomes[Printed].Done; ++Printed)
                PrintOutcome(Outcomes[Printed]);
        }
        GProgressShown = true;
    };
    std::vector<std::thread> Helpers;
    for (size_t t = 1; t < Workers; ++t) {
        try {
            Helpers.emplace_back(Work);
        } catch (const std::system_error&) {
            break; // fewer threads than asked for: the others share the files
        }
    }
    Work();
    for (std::thread& Helper : Helpers)
        Helper.join();
    return std::any_of(Outcomes.begin(), Outcomes.end(),
                       [](const TBatchOutcome& O) { return O.Failed; })
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------------------------
// TProgressBar

namespace {

constexpr int BarWidth = 30;

} // namespace

TProgressBar::TProgressBar(TGraphic& Graphic) : FGraphic(Graphic) {
    FPrevious = Graphic.OnProgress;
    if (isatty(STDERR_FILENO) == 0 || !GProgressShown) return;
    Graphic.OnProgress = [this](TObject*, TProgressStage Stage, uint8_t PercentDone, bool,
                                const TRect&,
                                const std::string& Message) { Show(Stage, PercentDone, Message); };
}

TProgressBar::~TProgressBar() {
    FGraphic.OnProgress = FPrevious;
    if (FLineOpen) std::fputs("\r\033[K", stderr);
}

void TProgressBar::Show(TProgressStage Stage, int Percent, const std::string& Message) {
    // Going back to -1 lets the next operation on the same graphic draw its own 0%.
    if (Stage == TProgressStage::psEnding) {
        if (FLineOpen) std::fputs("\r\033[K", stderr);
        FLineOpen = false;
        FShownPercent = -1;
        return;
    }
    Percent = std::clamp(Percent, 0, 100);
    if (Percent == FShownPercent) return; // a redraw per change, not per report
    FShownPercent = Percent;
    // At 47 percent this is 47 * 30 / 100 = 14 marks, followed by 16 spaces, so the bar keeps its
    // width.
    const int Filled = Percent * BarWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", Message.c_str(), std::string(Filled, '#').c_str(),
                 std::string(BarWidth - Filled, ' ').c_str(), Percent);
    std::fflush(stderr);
    FLineOpen = true;
}

void AddFilesOrBatch(CLI::App& Command, std::vector<std::string>& Files, bool& Batch) {
    Command
        .add_option("FILES", Files,
                    "IN OUT: IN (- reads standard input) and OUT (-\n"
                    "writes standard output); with --batch, the\n"
                    "files to rewrite")
        ->type_name("");
    Command.add_flag("--batch", Batch,
                     "rewrite each FILE in place, --threads files at\n"
                     "once");
}
