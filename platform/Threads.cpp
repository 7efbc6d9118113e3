#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <vector>

namespace {

// Dynamic initialisation runs on the thread that starts the program.
std::atomic<std::thread::id> MainID{std::this_thread::get_id()};

// One step handed to the main thread; it lives on the stack of the thread that waits for it.
struct TSyncRecord {
    const TThreadMethod* Method;
    std::exception_ptr Failure;
    bool Done = false;
};

// Everything threads share. It is never destroyed: a thread that frees itself may still be
// on its way out while the program ends, and must not find its locks gone.
struct TThreadState {
    // One lock and one condition for every hand-over: steps queued, steps done, threads
    // finished. Waiters on the main thread must see both a queued step and a finished thread.
    std::mutex SyncLock;
    std::condition_variable SyncCond;
    std::vector<TSyncRecord*> SyncQueue;
    int Running = 0;           // threads started and not yet past their last step; SyncLock
    bool ShuttingDown = false; // the program is ending: no more steps are taken; SyncLock

    std::mutex HookLock;
    std::function<void()> WakeMainThreadHook;
    std::function<void()> ProcessMessagesHook;
    std::function<bool()> QuitRequestedHook;
    TExceptionHandler ExceptionHandler;
    std::vector<std::exception_ptr> UnhandledExceptions; // under HookLock
};

TThreadState& State() {
    static TThreadState* const Shared = new TThreadState;
    return *Shared;
}

// The longest the end of the program waits for threads still running, such as a painter of an
// image nobody freed that sits in a long frame delay.
constexpr auto ShutdownWait = std::chrono::seconds(5);

// At the end of the program (before the statics of every unit that existed when the first
// thread started go): refuses further steps and waits until the running threads are gone.
void AwaitThreadsAtExit() {
    TThreadState& S = State();
    std::unique_lock<std::mutex> Lock(S.SyncLock);
    S.ShuttingDown = true;
    S.SyncCond.notify_all();
    S.SyncCond.wait_for(Lock, ShutdownWait, [&] { return S.Running == 0; });
}

template <class F> F CopyHook(const F& Hook) {
    std::lock_guard<std::mutex> Guard(State().HookLock);
    return Hook;
}

} // namespace

std::thread::id MainThreadID() {
    return MainID.load();
}

void SetMainThreadID(std::thread::id ID) {
    MainID.store(ID);
}

bool IsMainThread() {
    return std::this_thread::get_id() == MainID.load();
}

void Synchronize(const TThreadMethod& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    TThreadState& S = State();
    TSyncRecord Record{&Method, nullptr};
    {
        std::lock_guard<std::mutex> Guard(S.SyncLock);
        if (S.ShuttingDown) throw EThread("The program is ending: no step runs any more");
        S.SyncQueue.push_back(&Record);
        // Woken under the lock, so that the main thread's look at the queue comes after all
        // the wake did: a host's event loop (Qt's) hands its events over in ways
        // ThreadSanitizer does not see, and the lock says it for them.
        if (auto Wake = CopyHook(S.WakeMainThreadHook)) Wake();
    }
    S.SyncCond.notify_all();
    {
        std::unique_lock<std::mutex> Lock(S.SyncLock);
        S.SyncCond.wait(Lock, [&] { return Record.Done || S.ShuttingDown; });
        if (!Record.Done) {
            // The main thread has left for good; the step is taken back unrun.
            std::erase(S.SyncQueue, &Record);
            throw EThread("The program is ending: no step runs any more");
        }
    }
    if (Record.Failure) std::rethrow_exception(Record.Failure);
}

bool CheckSynchronize(uint32_t Timeout) {
    if (!IsMainThread()) throw EThread("CheckSynchronize called outside the main thread");
    TThreadState& S = State();
    std::vector<TSyncRecord*> Pending;
    {
        std::unique_lock<std::mutex> Lock(S.SyncLock);
        if (Timeout > 0)
            S.SyncCond.wait_for(Lock, std::chrono::milliseconds(Timeout),
                                [&] { return !S.SyncQueue.empty(); });
        Pending.swap(S.SyncQueue);
    }
    for (TSyncRecord* Record : Pending) {
        try {
            (*Record->Method)();
        } catch (...) {
            // Belongs to the thread that asked for the step, not to the main loop.
            Record->Failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> Guard(S.SyncLock);
            Record->Done = true;
            // Notified under the lock: the record and its waiter may be gone right after.
            S.SyncCond.notify_all();
        }
    }
    return !Pending.empty();
}

void SetWakeMainThread(std::function<void()> Hook) {
    std::lock_guard<std::mutex> Guard(State().HookLock);
    State().WakeMainThreadHook = std::move(Hook);
}

void ProcessMessages() {
    if (auto Hook = CopyHook(State().ProcessMessagesHook)) Hook();
}

bool QuitRequested() {
    auto Hook = CopyHook(State().QuitRequestedHook);
    return Hook && Hook();
}

void SetProcessMessagesHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> Guard(State().HookLock);
    State().ProcessMessagesHook = std::move(Hook);
}

void SetQuitRequestedHook(std::function<bool()> Hook) {
    std::lock_guard<std::mutex> Guard(State().HookLock);
    State().QuitRequestedHook = std::move(Hook);
}

void HandleException(std::exception_ptr Failure) {
    if (!Failure) return;
    TThreadState& S = State();
    if (auto Handler = CopyHook(S.ExceptionHandler)) {
        Handler(Failure);
        return;
    }
    std::lock_guard<std::mutex> Guard(S.HookLock);
    S.UnhandledExceptions.push_back(std::move(Failure));
}

void SetExceptionHandler(TExceptionHandler Handler) {
    std::lock_guard<std::mutex> Guard(State().HookLock);
    State().ExceptionHandler = std::move(Handler);
}

std::exception_ptr TakeUnhandledException() {
    TThreadState& S = State();
    std::lock_guard<std::mutex> Guard(S.HookLock);
    if (S.UnhandledExceptions.empty()) return nullptr;
    std::exception_ptr Failure = S.UnhandledExceptions.front();
    S.UnhandledExceptions.erase(S.UnhandledExceptions.begin());
    return Failure;
}

// ---------------------------------------------------------------------------------------------

TThread::~TThread() {
    if (FHandle.joinable() && FHandle.get_id() == std::this_thread::get_id()) {
        // Freeing itself at its end: nobody joins a thread from inside it.
        FHandle.detach();
        return;
    }
    if (FStarted && !FFinished) {
        Terminate();
        WaitFor();
    }
    Join();
}

void TThread::Start() {
    std::lock_guard<std::mutex> Guard(FStartLock);
    if (FStarted) throw EThread("Cannot call Start on a running or finished thread");
    // Registered once the program runs, so it comes before the destruction of the statics
    // that existed by then.
    static std::once_flag AtExitOnce;
    std::call_once(AtExitOnce, [] { std::atexit(AwaitThreadsAtExit); });
    TThreadState& S = State();
    {
        std::lock_guard<std::mutex> Lock(S.SyncLock);
        ++S.Running;
    }
    try {
        FHandle = std::thread([this] { Run(); });
    } catch (...) {
        LeaveRunning();
        throw;
    }
    FStarted = true;
    FSuspended = false;
    FThreadID = FHandle.get_id();
}

void TThread::LeaveRunning() {
    TThreadState& S = State();
    std::lock_guard<std::mutex> Lock(S.SyncLock);
    --S.Running;
    S.SyncCond.notify_all();
}

void TThread::Run() {
    // Wait until Start has stored the handle: the destructor of a thread that frees itself
    // must find it.
    { std::lock_guard<std::mutex> Guard(FStartLock); }
    try {
        if (!Terminated()) Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    const bool FreeThread = FFreeOnTerminate;
    try {
        DoTerminate();
    } catch (...) {
        if (!FFatalException) FFatalException = std::current_exception();
    }
    if (FreeThread) {
        // Nobody may wait for such a thread; the end of the program waits until it is gone.
        FFinished = true;
        delete this;
        LeaveRunning();
        return;
    }
    TThreadState& S = State();
    {
        std::lock_guard<std::mutex> Guard(S.SyncLock);
        FFinished = true;
        --S.Running;
        // From here on the owner may delete a thread that does not free itself.
        S.SyncCond.notify_all();
    }
}

void TThread::DoTerminate() {
    if (FOnTerminate) Synchronize([this] { FOnTerminate(this); });
}

int TThread::WaitFor() {
    if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
    if (FFreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
    TThreadState& S = State();
    if (IsMainThread()) {
        for (;;) {
            {
                std::unique_lock<std::mutex> Lock(S.SyncLock);
                S.SyncCond.wait(Lock, [&] { return FFinished || !S.SyncQueue.empty(); });
            }
            // Also after Finished: steps of other threads may wait as well.
            CheckSynchronize();
            if (FFinished) break;
        }
    } else {
        std::unique_lock<std::mutex> Lock(S.SyncLock);
        S.SyncCond.wait(Lock, [this] { return FFinished.load(); });
    }
    Join();
    return FReturnValue;
}

void TThread::Join() {
    std::lock_guard<std::mutex> Guard(FJoinLock);
    if (FHandle.joinable()) FHandle.join();
}
