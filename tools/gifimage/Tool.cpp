/*
 * Moves GIF data between disk and memory for the gifimage commands, checks option words and draws
 * progress on stderr. A load reads the file into a byte vector and decodes it through a memory
 * stream; a save encodes into memory first and then hands the finished bytes to ReplaceFile. Both
 * run the image's work inside a TProgressBar scope, which borrows the image's OnProgress handler
 * and puts it back on leaving. Failed system calls while a file is replaced surface as
 * std::runtime_error with the errno text.
 */
#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

// The joined words serve the error message and the option's help alike: lzw and rle give
// "lzw|rle". The lambda holds copies of both because the validator outlives this call.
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
    TMemoryStream Stream;
    Stream.LoadFromFile(FileName);
    return Stream.Bytes();
}

void LoadImageFile(TGIFImage& Image, const std::string& FileName) {
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        std::fprintf(stderr, "%s: warning: %s\n", FileName.c_str(), Message.c_str());
    };
    TMemoryStream Stream(ReadFileBytes(FileName));
    {
        TProgressBar Bar(Image);
        Image.LoadFromStream(Stream);
    }
    Image.OnIssue = nullptr;
}

namespace {

[[noreturn]] void RaiseFileError(const std::string& What, const std::string& File) {
    throw std::runtime_error(What + " " + File + ": " + std::strerror(errno));
}

} // namespace

// A symbolic link is followed, not replaced; an existing file keeps its permissions.
void ReplaceFile(const std::string& FileName, const std::vector<uint8_t>& Data) {
    namespace fs = std::filesystem;
    fs::path Target =
        fs::is_symlink(FileName) ? fs::weakly_canonical(FileName) : fs::path(FileName);
    // A bare "out.gif" has no parent path, so "." stands in. The temporary file must lie in the
    // target's folder because rename cannot cross file systems.
    fs::path Folder = Target.has_parent_path() ? Target.parent_path() : fs::path(".");
    std::string Temporary = (Folder / ("." + Target.filename().string() + ".XXXXXX")).string();

    int Handle = mkstemp(Temporary.data());
    if (Handle < 0) RaiseFileError("cannot create a temporary file beside", FileName);
    // close and unlink may change errno, so the first error is kept and restored for the message.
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
        // umask can only be read by setting it, so it is put back at once. A mask of 022 gives a
        // new file 0644, where mkstemp alone would leave it at 0600.
        mode_t Mask = umask(0);
        umask(Mask);
        Mode = 0666 & ~Mask;
    }
    if (fchmod(Handle, Mode) != 0) Fail("cannot set the permissions for");
    // write may accept only part of the data; the loop goes on from Done, and empty data skips it.
    for (size_t Done = 0; Done < Data.size();) {
        ssize_t N = write(Handle, Data.data() + Done, Data.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) Fail("cannot write");
        Done += size_t(N);
    }
    // Flushed before the rename, so that the final name does not come to stand for data still in
    // flight.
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

size_t SaveImageFile(TGIFImage& Image, const std::string& FileName) {
    // Saved to memory first: nothing touches the file unless the whole image could be written.
    TMemoryStream Output;
    {
        TProgressBar Bar(Image);
        Image.SaveToStream(Output);
    }
    ReplaceFile(FileName, Output.Bytes());
    return Output.Bytes().size();
}

// ---------------------------------------------------------------------------------------------
// TProgressBar

namespace {

constexpr int BarWidth = 30;

} // namespace

TProgressBar::TProgressBar(TGraphic& Graphic) : FGraphic(Graphic) {
    // Remembered before the terminal check, because the destructor restores it in either case.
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
