#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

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
        Listed);
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
    // Straight into the vector: a memory stream in between would hold a second copy.
    TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
    std::vector<uint8_t> Bytes(size_t(File.Size()));
    File.ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
    return Bytes;
}

namespace {

void LoadReportingToStderr(TGIFImage& Image, TStream& Stream, const std::string& FileName) {
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        std::fprintf(stderr, "%s: warning: %s\n", FileName.c_str(), Message.c_str());
    };
    LoadNamedStream(Image, Stream, FileName);
    Image.OnIssue = nullptr;
}

} // namespace

void LoadImageFile(TGIFImage& Image, const std::string& FileName) {
    // Read as the load goes: a copy of the whole file would add its size to the peak.
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadReportingToStderr(Image, Stream, FileName);
}

void LoadImageBytes(TGIFImage& Image, std::vector<uint8_t> Data, const std::string& FileName) {
    TMemoryStream Stream(std::move(Data));
    LoadReportingToStderr(Image, Stream, FileName);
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
    // Saved to memory first: nothing touches the file unless the whole image could be written.
    const std::vector<uint8_t> Data = SaveImageBytes(Image);
    ReplaceFile(FileName, Data);
    return Data.size();
}

// ---------------------------------------------------------------------------------------------
// TProgressBar

namespace {

constexpr int BarWidth = 30;

} // namespace

TProgressBar::TProgressBar(TGraphic& Graphic) : FGraphic(Graphic) {
    FPrevious = Graphic.OnProgress;
    if (isatty(STDERR_FILENO) == 0) return;
    Graphic.OnProgress = [this](TObject*, TProgressStage Stage, uint8_t PercentDone, bool,
                                const TRect&,
                                const std::string& Message) { Show(Stage, PercentDone, Message); };
}

TProgressBar::~TProgressBar() {
    FGraphic.OnProgress = FPrevious;
    if (FLineOpen) std::fputs("\r\033[K", stderr);
}

void TProgressBar::Show(TProgressStage Stage, int Percent, const std::string& Message) {
    if (Stage == TProgressStage::psEnding) {
        if (FLineOpen) std::fputs("\r\033[K", stderr);
        FLineOpen = false;
        FShownPercent = -1;
        return;
    }
    Percent = std::clamp(Percent, 0, 100);
    if (Percent == FShownPercent) return; // a redraw per change, not per report
    FShownPercent = Percent;
    const int Filled = Percent * BarWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", Message.c_str(), std::string(Filled, '#').c_str(),
                 std::string(BarWidth - Filled, ' ').c_str(), Percent);
    std::fflush(stderr);
    FLineOpen = true;
}
