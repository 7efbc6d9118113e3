// Persistent objects, streams and lists of the platform layer.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The seven thread priorities, lowest first.
enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};

// An object that can copy itself from another; a failed copy raises EConvertError.
class TPersistent : public TObject {
public:
    virtual void Assign(TPersistent* Source);

protected:
    virtual void AssignTo(TPersistent* Dest);

public:
    // The class name used in the conversion error message.
    std::string ClassName() const;
};

// ---------------------------------------------------------------------------------------------
// Streams

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    // Reads up to Count bytes; answers the number read.
    virtual int64_t Read(void* Buffer, int64_t Count) = 0;
    virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize);

    // All or raise: EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // Copies Count bytes from Source (all that is left when Count is 0); answers the count.
    int64_t CopyFrom(TStream& Source, int64_t Count);

protected:
    // What WriteBuffer raises when Write fell short; a file stream names its file and why.
    [[noreturn]] virtual void RaiseWriteError();
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Data) : FData(std::move(Data)) {}

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return int64_t(FData.size()); }
    void SetSize(int64_t NewSize) override;

    uint8_t* Memory() { return FData.data(); }
    // Makes room for at least Capacity bytes without writing them, growing at least twofold:
    // a writer that knows about how much follows spares the copies of stepwise growth, and
    // the pages nothing is written to are never touched. Raises EOutOfMemory.
    void Reserve(int64_t Capacity);
    const std::vector<uint8_t>& Bytes() const { return FData; }
    void Clear();
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// File open modes: one access mode, optionally or-ed with a share mode (shares are advisory here).
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError / EFCreateError naming the file.
    TFileStream(const std::string& FileName, uint16_t Mode);
    // Closes without a word, as a destructor must: a writer calls Flush first to hear of
    // write errors.
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }
    // Hands the buffered bytes to the system; raises EWriteError naming the file when any
    // write failed, then or before.
    void Flush();

protected:
    // A stream without a file yet: the derived class opens one and takes it over.
    explicit TFileStream(const std::string& FileName) : FFileName(FileName) {}
    // Takes over an open descriptor; How as fdopen takes it.
    void TakeHandle(int Handle, const char* How);
    int Handle() const;
    // Closes the file; false (errno set) when its last buffered bytes could not be written.
    bool CloseHandle();
    [[noreturn]] void RaiseWriteError() override;
    [[noreturn]] void RaiseWriteError(int Error) const;

private:
    std::string FFileName;
    std::FILE* FHandle = nullptr;
    int FError = 0; // errno of the first write that failed
};

// How a file written by name meets what the name already finds.
enum class TReplaceMode : uint8_t {
    rmFollow, // a link's file is replaced and the link stays; a device or FIFO is written into
    rmFresh,  // the name itself gets a new regular file, whatever was there (a planted link)
};

// A file written as careful tools write one. A regular file, or a new one, is written beside
// the file under a short temporary name and renamed over it by Commit, keeping the old file's
// owner and permission bits (without setuid and setgid); a new file gets 0666 less the umask.
// An existing device or FIFO is written into. A folder raises EFCreateError naming it. Freed
// without Commit (a failed save), it removes its temporary file and the old file stays.
class TReplaceFileStream : public TFileStream {
public:
    explicit TReplaceFileStream(const std::string& FileName,
                                TReplaceMode Mode = TReplaceMode::rmFollow);
    ~TReplaceFileStream() override;

    int64_t Write(const void* Buffer, int64_t Count) override;
    // Raises EWriteError naming the file when any of it did not reach the disk or device.
    void Commit();

private:
    std::string FTarget;    // the name renamed over: the file at the end of a chain of links
    std::string FTemporary; // empty when writing into a device or FIFO, and once committed
    int64_t FWritten = 0;   // bytes written, and those whose way to the disk has begun
    int64_t FStarted = 0;
};

// ---------------------------------------------------------------------------------------------
// Lists

[[noreturn]] void RaiseListIndexError(int64_t Index);

// A list of non-owning pointers with checked access.
// Allocator gives the memory of the list's pointers.
template <class T, class Allocator = std::allocator<T*>> class TList {
public:
    int Count() const { return int(FItems.size()); }
    T* Items(int Index) const {
        Check(Index);
        return FItems[size_t(Index)];
    }
    int Add(T* Item) {
        FItems.push_back(Item);
        return Count() - 1;
    }
    void Insert(int Index, T* Item) {
        if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
        FItems.insert(FItems.begin() + Index, Item);
    }
    void Delete(int Index) {
        Check(Index);
        FItems.erase(FItems.begin() + Index);
    }
    int IndexOf(const T* Item) const {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i] == Item) return int(i);
        return -1;
    }
    // Removes Item; answers its former index or -1.
    int Remove(const T* Item) {
        int Index = IndexOf(Item);
        if (Index >= 0) Delete(Index);
        return Index;
    }
    void Clear() { FItems.clear(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    void Check(int Index) const {
        if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    }
    std::vector<T*, Allocator> FItems;
};

// Lines of bytes.
class TStringList : public TPersistent {
public:
    int Count() const { return int(FLines.size()); }
    const std::string& Strings(int Index) const;
    int Add(std::string Line) {
        FLines.push_back(std::move(Line));
        return Count() - 1;
    }
    void Clear() { FLines.clear(); }
    void Assign(TPersistent* Source) override;
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
};

// A list guarded by a re-entrant lock: LockList ... UnlockList.
template <class T> class TThreadList {
public:
    TList<T>* LockList() {
        FLock.lock();
        return &FList;
    }
    void UnlockList() { FLock.unlock(); }
    void Add(T* Item) {
        std::lock_guard<std::recursive_mutex> Guard(FLock);
        if (FList.IndexOf(Item) < 0) FList.Add(Item);
    }
    void Remove(T* Item) {
        std::lock_guard<std::recursive_mutex> Guard(FLock);
        FList.Remove(Item);
    }

private:
    std::recursive_mutex FLock;
    TList<T> FList;
};
