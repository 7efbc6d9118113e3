// Memory blocks of the document's small objects (frames, extensions, lists, colour tables),
// kept per thread when freed, for the next objects of their size: an animation's frames are
// allocated and freed by the dozen per load, which a small file feels more than its decoding.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of freed blocks each thread keeps at most; 0 keeps none. Blocks beyond it are freed at
// once, and blocks larger than MaxObjectBlockSize are never kept.
inline int64_t MaxCachedObjectBytes = int64_t(1) << 20;
inline constexpr size_t MaxObjectBlockSize = 1024;

// Under the address sanitizer nothing is kept: it then sees every object's lifetime, and its
// leak checks, which may run while the program goes on, find no blocks held by threads.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool KeepsObjectBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool KeepsObjectBlocks = false;
#else
inline constexpr bool KeepsObjectBlocks = true;
#endif
#else
inline constexpr bool KeepsObjectBlocks = true;
#endif

// A block of at least Size bytes: one the calling thread kept for that size, else a new one.
// Raises std::bad_alloc as operator new does.
void* TakeObjectBlock(size_t Size);
// Keeps a block that TakeObjectBlock gave for Size bytes, or frees it; any thread may give it
// back, and it joins that thread's blocks.
void ReturnObjectBlock(void* Block, size_t Size) noexcept;
// Frees the blocks the calling thread keeps; answers their bytes.
int64_t ReleaseCachedObjects() noexcept;
// The bytes the calling thread keeps now.
int64_t CachedObjectBytes() noexcept;

// An allocator of the same blocks, for the small lists the objects keep.
template <class T> struct TObjectBlockAllocator {
    using value_type = T;
    TObjectBlockAllocator() = default;
    template <class U> TObjectBlockAllocator(const TObjectBlockAllocator<U>&) noexcept {}
    T* allocate(size_t Count) { return static_cast<T*>(TakeObjectBlock(Count * sizeof(T))); }
    void deallocate(T* Items, size_t Count) noexcept { ReturnObjectBlock(Items, Count * sizeof(T)); }
    template <class U> bool operator==(const TObjectBlockAllocator<U>&) const noexcept { return true; }
};

// A base that gives a class's objects, and its subclasses', memory from the kept blocks.
struct TBlockAllocated {
    static void* operator new(size_t Size) { return TakeObjectBlock(Size); }
    static void operator delete(void* Block, size_t Size) noexcept { ReturnObjectBlock(Block, Size); }
};
