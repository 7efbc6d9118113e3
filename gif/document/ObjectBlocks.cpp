#include "gif/document/ObjectBlocks.h"

#include <new>

namespace {

// Sizes go up in steps of 16 bytes, which every block is aligned to anyway.
constexpr size_t SizeStep = 16;
constexpr size_t SizeClasses = MaxObjectBlockSize / SizeStep;

size_t ClassOf(size_t Size) {
    return Size == 0 ? 0 : (Size - 1) / SizeStep;
}

size_t ClassBytes(size_t Class) {
    return (Class + 1) * SizeStep;
}

// A kept block holds the next kept block of its size in its first bytes.
struct TShelf {
    void* Heads[SizeClasses];
    int64_t Bytes;
    bool Armed; // the thread's closer is registered
};
// Plain data: reached without the guard of a thread-local object that must be constructed.
constinit thread_local TShelf Shelf{};
// Set once the thread's blocks have been freed at its end; later returns free at once.
constinit thread_local bool ShelfClosed = false;

// Frees the thread's blocks when the thread ends (for the main thread: before static objects
// are destroyed, which may free objects of their own).
struct TShelfCloser {
    ~TShelfCloser() {
        ReleaseCachedObjects();
        ShelfClosed = true;
    }
    void Arm() {}
};
thread_local TShelfCloser Closer;

} // namespace

void* TakeObjectBlock(size_t Size) {
    if (!KeepsObjectBlocks || Size > MaxObjectBlockSize) return ::operator new(Size);
    const size_t Class = ClassOf(Size);
    void* Block = Shelf.Heads[Class];
    if (Block == nullptr) return ::operator new(ClassBytes(Class));
    Shelf.Heads[Class] = *static_cast<void**>(Block);
    Shelf.Bytes -= int64_t(ClassBytes(Class));
    return Block;
}

void ReturnObjectBlock(void* Block, size_t Size) noexcept {
    if (Block == nullptr) return;
    const size_t Class = ClassOf(Size);
    const int64_t Bytes = int64_t(ClassBytes(Class));
    if (!KeepsObjectBlocks || Size > MaxObjectBlockSize || ShelfClosed ||
        Shelf.Bytes + Bytes > MaxCachedObjectBytes) {
        ::operator delete(Block);
        return;
    }
    if (!Shelf.Armed) {
        Closer.Arm();
        Shelf.Armed = true;
    }
    *static_cast<void**>(Block) = Shelf.Heads[Class];
    Shelf.Heads[Class] = Block;
    Shelf.Bytes += Bytes;
}

int64_t ReleaseCachedObjects() noexcept {
    const int64_t Bytes = Shelf.Bytes;
    for (size_t Class = 0; Class < SizeClasses; ++Class)
        while (void* Block = Shelf.Heads[Class]) {
            Shelf.Heads[Class] = *static_cast<void**>(Block);
            ::operator delete(Block);
        }
    Shelf.Bytes = 0;
    return Bytes;
}

int64_t CachedObjectBytes() noexcept {
    return Shelf.Bytes;
}
