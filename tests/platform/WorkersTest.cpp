#include "platform/Workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Workers, ThreadCountFollowsTheSetting) {
    const int Hardware = WorkerThreadCount(0);
    EXPECT_GE(Hardware, 1);
    EXPECT_LE(Hardware, MaxWorkerThreads);
    EXPECT_EQ(WorkerThreadCount(-3), Hardware);
    EXPECT_EQ(WorkerThreadCount(1), 1);
    EXPECT_EQ(WorkerThreadCount(7), 7);
    EXPECT_EQ(WorkerThreadCount(100000), MaxWorkerThreads);
}

// Every item is worked once, each Finished follows its own Work and runs on the calling thread,
// in order, whatever the number of threads.
TEST(Workers, EveryItemOnceAndFinishedInOrderOnTheCallingThread) {
    const std::thread::id Caller = std::this_thread::get_id();
    for (int Threads : {1, 2, 8})
        for (int Count : {0, 1, 5, 200}) {
            SCOPED_TRACE("threads " + std::to_string(Threads) + ", items " + std::to_string(Count));
            std::vector<std::atomic<int>> Worked(static_cast<size_t>(Count));
            std::vector<int> Results(size_t(Count), -1);
            std::vector<int> Order;
            bool OffThread = false;
            RunWorkers(
                Count, Threads,
                [&](int i) {
                    ++Worked[size_t(i)];
                    Results[size_t(i)] = i * i;
                },
                [&](int i) {
                    if (std::this_thread::get_id() != Caller) OffThread = true;
                    EXPECT_EQ(Results[size_t(i)], i * i) << "Finished before its Work ended";
                    Order.push_back(i);
                    return true;
                });
            EXPECT_FALSE(OffThread);
            ASSERT_EQ(int(Order.size()), Count);
            for (int i = 0; i < Count; ++i) {
                EXPECT_EQ(Order[size_t(i)], i);
                EXPECT_EQ(Worked[size_t(i)].load(), 1);
            }
        }
}

TEST(Workers, SeveralWorkersRunAtOnce) {
    // Each of the first two items waits for the other to have begun: one worker alone would
    // never get past the first.
    std::atomic<int> Begun{0};
    std::set<std::thread::id> Ids;
    std::mutex Lock;
    RunWorkers(
        2, 2,
        [&](int) {
            ++Begun;
            while (Begun.load() < 2)
                std::this_thread::yield();
            std::lock_guard<std::mutex> Guard(Lock);
            Ids.insert(std::this_thread::get_id());
        },
        [](int) { return true; });
    EXPECT_EQ(Ids.size(), 2u);
    EXPECT_EQ(Ids.count(std::this_thread::get_id()), 0u);
}

// With MaxAhead 2 no item begins before the one two places before it has finished, even
// while the first item holds its worker for a long time.
TEST(Workers, MaxAheadHoldsBackLaterItems) {
    std::atomic<int> FinishedCount{0}, Started{0}, TooEarly{0};
    constexpr int Ahead = 2;
    RunWorkers(
        20, 4,
        [&](int i) {
            ++Started;
            if (i >= FinishedCount.load() + Ahead) ++TooEarly;
            // Long enough for idle workers to run ahead, were they allowed to.
            for (int Spin = 0; i == 0 && Spin < 20000 && Started.load() < 3; ++Spin)
                std::this_thread::yield();
        },
        [&](int) {
            ++FinishedCount;
            return true;
        },
        Ahead);
    EXPECT_EQ(Started.load(), 20);
    EXPECT_EQ(TooEarly.load(), 0);
}

// A failed item is raised in its Finished's place: the items before it are finished, none
// after it, and the workers have ended when the failure arrives.
TEST(Workers, AFailureOrAStopEndsTheItemsAfterIt) {
    struct Case {
        const char* Name;
        bool Throws;       // Work(Stop) raises
        bool FinishRaises; // Finished(Stop) raises
    };
    const Case Cases[] = {{"work raises", true, false},
                          {"finished raises", false, true},
                          {"finished answers false", false, false}};
    constexpr int Count = 50, Stop = 17;
    for (const Case& C : Cases)
        for (int Threads : {1, 4}) {
            SCOPED_TRACE(std::string(C.Name) + ", threads " + std::to_string(Threads));
            std::vector<int> Finished;
            std::atomic<int> Running{0};
            std::string Caught;
            try {
                RunWorkers(
                    Count, Threads,
                    [&](int i) {
                        ++Running;
                        struct TLeave {
                            std::atomic<int>& R;
                            ~TLeave() { --R; }
                        } Leave{Running};
                        if (C.Throws && i == Stop) throw std::runtime_error("item failed");
                    },
                    [&](int i) {
                        if (C.FinishRaises && i == Stop) throw std::runtime_error("finish failed");
                        Finished.push_back(i);
                        return i != Stop;
                    });
            } catch (const std::runtime_error& E) {
                Caught = E.what();
                EXPECT_EQ(Running.load(), 0) << "a worker outlived the call";
            }
            EXPECT_EQ(Running.load(), 0);
            EXPECT_EQ(Caught, C.Throws ? "item failed" : C.FinishRaises ? "finish failed" : "");
            const int Last = C.Throws || C.FinishRaises ? Stop - 1 : Stop;
            ASSERT_EQ(int(Finished.size()), Last + 1);
            for (int i = 0; i <= Last; ++i)
                EXPECT_EQ(Finished[size_t(i)], i);
        }
}

} // namespace
