#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* Source) {
    // The source gets the chance to write itself into this object, so a class can support further
    // targets by overriding AssignTo without any change to them.
    if (Source != nullptr) {
        Source->AssignTo(this);
        return;
    }
    // Passing this object as its own destination signals a nil source: the default AssignTo then
    // words the error as "Cannot assign a nil to a ...".
    AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
    std::string SourceName = Dest == this ? std::string("nil") : ClassName();
    throw EConvertError("Cannot assign a " + SourceName + " to a " + Dest->ClassName());
}

std::string TPersistent::ClassName() const {
    const char* Mangled = typeid(*this).name();
    int Status = 0;
    char* Plain = abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status);
    std::string Result = Status == 0 && Plain != nullptr ? Plain : Mangled;
    // __cxa_demangle allocates its result with malloc, so it goes back through free, which accepts
    // the null of a failed call.
    std::free(Plain);
    return Result;
}

// ---------------------------------------------------------------------------------------------
// TStream

int64_t TStream::Size() {
    // The size is measured by seeking to the end and back, so a stream that relies on this version
    // must be seekable.
    int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t Result = Seek(0, TSeekOrigin::soEnd);
    Seek(Pos, TSeekOrigin::soBeginning);
    return Result;
}

void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count > 0 && Write(Buffer, Count) != Count) RaiseWriteError();
}

void TStream::RaiseWriteError() {
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // A Count of 0 means the whole source, which is rewound first wherever it stood; other counts
    // start at its current position.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    int64_t Left = Count;
    // At most 64 KiB move per round: a Count of 150000 goes as 65536, 65536 and 18928 bytes.
    std::vector<uint8_t> Chunk(size_t(std::min<int64_t>(Left, 1 << 16)));
    while (Left > 0) {
        int64_t N = std::min<int64_t>(Left, int64_t(Chunk.size()));
        Source.ReadBuffer(Chunk.data(), N);
        WriteBuffer(Chunk.data(), N);
        Left -= N;
    }
    return Count;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    const int64_t Length = int64_t(FData.size());
    if (Count <= 0 || FPosition >= Length) return 0;
    int64_t N = std::min(Count, Length - FPosition);
    // Parsers read many single bytes; those go without a call.
    if (N == 1)
        *static_cast<uint8_t*>(Buffer) = FData[size_t(FPosition)];
    else
        std::memcpy(Buffer, FData.data() + FPosition, size_t(N));
    FPosition += N;
    return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    if (FPosition == Size()) {
        // Appending copies once, without filling the new room with zeros first.
        GuardAllocation([&] { FData.insert(FData.end(), Bytes, Bytes + Count); });
    } else {
        // After a Seek the position may lie beyond the end, and growing fills the gap with zeros.
        // With 4 bytes stored and the position at 10, writing 3 bytes gives 13, of which those at
        // 4 to 9 are zero.
        if (FPosition + Count > Size())
            GuardAllocation([&] { FData.resize(size_t(FPosition + Count)); });
        std::memcpy(FData.data() + FPosition, Bytes, size_t(Count));
    }
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                   : Origin == TSeekOrigin::soCurrent ? FPosition
                                                      : int64_t(FData.size());
    // A memory stream may be positioned past its end; reads there deliver nothing.
    FPosition = std::max<int64_t>(0, Base + Offset);
    return FPosition;
}

void TMemoryStream::Reserve(int64_t Capacity) {
    if (Capacity <= int64_t(FData.capacity())) return;
    GuardAllocation(
        [&] { FData.reserve(size_t(std::max(Capacity, 2 * int64_t(FData.capacity())))); });
}

void TMemoryStream::SetSize(int64_t NewSize) {
    GuardAllocation([&] { FData.resize(size_t(std::max<int64_t>(0, NewSize))); });
    // Shrinking pulls the position back to the new end; growing leaves it where it was.
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    Stream.SetPosition(0);
    int64_t N = Stream.Size();
    SetSize(N);
    Stream.ReadBuffer(FData.data(), N);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
    Stream.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(File);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    TReplaceFileStream File(FileName);
    SaveToStream(File);
    File.Commit();
}

// ---------------------------------------------------------------------------------------------
// TFileStream

namespace {

[[noreturn]] void RaiseCreateError(const std::string& FileName, int Error) {
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(Error));
}

// open() again when a signal interrupted it (a FIFO's open waits for its reader).
int OpenRetrying(const char* Name, int Flags, mode_t Mode = 0) {
    int Handle;
    do
        Handle = open(Name, Flags, Mode);
    while (Handle < 0 && errno == EINTR);
    return Handle;
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
    // "e": the descriptor does not leak into programs the host starts.
    if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
        FHandle = std::fopen(FileName.c_str(), "w+be");
        if (FHandle == nullptr) RaiseCreateError(FileName, errno);
        return;
    }
    const char* How = (Mode & 3) == fmOpenRead ? "rbe" : "r+be";
    FHandle = std::fopen(FileName.c_str(), How);
    if (FHandle == nullptr)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (FHandle != nullptr) std::fclose(FHandle);
}

void TFileStream::TakeHandle(int Handle, const char* How) {
    FHandle = fdopen(Handle, How);
    if (FHandle == nullptr) {
        const int Error = errno;
        close(Handle);
        RaiseCreateError(FFileName, Error);
    }
}

int TFileStream::Handle() const {
    return fileno(FHandle);
}

bool TFileStream::CloseHandle() {
    if (FHandle == nullptr) return true;
    const bool Closed = std::fclose(FHandle) == 0;
    FHandle = nullptr;
    return Closed;
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    auto* Bytes = static_cast<uint8_t*>(Buffer);
    int64_t Done = 0;
    while (Done < Count) {
        Done += int64_t(std::fread(Bytes + Done, 1, size_t(Count - Done), FHandle));
        if (Done == Count || !std::ferror(FHandle) || errno != EINTR) break;
        std::clearerr(FHandle);
    }
    return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    int64_t Done = 0;
    bool Retried = false;
    while (Done < Count) {
        errno = 0;
        Done += int64_t(std::fwrite(Bytes + Done, 1, size_t(Count - Done), FHandle));
        if (Done == Count) break;
        // A partial write of the buffer ends fwrite short without a cause; the next write
        // names it.
        if (errno == 0 && !Retried) {
            Retried = true;
            continue;
        }
        if (errno != EINTR) {
            if (FError == 0) FError = errno != 0 ? errno : EIO;
            break;
        }
        std::clearerr(FHandle);
    }
    return Done;
}

void TFileStream::Flush() {
    if (FHandle == nullptr) return; // closed: all of it went out, or Flush raised then
    while (std::fflush(FHandle) != 0) {
        if (errno != EINTR) RaiseWriteError(errno);
        std::clearerr(FHandle);
    }
    if (FError != 0) RaiseWriteError(FError);
}

void TFileStream::RaiseWriteError() {
    RaiseWriteError(FError != 0 ? FError : EIO);
}

void TFileStream::RaiseWriteError(int Error) const {
    throw EWriteError("Cannot write file \"" + FFileName + "\". " + std::strerror(Error));
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    // Asking where the stream is writes nothing out.
    if (Whence == SEEK_CUR && Offset == 0) return int64_t(ftello(FHandle));
    if (fseeko(FHandle, off_t(Offset), Whence) != 0) {
        // The seek writes out what is buffered; a failure there belongs to the writes.
        if (std::ferror(FHandle) && FError == 0) FError = errno != 0 ? errno : EIO;
        return -1;
    }
    return int64_t(ftello(FHandle));
}

void TFileStream::SetSize(int64_t NewSize) {
    // Buffered writes must reach the file before it is cut through its descriptor; flushed
    // afterwards, they could lengthen it again.
    std::fflush(FHandle);
    if (ftruncate(fileno(FHandle), off_t(NewSize)) != 0)
        throw EStreamError("Cannot change the size of \"" + FFileName + "\"");
    if (Position() > NewSize) SetPosition(NewSize);
}

// ---------------------------------------------------------------------------------------------
// TReplaceFileStream

namespace {

// The file a chain of links ends at (Path itself when it is no link); a relative target is
// taken from its own link's folder. The end need not exist: a dangling link names the file.
std::string FollowLinks(const std::string& FileName) {
    namespace fs = std::filesystem;
    fs::path Path = FileName;
    for (int Hops = 0; Hops < 40; ++Hops) { // the kernel's own limit
        std::error_code Error;
        if (!fs::is_symlink(fs::symlink_status(Path, Error))) return Path.string();
        const fs::path Target = fs::read_symlink(Path, Error);
        if (Error) RaiseCreateError(FileName, Error.value());
        Path = Target.is_absolute() ? Target : Path.parent_path() / Target;
    }
    RaiseCreateError(FileName, ELOOP);
}

// A new empty file in Target's folder under a short name (so a long Target still fits in
// NAME_MAX), created by this call alone; answers its descriptor and sets Temporary.
int CreateBeside(const std::string& FileName, const std::string& Target, std::string& Temporary) {
    namespace fs = std::filesystem;
    static constexpr char Letters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    thread_local std::mt19937 Random{std::random_device{}()};
    const fs::path Folder = fs::path(Target).parent_path();
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
        std::string Name = ".gifimage-";
        for (int i = 0; i < 8; ++i)
            Name += Letters[Random() % (sizeof Letters - 1)];
        Temporary = (Folder / Name).string();
        // 0666: the kernel takes the umask off, as for any new file.
        const int Handle = OpenRetrying(Temporary.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (Handle >= 0 || errno != EEXIST) {
            if (Handle < 0) RaiseCreateError(FileName, errno);
            return Handle;
        }
    }
    RaiseCreateError(FileName, EEXIST);
}

// The old file's owner where this process may give it (root may), and its permission bits
// without setuid and setgid: a re-saved file must not become a set-id program of this user.
bool KeepOwnerAndMode(int Handle, const struct stat& Old) {
    if (fchown(Handle, Old.st_uid, Old.st_gid) != 0 && fchown(Handle, uid_t(-1), Old.st_gid) != 0) {
        // not allowed: the file becomes this user's, as any file it makes
    }
    return fchmod(Handle, Old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) == 0;
}

} // namespace

TReplaceFileStream::TReplaceFileStream(const std::string& FileName, TReplaceMode Mode)
    : TFileStream(FileName) {
    const bool Follow = Mode == TReplaceMode::rmFollow;
    struct stat Old {};
    // stat follows every link, the system's own (/dev/stdout) too; lstat sees the name.
    const bool Exists =
        (Follow ? stat(FileName.c_str(), &Old) : lstat(FileName.c_str(), &Old)) == 0;
    if (Exists && S_ISDIR(Old.st_mode)) RaiseCreateError(FileName, EISDIR);
    if (Follow && Exists && !S_ISREG(Old.st_mode)) {
        const int Device = OpenRetrying(FileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (Device < 0) RaiseCreateError(FileName, errno);
        TakeHandle(Device, "wb");
        return;
    }
    FTarget = Follow ? FollowLinks(FileName) : FileName;
    const int Created = CreateBeside(FileName, FTarget, FTemporary);
    if (Follow && Exists && !KeepOwnerAndMode(Created, Old)) {
        const int Error = errno;
        close(Created);
        unlink(FTemporary.c_str());
        RaiseCreateError(FileName, Error);
    }
    try {
        TakeHandle(Created, "w+b");
    } catch (...) {
        unlink(FTemporary.c_str());
        throw;
    }
}

TReplaceFileStream::~TReplaceFileStream() {
    if (FTemporary.empty()) return;
    CloseHandle();
    unlink(FTemporary.c_str());
}

namespace {
// How much a temporary file takes before the disk is set to work on it.
constexpr int64_t WritebackBytes = int64_t(8) << 20;
} // namespace

int64_t TReplaceFileStream::Write(const void* Buffer, int64_t Count) {
    const int64_t Done = TFileStream::Write(Buffer, Count);
    FWritten += Done;
    // The disk writes what came so far while the rest is still being made: Commit's fsync then
    // waits for the last part only. Starting it is a hint; its failure shows in that fsync.
    if (!FTemporary.empty() && Done == Count && FWritten - FStarted >= WritebackBytes) {
        Flush();
        sync_file_range(Handle(), off_t(FStarted), off_t(FWritten - FStarted),
                        SYNC_FILE_RANGE_WRITE);
        FStarted = FWritten;
    }
    return Done;
}

void TReplaceFileStream::Commit() {
    Flush();
    // On the disk before it takes the old file's name, so a crash leaves one or the other.
    if (!FTemporary.empty() && fsync(Handle()) != 0) RaiseWriteError(errno);
    if (!CloseHandle()) RaiseWriteError(errno);
    if (FTemporary.empty()) return;
    if (std::rename(FTemporary.c_str(), FTarget.c_str()) != 0) RaiseWriteError(errno);
    FTemporary.clear();
}

// ---------------------------------------------------------------------------------------------
// Lists

void RaiseListIndexError(int64_t Index) {
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

const std::string& TStringList::Strings(int Index) const {
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return FLines[size_t(Index)];
}

void TStringList::Assign(TPersistent* Source) {
    // The cast yields null for a nil source as well as for one of another class, so both go on to
    // the base class, where nil raises and another source may still assign itself.
    if (auto* Other = dynamic_cast<TStringList*>(Source)) {
        FLines = Other->FLines;
        return;
    }
    TPersistent::Assign(Source);
}
