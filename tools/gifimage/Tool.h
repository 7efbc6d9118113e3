// What the gifimage commands share: their registration, file handling and the progress bar.
#pragma once

#include "gif/GIFImage.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A command line the tool cannot follow: exit status 2, the message and a pointer to the
// command's help on stderr.
struct TUsageError {
    std::string Message;
};

// A command: its option table, and the work it does once its line has been parsed.
struct TCommand {
    CLI::App* App;
    std::function<int()> Run;
};

void AddInfoCommand(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddFramesCommand(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddSaveCommand(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddBenchCommands(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddConvertCommand(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddOptimizeCommand(CLI::App& Parent, std::vector<TCommand>& Commands);
void AddEditCommand(CLI::App& Parent, std::vector<TCommand>& Commands);

// The steps a --steps list names (trim,hide,cleanup,compact,crop,local,merge,global, separated by
// commas, in any order); an unknown or empty name raises a message naming the option.
TOptimizeSteps ParseOptimizeSteps(const std::string& List);
// Runs the optimizer with its progress bar.
void OptimizeWithProgress(TGIFImage& Image, TOptimizeSteps Steps);

// --threads N: the worker threads of the command's loads, saves and conversions (0: all cores,
// 1: serial); every image made afterwards takes it.
void SetWorkerThreads(int Count);

// A validator accepting only the given words; the message lists them.
CLI::Validator OneOf(std::vector<std::string> Words);

// The names users type: the enum names without their prefix, in the enums' order.
template <typename T> using TNameTable = std::vector<std::pair<std::string, T>>;
extern const TNameTable<TDitherKind> DitherNames;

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

// --threads N, which every command takes: how many files (later frames and tasks) the tool works
// on at once. The number lives only here, so that the component can be given it.
void AddThreadsOption(CLI::App& Command);
// The --threads number; all cores when it was not given or was 0.
int ThreadCount();

// How messages name a file: "-" is standard input.
std::string InputName(const std::string& FileName);
// The whole of a file, of standard input ("-") or of a FIFO; a folder raises saying so. Errors
// name the file.
std::vector<uint8_t> ReadFileBytes(const std::string& FileName);
// Loads a whole GIF file; warnings go to stderr, naming the file.
void LoadImageFile(TGIFImage& Image, const std::string& FileName);
// Loads a whole GIF file already read into memory; warnings go to stderr, naming the file.
// Data is taken over (moved in, it is not copied).
void LoadImageBytes(TGIFImage& Image, std::vector<uint8_t> Data, const std::string& FileName);
// Loads Stream, read from FileName, with a progress bar; a load error names the file.
void LoadNamedStream(TGIFImage& Image, TStream& Stream, const std::string& FileName);
// Writes Data as the library writes a file (TReplaceFileStream): a regular file is replaced
// only once all of it is on disk, so a failure leaves the old file as it was; a device or FIFO
// is written into; "-" is standard output. Raises naming the file.
void ReplaceFile(const std::string& FileName, const std::vector<uint8_t>& Data,
                 TReplaceMode Mode = TReplaceMode::rmFollow);
// Saves Image to memory with a progress bar; answers the file's bytes.
std::vector<uint8_t> SaveImageBytes(TGIFImage& Image);
// Saves Image into FileName, replacing it only once the whole image is written: a regular or
// new file through a temporary file written as the frames are encoded, a device, FIFO or "-"
// from a copy in memory. Answers the bytes written.
size_t SaveImageFile(TGIFImage& Image, const std::string& FileName);

// What one file of a batch became: its new bytes (none: the file is left as it is) and the line
// printed for it.
struct TRewritten {
    std::optional<std::vector<uint8_t>> Data;
    std::string Line;
};
// Makes a file's new content of its bytes; raises on failure. Runs on a worker thread: the
// load warnings of LoadImageBytes are held back and printed after the file's line.
using TRewriteAction =
    std::function<TRewritten(const std::string& FileName, const std::vector<uint8_t>& Data)>;
// --batch: rewrites each of Files in place (read, Rewrite, then ReplaceFile: a temporary file
// renamed over it), Threads files at once. Prints one line per file in the order given: the
// action's on standard output, a failure's on standard error naming the file; a failure stops
// only its own file. Answers the exit status: 1 when any file failed, else 0.
int RewriteEach(const std::vector<std::string>& Files, int Threads, const TRewriteAction& Rewrite);
// A command's IN OUT, or with --batch the files RewriteEach rewrites.
void AddFilesOrBatch(CLI::App& Command, std::vector<std::string>& Files, bool& Batch);

// Draws a graphic's progress reports as a bar on stderr while it lives, only when stderr is a
// terminal and no other file is being worked on at the same time; it takes the graphic's OnProgress
// and gives it back.
class TProgressBar {
public:
    explicit TProgressBar(TGraphic& Graphic);
    ~TProgressBar();
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

private:
    void Show(TProgressStage Stage, int Percent, const std::string& Message);
    TGraphic& FGraphic;
    TProgressEvent FPrevious;
    int FShownPercent = -1;
    bool FLineOpen = false;
};
