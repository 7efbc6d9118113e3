/*
 * Keeps three kinds of process-wide state: a table of registered format names, a count of live
 * memory blocks behind handles, and the clipboard itself. A block is made by GlobalAlloc, filled
 * through GlobalLock and handed to SetClipboardData; once that succeeds the backend owns it and
 * the caller must not free it. The clipboard functions share one recursive mutex and forward to
 * the current backend, an in-process map until another is installed. To replace the contents, a
 * caller opens, empties, sets and closes, in that order.
 */
#include "platform/Clipboard.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {
struct TFormatRegistry {
    std::mutex Lock;
    std::map<std::string, uint16_t> ByName; // lower-case name
    std::map<uint16_t, std::string> ById;
    uint16_t NextId = 0xC000;
};

TFormatRegistry& Formats() {
    static TFormatRegistry Instance;
    return Instance;
}
} // namespace

uint16_t RegisterClipboardFormat(const std::string& Name) {
    if (Name.empty()) return 0;
    auto& R = Formats();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // The folded key makes "Foo" and "FOO" share one id, while ById keeps the spelling of the
    // first registration.
    std::string Key = AsciiLowerCase(Name);
    auto It = R.ByName.find(Key);
    if (It != R.ByName.end()) return It->second;
    // The last id given out is 0xFFFE. Stopping here keeps the counter from wrapping to 0, which
    // means failure.
    if (R.NextId == 0xFFFF) return 0;
    uint16_t Id = R.NextId++;
    R.ByName[Key] = Id;
    R.ById[Id] = Name;
    return Id;
}

std::string GetClipboardFormatName(uint16_t Format) {
    auto& R = Formats();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.ById.find(Format);
    return It == R.ById.end() ? std::string() : It->second;
}

// ---------------------------------------------------------------------------------------------
// Global memory blocks

struct TGlobalBlock {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size = 0;
    int Locks = 0;
};

namespace {
std::atomic<int> GAllocationsBeforeFailure{-1};
std::atomic<int> GBlocksInUse{0};

// Counts down the allocations a test allows; false when this one is to fail.
bool AllocationAllowed() {
    // A limit of 2 drops to 1 and then 0 over two allocations; the third fails, and so do later
    // ones, because 0 is not lowered further.
    int Left = GAllocationsBeforeFailure.load();
    while (Left >= 0) {
        if (Left == 0) return false;
        // A failed exchange reloads Left, so the loop tests the fresh value and two threads cannot
        // both take the last permitted allocation.
        if (GAllocationsBeforeFailure.compare_exchange_weak(Left, Left - 1)) return true;
    }
    return true;
}
} // namespace

HGLOBAL GlobalAlloc(uint32_t Flags, size_t Bytes) {
    // The size test comes first, so an oversized request does not use up one of the counted
    // allocations.
    if (Bytes > MaxGlobalBlockBytes || !AllocationAllowed()) return nullptr;
    auto Block = std::unique_ptr<TGlobalBlock>(new (std::nothrow) TGlobalBlock);
    if (!Block) return nullptr;
    // A block of no bytes still has an address to lock.
    Block->Bytes.reset(new (std::nothrow) uint8_t[std::max<size_t>(Bytes, 1)]);
    if (!Block->Bytes) return nullptr;
    // Size holds the requested length, so an empty block reports 0 although one byte was
    // allocated.
    Block->Size = Bytes;
    if (Flags & GMEM_ZEROINIT) std::memset(Block->Bytes.get(), 0, Bytes);
    ++GBlocksInUse;
    return Block.release();
}

void* GlobalLock(HGLOBAL Block) {
    if (Block == nullptr) return nullptr;
    ++Block->Locks;
    return Block->Bytes.get();
}

bool GlobalUnlock(HGLOBAL Block) {
    if (Block == nullptr || Block->Locks == 0) return false;
    // After two locks the first unlock answers true and the second false. False therefore also
    // means a normal final unlock, not just a failure.
    return --Block->Locks > 0;
}

size_t GlobalSize(HGLOBAL Block) {
    return Block == nullptr ? 0 : Block->Size;
}

HGLOBAL GlobalFree(HGLOBAL Block) {
    // A null handle was not counted, so it must not lower the count. The lock count is not
    // consulted before the block goes.
    if (Block != nullptr) --GBlocksInUse;
    delete Block;
    return nullptr;
}

HGLOBAL GlobalAllocCopy(const void* Data, size_t Size) {
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Size);
    if (Block == nullptr) return nullptr;
    // With Size 0 nothing is read, so Data may then be null.
    if (Size > 0) std::memcpy(GlobalLock(Block), Data, Size);
    GlobalUnlock(Block);
    return Block;
}

// ---------------------------------------------------------------------------------------------
// The clipboard

namespace {

// The in-process clipboard: blocks by format, owned until the next Clear.
class TLocalClipboard : public TClipboardBackend {
public:
    ~TLocalClipboard() override { Clear(); }
    void Clear() override {
        for (auto& Item : FData)
            GlobalFree(Item.second);
        FData.clear();
    }
    bool HasFormat(uint16_t Format) override { return FData.count(Format) > 0; }
    HGLOBAL GetData(uint16_t Format) override {
        auto It = FData.find(Format);
        return It == FData.end() ? nullptr : It->second;
    }
    bool SetData(uint16_t Format, HGLOBAL Data) override {
        HGLOBAL& Slot = FData[Format];
        // A new format starts with a null slot. Setting the same handle again must not free it, or
        // the slot would keep a dangling block.
        if (Slot != nullptr && Slot != Data) GlobalFree(Slot);
        Slot = Data;
        return true;
    }

private:
    std::map<uint16_t, HGLOBAL> FData;
};

struct TClipboardState {
    // Recursive, because backends are called with the lock held and may call these functions again
    // in the same thread.
    std::recursive_mutex Lock;
    std::unique_ptr<TClipboardBackend> Backend = std::make_unique<TLocalClipboard>();
    bool IsOpen = false;
    bool RefusesData = false;
};

TClipboardState& State() {
    static TClipboardState Instance;
    return Instance;
}

} // namespace

bool OpenClipboard() {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    if (S.IsOpen) return false;
    S.IsOpen = true;
    S.Backend->Open();
    return true;
}

bool CloseClipboard() {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    if (!S.IsOpen) return false;
    S.IsOpen = false;
    S.Backend->Close();
    return true;
}

bool EmptyClipboard() {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    if (!S.IsOpen) return false;
    S.Backend->Clear();
    return true;
}

bool IsClipboardFormatAvailable(uint16_t Format) {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    return S.Backend->HasFormat(Format);
}

HGLOBAL GetClipboardData(uint16_t Format) {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    return S.IsOpen ? S.Backend->GetData(Format) : nullptr;
}

HGLOBAL SetClipboardData(uint16_t Format, HGLOBAL Data) {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    // Each refusal happens before the backend sees the block, so ownership stays with the caller.
    // Format 0 is what a failed registration answers.
    if (!S.IsOpen || Data == nullptr || S.RefusesData || Format == 0) return nullptr;
    return S.Backend->SetData(Format, Data) ? Data : nullptr;
}

std::unique_ptr<TClipboardBackend> SetClipboardBackend(std::unique_ptr<TClipboardBackend> Backend) {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    if (!Backend) Backend = std::make_unique<TLocalClipboard>();
    // After the swap the parameter holds the old backend, which goes to the caller together with
    // the blocks it still owns.
    std::swap(Backend, S.Backend);
    return Backend;
}

TClipboardOpen::TClipboardOpen() {
    // When this throws, the destructor does not run, so the clipboard another caller has open is
    // not closed.
    if (!OpenClipboard()) throw Exception(SCannotOpenClipboard);
}

TClipboardOpen::~TClipboardOpen() {
    CloseClipboard();
}

void SetClipboardRefusesData(bool Refuse) {
    auto& S = State();
    std::lock_guard<std::recursive_mutex> Guard(S.Lock);
    S.RefusesData = Refuse;
}

void SetGlobalAllocFailsAfter(int Successes) {
    GAllocationsBeforeFailure = Successes;
}

int GlobalBlocksInUse() {
    return GBlocksInUse;
}
