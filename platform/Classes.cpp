/*
 * Supplies default assignment between objects, byte streams over memory and over C files, and a
 * string list with checked access. Assignment is a two-step dispatch: a target that does not know
 * the source's class hands over to the source's AssignTo, whose default raises EConvertError.
 * Streams build their shared operations on Read, Write and Seek; ReadBuffer and WriteBuffer turn a
 * short count into an exception, and CopyFrom and the memory stream's load and save run through
 * them.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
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
    if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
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
    if (Count <= 0 || FPosition >= Size()) return 0;
    int64_t N = std::min(Count, Size() - FPosition);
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
                                                      : Size();
    // A memory stream may be positioned past its end; reads there deliver nothing.
    FPosition = std::max<int64_t>(0, Base + Offset);
    return FPosition;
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
    TFileStream File(FileName, fmCreate);
    SaveToStream(File);
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
    if (Mode == fmCreate || (Mode & 0xFF00) == fmCreate) {
        // This mode empties an existing file and allows reading back what was written.
        FHandle = std::fopen(FileName.c_str(), "w+b");
        if (FHandle == nullptr)
            throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
        return;
    }
    // The low two bits hold the access mode and the share bits play no part. Write-only also opens
    // as "r+b", which keeps the content and fails if the file does not exist.
    const char* How = (Mode & 3) == fmOpenRead ? "rb" : "r+b";
    FHandle = std::fopen(FileName.c_str(), How);
    if (FHandle == nullptr)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (FHandle != nullptr) std::fclose(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    return int64_t(std::fread(Buffer, 1, size_t(Count), FHandle));
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    return int64_t(std::fwrite(Buffer, 1, size_t(Count), FHandle));
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (fseeko(FHandle, off_t(Offset), Whence) != 0) return -1;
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
