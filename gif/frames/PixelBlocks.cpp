#include "gif/frames/PixelBlocks.h"

#include "platform/SysUtils.h"

#include <mutex>
#include <vector>

namespace {

struct TKeptBlock {
    uint8_t* Data;
    int64_t Size;
};

// Frames are freed on any thread, in any order, also during static destruction: the cache is
// never destroyed, and its blocks stay reachable until released.
struct TPixelBlockCache {
    std::mutex Lock;
    std::vector<TKeptBlock> Blocks; // the latest returned last
    int64_t Bytes = 0;
};

TPixelBlockCache& Cache() {
    static TPixelBlockCache* Instance = new TPixelBlockCache;
    return *Instance;
}

void FreeBlocks(const std::vector<TKeptBlock>& Blocks) {
    for (const TKeptBlock& Block : Blocks)
        delete[] Block.Data;
}

} // namespace

std::unique_ptr<uint8_t[]> TakePixelBlock(int64_t Size) {
    std::vector<TKeptBlock> Evicted;
    {
        TPixelBlockCache& C = Cache();
        std::lock_guard Guard(C.Lock);
        for (size_t i = C.Blocks.size(); i-- > 0;) {
            if (C.Blocks[i].Size != Size) continue;
            uint8_t* Data = C.Blocks[i].Data;
            C.Blocks.erase(C.Blocks.begin() + std::ptrdiff_t(i));
            C.Bytes -= Size;
            return std::unique_ptr<uint8_t[]>(Data);
        }
        // No block fits: the oldest kept ones go, at least as many bytes as are wanted, so
        // that kept and new blocks together never hold more than before.
        int64_t Freed = 0;
        size_t Count = 0;
        while (Count < C.Blocks.size() && Freed < Size)
            Freed += C.Blocks[Count++].Size;
        if (Count > 0) {
            Evicted.assign(C.Blocks.begin(), C.Blocks.begin() + std::ptrdiff_t(Count));
            C.Blocks.erase(C.Blocks.begin(), C.Blocks.begin() + std::ptrdiff_t(Count));
            C.Bytes -= Freed;
        }
    }
    FreeBlocks(Evicted);
    return GuardAllocation([&] { return std::make_unique_for_overwrite<uint8_t[]>(size_t(Size)); });
}

void ReturnPixelBlock(std::unique_ptr<uint8_t[]> Block, int64_t Size) {
    if (Block == nullptr) return;
    if (Size <= 0 || Size > MaxCachedPixelBytes) return;
    TPixelBlockCache& C = Cache();
    std::lock_guard Guard(C.Lock);
    if (C.Bytes + Size > MaxCachedPixelBytes ||
        int64_t(C.Blocks.size()) >= int64_t(MaxCachedPixelBlocks))
        return; // Block frees itself
    try {
        C.Blocks.push_back({Block.get(), Size});
    } catch (const std::bad_alloc&) {
        return;
    }
    Block.release();
    C.Bytes += Size;
}

int64_t ReleaseCachedPixels() {
    std::vector<TKeptBlock> Released;
    int64_t Bytes;
    {
        TPixelBlockCache& C = Cache();
        std::lock_guard Guard(C.Lock);
        Released.swap(C.Blocks);
        Bytes = C.Bytes;
        C.Bytes = 0;
    }
    FreeBlocks(Released);
    return Bytes;
}

int64_t CachedPixelBytes() {
    TPixelBlockCache& C = Cache();
    std::lock_guard Guard(C.Lock);
    return C.Bytes;
}
