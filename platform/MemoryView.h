// Whole files read into memory at once, and a stream that reads such bytes in place.
#pragma once

#include "platform/Classes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Bytes of a fixed size, never zeroed before they are written: fresh pages are touched once,
// by what is read into them. Raises EOutOfMemory.
class TByteBlock {
public:
    explicit TByteBlock(size_t Size);

    uint8_t* Data() { return FData.get(); }
    size_t Size() const { return FSize; }
    // Keeps the first Size bytes only (of what was read, where less came than asked for).
    void Shrink(size_t Size);

private:
    std::unique_ptr<uint8_t[]> FData;
    size_t FSize = 0;
};

// The whole of a regular file read into a block, in parts on up to Threads workers; a file that
// shrinks on the way gives what it still had. Raises EFOpenError or EReadError naming the file,
// or EOutOfMemory.
std::unique_ptr<TByteBlock> ReadIntoBlock(const std::string& FileName, int Threads = 1);

// Reads bytes held elsewhere, which outlive it; writing gives nothing.
class TMemoryView : public TStream {
public:
    TMemoryView(const uint8_t* Data, int64_t Size) : FData(Data), FSize(Size) {}
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    const uint8_t* Memory() const { return FData; }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPosition = 0;
};
