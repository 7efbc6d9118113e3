// The image's re-entrant render lock, which its holder can give up completely for the length of
// a call into host code and take back at the same depth afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class TRenderLock {
public:
    void lock() {
        const std::thread::id Self = std::this_thread::get_id();
        if (FOwner.load(std::memory_order_relaxed) == Self) {
            ++FDepth; // only the owner ever sees its own id here
            return;
        }
        Acquire(Self, 1);
    }

    void unlock() {
        if (--FDepth > 0) return;
        std::lock_guard<std::mutex> Guard(FMutex);
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        FFree.notify_one();
    }

    // Gives up every level the calling thread holds; answers how many (0 when it held none).
    int ReleaseAll() {
        if (FOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
        const int Depth = FDepth;
        FDepth = 0;
        std::lock_guard<std::mutex> Guard(FMutex);
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        FFree.notify_one();
        return Depth;
    }

    // Takes the lock back at the depth ReleaseAll answered.
    void Reacquire(int Depth) {
        if (Depth > 0) Acquire(std::this_thread::get_id(), Depth);
    }

private:
    void Acquire(std::thread::id Self, int Depth) {
        std::unique_lock<std::mutex> Guard(FMutex);
        FFree.wait(Guard,
                   [this] { return FOwner.load(std::memory_order_relaxed) == std::thread::id(); });
        FOwner.store(Self, std::memory_order_relaxed);
        FDepth = Depth;
    }

    std::mutex FMutex;
    std::condition_variable FFree;
    std::atomic<std::thread::id> FOwner{};
    int FDepth = 0; // touched by the owner only
};

// Host handlers never run under the render lock: a handler that waits for painters would wait
// for a painter that waits for the lock. The calling thread's hold is given up for the scope.
class TRenderLockRelease {
public:
    explicit TRenderLockRelease(TRenderLock& ALock) : FLock(ALock), FDepth(ALock.ReleaseAll()) {}
    ~TRenderLockRelease() { FLock.Reacquire(FDepth); }
    TRenderLockRelease(const TRenderLockRelease&) = delete;
    TRenderLockRelease& operator=(const TRenderLockRelease&) = delete;

private:
    TRenderLock& FLock;
    int FDepth;
};
