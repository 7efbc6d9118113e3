/*
 * Exercises the hand-over of work between worker threads and the main thread, and the life of a
 * thread object from creation to destruction. A worker's Synchronize queues a step and blocks
 * until the main thread runs it in CheckSynchronize, so the tests keep servicing steps before they
 * join anything. WaitFor on the main thread does that servicing itself, which lets OnTerminate run
 * there too. Hooks and the main thread's identity are process-wide, so a shared fixture puts them
 * back after each test. The last test checks program exit in a child process.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Services the main thread's steps until Done holds. No time limit is asserted: a hang is
// the failure, and the test runner's time-out reports it.
template <class F> void ServiceUntil(F Done) {
    // Done is evaluated between steps without a lock, so callers pass conditions on atomics. This
    // must run on the main thread, as CheckSynchronize raises elsewhere.
    while (!Done())
        CheckSynchronize(5);
}

// An ordered log written from several threads.
class TLog {
public:
    void Add(std::string Entry) {
        std::lock_guard<std::mutex> Guard(FLock);
        FEntries.push_back(std::move(Entry));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> Guard(FLock);
        return FEntries;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FEntries;
};

// A thread whose Execute is given by the test.
class TTestThread : public TThread {
public:
    explicit TTestThread(std::function<void(TTestThread&)> Body,
                         std::atomic<bool>* Destroyed = nullptr)
        : FBody(std::move(Body)), FDestroyed(Destroyed) {}
    // The thread has to be stopped here and not in the base class: Execute uses FBody, which is
    // destroyed before the base destructor runs. A thread that was never begun is skipped, since
    // WaitFor raises for it and an exception leaving a destructor ends the program.
    ~TTestThread() override {
        if (FStarted && !Finished()) {
            Terminate();
            WaitFor();
        }
        // Written before the flag is stored: a test that sees the atomic flag set may then read
        // DestroyedOn without a race.
        DestroyedOn = std::this_thread::get_id();
        if (FDestroyed) FDestroyed->store(true);
    }
    using TThread::SetReturnValue;
    using TThread::Synchronize;
    void Begin() {
        // Set before Start, because a thread that frees itself may be gone by the time Start
        // returns, and no member may be touched after that.
        FStarted = true;
        Start();
    }
    // Static so that it can be read once the object is gone; it keeps only the latest destruction.
    inline static std::thread::id DestroyedOn;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TTestThread&)> FBody;
    std::atomic<bool>* FDestroyed;
    bool FStarted = false;
};

// Restores the hooks a test sets.
class ThreadHooks : public ::testing::Test {
protected:
    void TearDown() override {
        // The hooks refer to locals of the test body, which no longer exist at this point, so they
        // go first. The main thread must be restored before the draining loop, or CheckSynchronize
        // would raise.
        SetWakeMainThread(nullptr);
        SetProcessMessagesHook(nullptr);
        SetQuitRequestedHook(nullptr);
        SetExceptionHandler(nullptr);
        SetMainThreadID(Main);
        while (CheckSynchronize()) {
        }
    }
    // Taken when the fixture is built, before a test body can declare another main thread.
    const std::thread::id Main = MainThreadID();
};

using SynchronizeTest = ThreadHooks;

TEST_F(SynchronizeTest, WorkerStepRunsOnMainThreadWhileWorkerWaits) {
    ASSERT_TRUE(IsMainThread());
    TLog Log;
    std::thread::id StepThread;
    std::atomic<bool> WorkerDone{false};
    std::thread Worker([&] {
        EXPECT_FALSE(IsMainThread());
        Log.Add("before");
        // Blocks the worker until the step has run, which fixes the order before, step, after and
        // lets the step write to locals by reference.
        Synchronize([&] {
            StepThread = std::this_thread::get_id();
            Log.Add("step");
        });
        Log.Add("after");
        WorkerDone = true;
    });
    // Nothing of the step may happen before the main thread services it.
    ServiceUntil([&] { return WorkerDone.load(); });
    // Joining is possible only after servicing: a worker still inside Synchronize waits for this
    // very thread, and both would hang.
    Worker.join();
    EXPECT_EQ(StepThread, std::this_thread::get_id());
    EXPECT_EQ(Log.Entries(), (std::vector<std::string>{"before", "step", "after"}));
    EXPECT_FALSE(CheckSynchronize()) << "no step left over";
}

TEST_F(SynchronizeTest, OnMainThreadRunsDirectlyWithoutQueueing) {
    int Wakes = 0;
    SetWakeMainThread([&] { ++Wakes; });
    bool Ran = false;
    // Queueing here could never finish, as the only thread able to run the step would be waiting
    // for it.
    Synchronize([&] { Ran = true; });
    EXPECT_TRUE(Ran);
    EXPECT_EQ(Wakes, 0);
    EXPECT_FALSE(CheckSynchronize());
    // A failure of a direct step simply propagates.
    EXPECT_THROW(Synchronize([] { throw EAbort("direct"); }), EAbort);
}

TEST_F(SynchronizeTest, CheckSynchronizeAnswersWhetherItRanAStep) {
    EXPECT_FALSE(CheckSynchronize());
    std::atomic<int> Queued{0};
    SetWakeMainThread([&] { ++Queued; });
    std::atomic<int> Runs{0};
    std::thread Worker([&] { Synchronize([&] { ++Runs; }); });
    // The wake hook reports that the step is in the queue. Without this wait, CheckSynchronize
    // could come too early and rightly answer false.
    while (Queued.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(Runs.load(), 1);
    Worker.join();
    EXPECT_FALSE(CheckSynchronize());
    EXPECT_EQ(Runs.load(), 1);
}

TEST_F(SynchronizeTest, CheckSynchronizeOutsideMainThreadRaises) {
    bool Raised = false;
    std::thread Worker([&] {
        // Caught inside the worker, because an exception that leaves a std::thread function
        // terminates the program.
        try {
            CheckSynchronize();
        } catch (const EThread&) {
            Raised = true;
        }
    });
    Worker.join();
    EXPECT_TRUE(Raised);
}

TEST_F(SynchronizeTest, WakeHookFiresOncePerQueuedStepBeforeItRuns) {
    // The host's pattern: the hook only signals; the main loop then runs CheckSynchronize.
    std::mutex Lock;
    std::condition_variable Cond;
    int Wakes = 0;
    SetWakeMainThread([&] {
        std::lock_guard<std::mutex> Guard(Lock);
        ++Wakes;
        Cond.notify_all();
    });
    constexpr int Steps = 3;
    int Ran = 0; // touched only on the main thread
    std::thread Worker([&] {
        for (int i = 0; i < Steps; ++i)
            Synchronize([&] { ++Ran; });
    });
    for (int i = 1; i <= Steps; ++i) {
        {
            std::unique_lock<std::mutex> Guard(Lock);
            // Waiting on a count and not on a bare notification means that a wake sent before the
            // main thread gets here is not lost.
            Cond.wait(Guard, [&] { return Wakes >= i; });
            EXPECT_EQ(Wakes, i);
        }
        // The worker stays blocked in its step until CheckSynchronize runs it, so Wakes leads Ran
        // by one here: in the second round, Wakes is 2 and Ran is 1.
        EXPECT_EQ(Ran, i - 1) << "the step waits for the main thread";
        EXPECT_TRUE(CheckSynchronize());
        EXPECT_EQ(Ran, i);
    }
    Worker.join();
    std::lock_guard<std::mutex> Guard(Lock);
    EXPECT_EQ(Wakes, Steps);
}

TEST_F(SynchronizeTest, StepFailureIsRaisedInTheCallingThreadNotTheMainLoop) {
    std::string Caught;
    bool OtherFailure = false;
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        // The specific handler proves that type and message survive the trip between threads; the
        // catch-all records any other type instead of letting it end the program.
        try {
            Synchronize([] { throw EAbort("painting failed"); });
        } catch (const EAbort& E) {
            Caught = E.Message();
        } catch (...) {
            OtherFailure = true;
        }
        // The worker goes on and can hand over further steps.
        Synchronize([] {});
        Done = true;
    });
    EXPECT_NO_THROW(ServiceUntil([&] { return Done.load(); }));
    Worker.join();
    EXPECT_EQ(Caught, "painting failed");
    EXPECT_FALSE(OtherFailure);
}

TEST_F(SynchronizeTest, StepsFromSeveralThreadsAllRunOnMainThread) {
    constexpr int Workers = 4, StepsEach = 25;
    int Total = 0; // only the main thread touches it
    bool OffMain = false;
    std::atomic<int> Finished{0};
    std::vector<std::thread> Threads;
    for (int w = 0; w < Workers; ++w)
        Threads.emplace_back([&] {
            for (int i = 0; i < StepsEach; ++i)
                Synchronize([&] {
                    ++Total;
                    OffMain |= !IsMainThread();
                });
            ++Finished;
        });
    // A worker counts itself finished after its last Synchronize has returned, so at 4 no step is
    // outstanding and Total must be 4 * 25 = 100.
    ServiceUntil([&] { return Finished.load() == Workers; });
    for (auto& T : Threads)
        T.join();
    EXPECT_EQ(Total, Workers * StepsEach);
    EXPECT_FALSE(OffMain);
}

TEST_F(SynchronizeTest, MainThreadCanBeDeclared) {
    EXPECT_EQ(MainThreadID(), std::this_thread::get_id());
    // Each flag starts with the value that would fail the test, so a check that never ran cannot
    // pass.
    bool WorkerIsMain = false, OldMainIsMain = true, StepRanOnWorker = false;
    std::thread Worker([&] {
        SetMainThreadID(std::this_thread::get_id());
        WorkerIsMain = IsMainThread();
        // On the declared main thread a step runs directly.
        Synchronize([&] { StepRanOnWorker = true; });
    });
    Worker.join();
    // Asked before the identity is given back, while the worker's id is still declared as the main
    // thread.
    OldMainIsMain = IsMainThread();
    SetMainThreadID(Main);
    EXPECT_TRUE(WorkerIsMain);
    EXPECT_TRUE(StepRanOnWorker);
    EXPECT_FALSE(OldMainIsMain);
    EXPECT_TRUE(IsMainThread());
}

using MessageQueueTest = ThreadHooks;

TEST_F(MessageQueueTest, HooksDefaultToNothingAndReachTheHost) {
    EXPECT_NO_THROW(ProcessMessages());
    EXPECT_FALSE(QuitRequested());
    int Processed = 0;
    bool Quit = false;
    SetProcessMessagesHook([&] { ++Processed; });
    SetQuitRequestedHook([&] { return Quit; });
    ProcessMessages();
    ProcessMessages();
    EXPECT_EQ(Processed, 2);
    EXPECT_FALSE(QuitRequested());
    Quit = true;
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(QuitRequested()) << "asking does not consume the request";
}

TEST_F(MessageQueueTest, UnhandledFailuresReachTheHostOrAreKeptInOrder) {
    // With no handler set, failures are kept and handed out oldest first. The null one leaves no
    // entry, so the third take finds nothing.
    HandleException(std::make_exception_ptr(EAbort("first")));
    HandleException(std::make_exception_ptr(EAbort("second")));
    HandleException(nullptr);
    // P must not be null, since rethrow_exception has undefined behaviour for a null pointer.
    auto Message = [](std::exception_ptr P) -> std::string {
        try {
            std::rethrow_exception(P);
        } catch (const Exception& E) {
            return E.what();
        }
    };
    EXPECT_EQ(Message(TakeUnhandledException()), "first");
    EXPECT_EQ(Message(TakeUnhandledException()), "second");
    EXPECT_EQ(TakeUnhandledException(), nullptr);

    std::vector<std::string> Shown;
    SetExceptionHandler([&](std::exception_ptr P) { Shown.push_back(Message(P)); });
    HandleException(std::make_exception_ptr(EAbort("shown")));
    SetExceptionHandler(nullptr);
    EXPECT_EQ(Shown, std::vector<std::string>{"shown"});
    EXPECT_EQ(TakeUnhandledException(), nullptr) << "a handled failure is not kept";
}

using TThreadTest = ThreadHooks;

TEST_F(TThreadTest, CreatedSuspendedRunsAfterStartAndReturnsItsValue) {
    std::atomic<int> Runs{0};
    // A plain variable is enough: it is read only after WaitFor has seen the thread end.
    std::thread::id RanOn;
    TTestThread Thread([&](TTestThread& T) {
        ++Runs;
        RanOn = std::this_thread::get_id();
        T.SetReturnValue(42);
    });
    EXPECT_TRUE(Thread.Suspended());
    EXPECT_FALSE(Thread.Finished());
    EXPECT_EQ(Thread.Priority(), tpNormal);
    Thread.SetPriority(tpLowest);
    EXPECT_EQ(Thread.Priority(), tpLowest);
    // Waiting for a thread that has not been started would never end, so it is refused with an
    // exception, as is a second Start below.
    EXPECT_THROW(Thread.WaitFor(), EThread);
    EXPECT_EQ(Runs.load(), 0);
    Thread.Begin();
    EXPECT_FALSE(Thread.Suspended());
    EXPECT_THROW(Thread.Start(), EThread);
    EXPECT_EQ(Thread.WaitFor(), 42);
    EXPECT_TRUE(Thread.Finished());
    EXPECT_EQ(Runs.load(), 1);
    EXPECT_NE(RanOn, std::this_thread::get_id());
    EXPECT_EQ(RanOn, Thread.ThreadID());
    EXPECT_EQ(Thread.FatalException(), nullptr);
    EXPECT_EQ(Thread.WaitFor(), 42) << "waiting again is harmless";
}

TEST_F(TThreadTest, TerminateEndsAnExecuteThatWatchesTerminated) {
    std::atomic<bool> Running{false};
    TTestThread Thread([&](TTestThread& T) {
        Running = true;
        while (!T.Terminated())
            std::this_thread::yield();
        T.SetReturnValue(7);
    });
    Thread.Begin();
    // Terminate must come after Execute has begun. Earlier, Execute would be skipped altogether
    // and the value 7 never set.
    while (!Running.load())
        std::this_thread::yield();
    EXPECT_FALSE(Thread.Terminated());
    // Terminate only raises a flag; the thread ends because its loop looks at it.
    Thread.Terminate();
    EXPECT_TRUE(Thread.Terminated());
    EXPECT_EQ(Thread.WaitFor(), 7);
}

TEST_F(TThreadTest, TerminatedBeforeStartSkipsExecuteButStillEnds) {
    bool Executed = false;
    int TerminateCalls = 0;
    TTestThread Thread([&](TTestThread&) { Executed = true; });
    Thread.SetOnTerminate([&](TObject*) { ++TerminateCalls; });
    Thread.Terminate();
    Thread.Begin();
    Thread.WaitFor();
    EXPECT_FALSE(Executed);
    // The handler is still due when Execute was skipped, so clean-up placed there can be relied
    // on.
    EXPECT_EQ(TerminateCalls, 1);
}

TEST_F(TThreadTest, OnTerminateRunsOnMainThreadWhileWaitForServicesSteps) {
    // Execute hands steps to the main thread too: WaitFor must service both them and
    // OnTerminate, or worker and main thread would wait for each other.
    std::thread::id HandlerThread;
    TObject* Sender = nullptr;
    int Steps = 0;
    TTestThread Thread([&](TTestThread& T) {
        for (int i = 0; i < 3; ++i)
            T.Synchronize([&] { ++Steps; });
    });
    Thread.SetOnTerminate([&](TObject* S) {
        HandlerThread = std::this_thread::get_id();
        Sender = S;
        EXPECT_EQ(Steps, 3) << "OnTerminate comes after Execute";
    });
    Thread.Begin();
    // Returns only once the three steps and then the handler have run on this thread, so the plain
    // variables can be read straight afterwards.
    Thread.WaitFor();
    EXPECT_EQ(Steps, 3);
    EXPECT_EQ(HandlerThread, std::this_thread::get_id());
    EXPECT_EQ(Sender, &Thread);
}

TEST_F(TThreadTest, WaitForFromAnotherThreadDoesNotServiceSteps) {
    // Off the main thread WaitFor only waits; the main thread still runs OnTerminate.
    std::thread::id HandlerThread;
    TTestThread Thread([](TTestThread&) {});
    Thread.SetOnTerminate([&](TObject*) { HandlerThread = std::this_thread::get_id(); });
    Thread.Begin();
    std::atomic<bool> Waited{false};
    std::thread Waiter([&] {
        Thread.WaitFor();
        Waited = true;
    });
    // Here the main thread has to service the queue itself. Joining Waiter first would hang, as
    // its WaitFor is held up until OnTerminate has run on this thread.
    ServiceUntil([&] { return Waited.load(); });
    Waiter.join();
    EXPECT_EQ(HandlerThread, std::this_thread::get_id());
}

TEST_F(TThreadTest, DestroyingARunningThreadTerminatesAndWaits) {
    std::atomic<bool> Destroyed{false};
    std::atomic<bool> Running{false};
    std::atomic<int> Steps{0};
    bool HandlerRan = false;
    auto Thread = std::make_unique<TTestThread>(
        [&](TTestThread& T) {
            // From here the worker is nearly always inside a Synchronize, so the destructor is
            // likely to meet it blocked on the main thread.
            Running = true;
            while (!T.Terminated())
                T.Synchronize([&] { ++Steps; });
        },
        &Destroyed);
    Thread->SetOnTerminate([&](TObject*) { HandlerRan = true; });
    Thread->Begin();
    while (!Running.load())
        CheckSynchronize(5);
    // The destructor calls Terminate and then WaitFor, which goes on servicing steps; a bare join
    // would leave the worker stuck in Synchronize. OnTerminate still runs before the object is
    // gone.
    Thread.reset();
    EXPECT_TRUE(Destroyed.load());
    EXPECT_TRUE(HandlerRan);
    EXPECT_FALSE(CheckSynchronize()) << "nothing left behind by the ended thread";
}

TEST_F(TThreadTest, ExecuteFailureIsKeptNotLost) {
    TTestThread Thread([](TTestThread&) { throw EInvalidGraphic("bad frame"); });
    std::exception_ptr SeenByHandler;
    // The failure is stored before the handler is called, so the handler sees the same exception
    // pointer that remains readable afterwards.
    Thread.SetOnTerminate(
        [&](TObject* S) { SeenByHandler = static_cast<TThread*>(S)->FatalException(); });
    Thread.Begin();
    // WaitFor does not rethrow what Execute raised; whoever cares must ask FatalException.
    EXPECT_NO_THROW(Thread.WaitFor());
    ASSERT_NE(Thread.FatalException(), nullptr);
    EXPECT_EQ(SeenByHandler, Thread.FatalException());
    try {
        std::rethrow_exception(Thread.FatalException());
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message(), "bad frame");
    } catch (...) {
        ADD_FAILURE() << "the kept failure changed its type";
    }
}

TEST_F(TThreadTest, AnyRaisedObjectIsKeptAndOnTerminateFailureToo) {
    // An int has no common base with the exception classes, so this passes only if the thread
    // keeps whatever was thrown.
    TTestThread Odd([](TTestThread&) { throw 5; });
    Odd.Begin();
    Odd.WaitFor();
    ASSERT_NE(Odd.FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(Odd.FatalException()), int);

    // A failing OnTerminate travels back to the thread, which keeps it.
    TTestThread Quiet([](TTestThread&) {});
    Quiet.SetOnTerminate([](TObject*) { throw EAbort("handler"); });
    Quiet.Begin();
    EXPECT_NO_THROW(Quiet.WaitFor());
    ASSERT_NE(Quiet.FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(Quiet.FatalException()), EAbort);
}

TEST_F(TThreadTest, FreeOnTerminateFreesItselfAfterOnTerminate) {
    std::atomic<bool> Destroyed{false};
    // Starts as true so that the check below fails unless the handler really ran and found the
    // object alive.
    bool DestroyedBeforeHandler = true;
    std::thread::id HandlerThread;
    std::exception_ptr Failure;
    auto* Thread = new TTestThread([](TTestThread&) { throw EAbort("late"); }, &Destroyed);
    Thread->SetFreeOnTerminate(true);
    Thread->SetOnTerminate([&](TObject* S) {
        // The last moment the thread may be touched: hand its failure to the main thread.
        DestroyedBeforeHandler = Destroyed.load();
        HandlerThread = std::this_thread::get_id();
        Failure = static_cast<TThread*>(S)->FatalException();
    });
    Thread->Begin();
    // Touching Thread is still valid here: it cannot free itself before OnTerminate has run, and
    // that needs this thread to service the queue.
    EXPECT_THROW(Thread->WaitFor(), EThread) << "a thread that frees itself cannot be awaited";
    Thread = nullptr; // from here on only the thread itself may touch it
    // Servicing runs the handler; after that the loop waits for the destructor's flag, which the
    // dying thread sets from its own side.
    ServiceUntil([&] { return Destroyed.load(); });
    EXPECT_FALSE(DestroyedBeforeHandler);
    EXPECT_EQ(HandlerThread, std::this_thread::get_id());
    EXPECT_NE(TTestThread::DestroyedOn, std::this_thread::get_id()) << "freed on its own thread";
    ASSERT_NE(Failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(Failure), EAbort);
}

TEST_F(TThreadTest, FreeOnTerminateNeverStartedIsFreedByItsOwner) {
    std::atomic<bool> Destroyed{false};
    auto Thread = std::make_unique<TTestThread>([](TTestThread&) {}, &Destroyed);
    // The setting takes effect when a thread ends. This one never starts, so deleting it through
    // its owner is the single deletion, and the destructor skips WaitFor.
    Thread->SetFreeOnTerminate(true);
    Thread.reset();
    EXPECT_TRUE(Destroyed.load());
}

} // namespace

namespace {

// A thread that frees itself, asking for a step nobody will run, when the program ends.
struct TLastWaiter : TThread {
    // Static, so that the main thread can poll it without touching an object that may free itself.
    static inline std::atomic<bool> Running{false};
    void Execute() override {
        Running = true;
        // Blocks, since the main thread goes to exit without calling CheckSynchronize; the
        // shutdown has to release it.
        Synchronize([] {});
    }
    // Goes to stderr because that is the output a death test compares with its pattern.
    ~TLastWaiter() override { std::fputs("thread gone\n", stderr); }
};

// The end of the program lets such a thread go and waits until it is gone, before the
// statics it uses are destroyed.
TEST(ThreadShutdownDeathTest, TheProgramEndsAfterThreadsThatFreeThemselves) {
    // This style runs the child from a freshly started test program instead of a bare fork, which
    // matters where threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits only once Execute is running, so the shutdown really meets a live thread.
    // Passing takes both exit code 0 and the destructor's text: a crash fails the first, and
    // leaving the thread behind fails the second.
    EXPECT_EXIT(
        {
            auto* Thread = new TLastWaiter;
            Thread->SetFreeOnTerminate(true);
            Thread->Start();
            while (!TLastWaiter::Running)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "thread gone");
}

} // namespace
