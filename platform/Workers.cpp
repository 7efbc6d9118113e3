#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

int WorkerThreadCount(int Setting) {
    if (Setting <= 0) Setting = int(std::min<unsigned>(std::thread::hardware_concurrency(), 1024));
    return std::clamp(Setting, 1, MaxWorkerThreads);
}

namespace {

// What the workers and the calling thread share. An item's failure is stored before its done
// flag is set under the lock, so the calling thread that sees the flag sees all Work did.
struct TWorkState {
    explicit TWorkState(int Count) : Done(size_t(Count), false), Failures(size_t(Count)) {}

    std::mutex Lock;
    std::condition_variable ItemDone;
    std::vector<bool> Done; // under Lock
    std::vector<std::exception_ptr> Failures;
    std::atomic<int> Next{0};
    std::atomic<bool> Stopped{false};
};

void RunItems(TWorkState& State, int Count, const std::function<void(int)>& Work) {
    for (;;) {
        if (State.Stopped.load(std::memory_order_relaxed)) return;
        const int Item = State.Next.fetch_add(1);
        if (Item >= Count) return;
        try {
            Work(Item);
        } catch (...) {
            State.Failures[size_t(Item)] = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> Guard(State.Lock);
            State.Done[size_t(Item)] = true;
        }
        State.ItemDone.notify_one(); // only the calling thread waits
    }
}

// Stops what has not begun and joins every worker, however the calling thread leaves.
struct TWorkerCrew {
    TWorkState& State;
    std::vector<std::thread> Threads;
    ~TWorkerCrew() {
        State.Stopped = true;
        for (std::thread& T : Threads)
            T.join();
    }
};

void RunSerially(int Count, const std::function<void(int)>& Work,
                 const std::function<bool(int)>& Finished) {
    for (int i = 0; i < Count; ++i) {
        Work(i);
        if (!Finished(i)) return;
    }
}

} // namespace

void RunWorkers(int Count, int Threads, const std::function<void(int)>& Work,
                const std::function<bool(int)>& Finished) {
    if (Count <= 0) return;
    Threads = std::min(WorkerThreadCount(Threads), Count);
    if (Threads <= 1) return RunSerially(Count, Work, Finished);

    TWorkState State(Count);
    TWorkerCrew Crew{State, {}};
    Crew.Threads.reserve(size_t(Threads));
    for (int i = 0; i < Threads; ++i) {
        try {
            Crew.Threads.emplace_back([&State, Count, &Work] { RunItems(State, Count, Work); });
        } catch (const std::system_error&) {
            break; // fewer workers than asked for; the calling thread steps in if none started
        }
    }
    if (Crew.Threads.empty()) return RunSerially(Count, Work, Finished);

    for (int i = 0; i < Count; ++i) {
        {
            std::unique_lock<std::mutex> Guard(State.Lock);
            State.ItemDone.wait(Guard, [&] { return State.Done[size_t(i)]; });
        }
        if (State.Failures[size_t(i)]) std::rethrow_exception(State.Failures[size_t(i)]);
        if (!Finished(i)) return;
    }
}
