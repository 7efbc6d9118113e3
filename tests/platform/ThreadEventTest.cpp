/*
 * Tests events and sleeping against a clock that moves only when told to, so that time-outs can be
 * checked to the millisecond without real delays. The fixture swaps the manual clock in for the
 * whole process; Sleep and timed waits then advance it and are recorded, and a callback can act in
 * the middle of a wait. An infinite wait still blocks for real and needs a second thread to end
 * it. The last test runs on the system clock to show that the swap can be undone.
 */
#include "platform/Clock.h"
#include "platform/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using TWait = TManualClock::TWait;

// Puts a manual clock in place for one test.
class ManualTime : public ::testing::Test {
protected:
    // SetClock returns the clock it displaces, and TearDown hands that back so that no later test
    // keeps a pointer to the destroyed Manual.
    void SetUp() override { Previous = SetClock(&Manual); }
    void TearDown() override { SetClock(Previous); }
    TManualClock Manual{1000};
    TClock* Previous = nullptr;
};

TEST_F(ManualTime, ClockAndSleepFollowTheManualClock) {
    EXPECT_EQ(&Clock(), &Manual);
    EXPECT_EQ(timeGetTime(), 1000u);
    Sleep(120);
    Sleep(0);
    EXPECT_EQ(timeGetTime(), 1120u);
    Manual.Advance(5);
    EXPECT_EQ(timeGetTime(), 1125u);
    EXPECT_EQ(Manual.Waits(), (std::vector<TWait>{{false, 120}, {false, 0}}));
    // Unsigned arithmetic across the wrap stays right, as with a tick count.
    Manual.SetMilliseconds(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 wraps to 0x10, and 0x10 - 0xFFFFFFF0 in 32 bits is 0x20 again. The cast
    // keeps the difference in 32 bits.
    const uint32_t Before = timeGetTime();
    Sleep(0x20);
    EXPECT_EQ(uint32_t(timeGetTime() - Before), 0x20u);
}

TEST_F(ManualTime, AutoResetEventReleasesOneWait) {
    TEvent Event;
    Event.SetEvent();
    Event.SetEvent(); // signals do not add up
    EXPECT_EQ(Event.WaitFor(0), wrSignaled);
    // The first wait took the single signal, so the second finds none; a wait of 0 only probes and
    // leaves the clock at 1000.
    EXPECT_EQ(Event.WaitFor(0), wrTimeout);
    EXPECT_EQ(timeGetTime(), 1000u);

    // The arguments are manual reset, then initial state: an auto-reset event that starts
    // signalled and so releases one wait.
    TEvent Initially(false, true);
    EXPECT_EQ(Initially.WaitFor(50), wrSignaled);
    EXPECT_EQ(Initially.WaitFor(50), wrTimeout);
}

TEST_F(ManualTime, ManualResetEventStaysSignalled) {
    TEvent Event(true, false);
    Event.SetEvent();
    EXPECT_EQ(Event.WaitFor(0), wrSignaled);
    EXPECT_EQ(Event.WaitFor(10), wrSignaled);
    Event.ResetEvent();
    EXPECT_EQ(Event.WaitFor(10), wrTimeout);
}

TEST_F(ManualTime, TimedWaitTimesOutAfterExactlyItsDuration) {
    TEvent Event;
    EXPECT_EQ(Event.WaitFor(120), wrTimeout);
    EXPECT_EQ(timeGetTime(), 1120u);
    EXPECT_EQ(Event.WaitFor(36), wrTimeout);
    EXPECT_EQ(timeGetTime(), 1156u);
    // A signalled wait costs no time and is not a wait at all.
    Event.SetEvent();
    EXPECT_EQ(Event.WaitFor(500), wrSignaled);
    EXPECT_EQ(timeGetTime(), 1156u);
    EXPECT_EQ(Manual.Waits(), (std::vector<TWait>{{true, 120}, {true, 36}}));
}

TEST_F(ManualTime, SignalDuringAWaitEndsItWithoutTimeout) {
    // As a Stop arriving while a painter waits a long delay.
    TEvent Event;
    Manual.SetOnWait([&](const TWait& W) {
        if (W.Event) Event.SetEvent();
    });
    EXPECT_EQ(Event.WaitFor(10000), wrSignaled);
    EXPECT_EQ(timeGetTime(), 1000u);
    // The callback would signal Event again during a later wait and hide whether the first signal
    // was consumed. It also refers to a local that Manual outlives.
    Manual.SetOnWait(nullptr);
    EXPECT_EQ(Event.WaitFor(0), wrTimeout) << "the signal was used up by the wait";
}

TEST_F(ManualTime, InfiniteWaitBlocksUntilSignalledFromAnotherThread) {
    TEvent Event;
    std::atomic<bool> Waiting{false};
    Manual.SetOnWait([&](const TWait& W) {
        if (W.Ms == INFINITE) Waiting = true;
    });
    TWaitResult Result = wrError;
    std::thread Waiter([&] { Result = Event.WaitFor(INFINITE); });
    // Holds the signal back until the other thread has entered its wait; otherwise WaitFor could
    // find the event already set and the blocking path would go untested.
    while (!Waiting.load())
        std::this_thread::yield();
    Event.SetEvent();
    Waiter.join();
    // Result is a plain variable; the join above makes the waiter's write visible here.
    EXPECT_EQ(Result, wrSignaled);
    EXPECT_EQ(timeGetTime(), 1000u);
}

TEST(SystemClock, IsInPlaceByDefaultAndRestorable) {
    EXPECT_NE(dynamic_cast<TSystemClock*>(&Clock()), nullptr);
    TManualClock Manual;
    // A null pointer stands for the system clock in both directions: it is returned when nothing
    // was replaced, and passing it restores the default.
    EXPECT_EQ(SetClock(&Manual), nullptr);
    EXPECT_EQ(SetClock(nullptr), &Manual);
    EXPECT_NE(dynamic_cast<TSystemClock*>(&Clock()), nullptr);

    TEvent Event;
    EXPECT_EQ(Event.WaitFor(1), wrTimeout);
    EXPECT_TRUE(Manual.Waits().empty()) << "real waits bypass the replaced clock";

    // The signal may come before or after the wait begins. Both orders must succeed, because an
    // event stays set until a wait takes it.
    std::thread Signaller([&] { Event.SetEvent(); });
    EXPECT_EQ(Event.WaitFor(INFINITE), wrSignaled);
    Signaller.join();
}

} // namespace
