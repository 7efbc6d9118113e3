/*
 * Loads a whole file into one memory block and serves bytes already in memory as a stream.
 * ReadIntoBlock takes the size from the open file, fills the block with positioned reads, split
 * among workers when several threads are allowed, and then cuts the block to what really arrived.
 * TMemoryView keeps a pointer, a size and a position and owns nothing, so a block must outlive the
 * views on it.
 */
#include "platform/MemoryView.h"

#include "platform/Workers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t ReadPartBytes = size_t(4) << 20;

} // namespace

TByteBlock::TByteBlock(size_t Size) : FSize(Size) {
    // Not value-initialised: the pages are touched first by what is read into them.
    FData.reset(new (std::nothrow) uint8_t[std::max<size_t>(Size, 1)]);
    if (FData == nullptr) throw EOutOfMemory("Out of memory");
}

// Can only lower the size; the memory itself stays allocated.
void TByteBlock::Shrink(size_t Size) {
    FSize = std::min(FSize, Size);
}

std::unique_ptr<TByteBlock> ReadIntoBlock(const std::string& FileName, int Threads) {
    const int Handle = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle < 0)
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
    // Closes the file on each way out, the exceptions below included.
    struct TClose {
        int Handle;
        ~TClose() { close(Handle); }
    } Closer{Handle};
    struct stat Info {};
    // If both calls fail, End is -1 and the size becomes 0, which yields an empty block.
    const off_t End = fstat(Handle, &Info) == 0 ? Info.st_size : lseek(Handle, 0, SEEK_END);
    const size_t Size = size_t(std::max<off_t>(0, End));
    auto Block = GuardAllocation([&] { return std::make_unique<TByteBlock>(Size); });
    // Read in parts beside each other: copying into fresh pages, the kernel's faulting in of
    // each page is most of the cost, and it runs on every core.
    const size_t Parts =
        Threads > 1 ? std::max<size_t>(1, (Size + ReadPartBytes - 1) / ReadPartBytes) : 1;
    // Each part writes to its own element, so the workers need no lock.
    std::vector<size_t> Got(Parts, 0);
    std::vector<int> Errors(Parts, 0);
    auto ReadPart = [&](size_t Part) {
        // A part's end and its successor's start come from the same formula, so no byte is missed
        // or read twice. Ten bytes in three parts split at 3 and 6.
        const size_t First = Size * Part / Parts, Last = Size * (Part + 1) / Parts;
        size_t Done = First;
        while (Done < Last) {
            // pread leaves the shared file position alone, which lets the workers use one handle.
            const ssize_t N = pread(Handle, Block->Data() + Done, Last - Done, off_t(Done));
            if (N < 0 && errno == EINTR) continue;
            if (N < 0) Errors[Part] = errno;
            if (N <= 0) break;
            Done += size_t(N);
        }
        Got[Part] = Done - First;
    };
    if (Parts <= 1)
        ReadPart(0);
    else
        RunWorkers(
            int(Parts), Threads, [&](int Part) { ReadPart(size_t(Part)); },
            [](int) { return true; });
    // The bytes up to the first part that came short: a file that shrank ends there.
    size_t Done = 0;
    for (size_t Part = 0; Part < Parts; ++Part) {
        if (Errors[Part] != 0)
            throw EReadError("Cannot read file \"" + FileName + "\". " +
                             std::strerror(Errors[Part]));
        Done += Got[Part];
        if (Done < Size * (Part + 1) / Parts) break;
    }
    Block->Shrink(Done);
    return Block;
}

int64_t TMemoryView::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    const int64_t N = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FData + FPosition, size_t(N));
    FPosition += N;
    return N;
}

int64_t TMemoryView::Seek(int64_t Offset, TSeekOrigin Origin) {
    const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                         : Origin == TSeekOrigin::soCurrent ? FPosition
                                                            : FSize;
    // A position before the start becomes 0, but one past the end is kept; Read then returns 0.
    FPosition = std::max<int64_t>(0, Base + Offset);
    return FPosition;
}
