#include "platform/Workers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

int WorkerThreadCount(int Setting) {
    // Asked once: each answer reads a system file.
    static const int Hardware = int(std::min<unsigned>(std::thread::hardware_concurrency(), 1024));
    if (Setting <= 0) Setting = Hardware;
    return std::clamp(Setting, 1, MaxWorkerThreads);
}

namespace {

// What the workers and the calling thread share. An item's failure is stored before its done
// flag is set under the lock, so the calling thread that sees the flag sees all Work did.
struct TWorkState {
    TWorkState(int ACount, int AMaxAhead)
        : Count(ACount), MaxAhead(AMaxAhead > 0 ? AMaxAhead : ACount), Done(size_t(ACount), false),
          Failures(size_t(ACount)) {}

    const int Count;
    const int MaxAhead;
    std::mutex Lock;
    std::condition_variable ItemDone;  // for the calling thread
    std::condition_variable RoomAhead; // for workers held back by MaxAhead
    std::vector<bool> Done;            // under Lock
    int Next = 0;                      // under Lock
    int Finished = 0;                  // under Lock: items whose Finished has run
    bool Stopped = false;              // under Lock
    std::vector<std::exception_ptr> Failures;
};

// The next item to work on, or -1 when there is none left or the work has stopped.
int TakeItem(TWorkState& State) {
    std::unique_lock<std::mutex> Guard(State.Lock);
    State.RoomAhead.wait(Guard, [&] {
        return State.Stopped || State.Next >= State.Count ||
               State.Next < State.Finished + State.MaxAhead;
    });
    if (State.Stopped || State.Next >= State.Count) return -1;
    return State.Next++;
}

void RunItems(TWorkState& State, const std::function<void(int)>& Work) {
    for (;;) {
        const int Item = TakeItem(State);
        if (Item < 0) return;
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
        {
            std::lock_guard<std::mutex> Guard(State.Lock);
            State.Stopped = true;
        }
        State.RoomAhead.notify_all();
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
                const std::function<bool(int)>& Finished, int MaxAhead) {
    if (Count <= 0) return;
    Threads = std::min(WorkerThreadCount(Threads), Count);
    if (Threads <= 1) return RunSerially(Count, Work, Finished);

    TWorkState State(Count, MaxAhead);
    TWorkerCrew Crew{State, {}};
    Crew.Threads.reserve(size_t(Threads));
    for (int i = 0; i < Threads; ++i) {
        try {
            Crew.Threads.emplace_back([&State, &Work] { RunItems(State, Work); });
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
        {
            std::lock_guard<std::mutex> Guard(State.Lock);
            State.Finished = i + 1;
        }
        State.RoomAhead.notify_all();
    }
}
