// What the gifimage commands share: their registration, file handling and the progress bar.
#pragma once

#include "gif/GIFImage.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A command line the tool cannot follow: exit status 2, the message and the usage on stderr.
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

// The steps a --steps list names (trim,hide,cleanup,compact,crop,local,merge,global, separated by
// commas, in any order); an unknown or empty name raises a message naming the option.
TOptimizeSteps ParseOptimizeSteps(const std::string& List);
// Runs the optimizer with its progress bar.
void OptimizeWithProgress(TGIFImage& Image, TOptimizeSteps Steps);

// A validator accepting only the given words; the message lists them.
CLI::Validator OneOf(std::vector<std::string> Words);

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
// Saves Image to memory, then replaces FileName with it; answers the bytes written.
size_t SaveImageFile(TGIFImage& Image, const std::string& FileName);

// Draws a graphic's progress reports as a bar on stderr while it lives, only when stderr is a
// terminal; it takes the graphic's OnProgress and gives it back.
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
