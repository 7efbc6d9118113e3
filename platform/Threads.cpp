#include "platform/Threads.h"

#include <chrono>
#include <condition_variable>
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

// One lock and one condition for every hand-over: steps queued, steps done, threads finished.
// Waiters on the main thread must see both a queued step and a finished thread.
std::mutex SyncLock;
std::condition_variable SyncCond;
std::vector<TSyncRecord*> SyncQueue;

std::mutex HookLock;
std::function<void()> WakeMainThreadHook;
std::function<void()> ProcessMessagesHook;
std::function<bool()> QuitRequestedHook;
TExceptionHandler ExceptionHandler;
std::vector<std::exception_ptr> UnhandledExceptions; // under HookLock

template <class F> F CopyHook(const F& Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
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
    TSyncRecord Record{&Method, nullptr};
    {
        std::lock_guard<std::mutex> Guard(SyncLock);
        SyncQueue.push_back(&Record);
    }
    SyncCond.notify_all();
    if (auto Wake = CopyHook(WakeMainThreadHook)) Wake();
    {
        std::unique_lock<std::mutex> Lock(SyncLock);
        SyncCond.wait(Lock, [&] { return Record.Done; });
    }
    if (Record.Failure) std::rethrow_exception(Record.Failure);
}

bool CheckSynchronize(uint32_t Timeout) {
    if (!IsMainThread()) throw EThread("CheckSynchronize called outside the main thread");
    std::vector<TSyncRecord*> Pending;
    {
        std::unique_lock<std::mutex> Lock(SyncLock);
        if (Timeout > 0)
            SyncCond.wait_for(Lock, std::chrono::milliseconds(Timeout),
                              [] { return !SyncQueue.empty(); });
        Pending.swap(SyncQueue);
    }
    for (TSyncRecord* Record : Pending) {
        try {
            (*Record->Method)();
        } catch (...) {
            // Belongs to the thread that asked for the step, not to the main loop.
            Record->Failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> Guard(SyncLock);
            Record->Done = true;
            // Notified under the lock: the record and its waiter may be gone right after.
            SyncCond.notify_all();
        }
    }
    return !Pending.empty();
}

void SetWakeMainThread(std::function<void()> Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    WakeMainThreadHook = std::move(Hook);
}

void ProcessMessages() {
    if (auto Hook = CopyHook(ProcessMessagesHook)) Hook();
}

bool QuitRequested() {
    auto Hook = CopyHook(QuitRequestedHook);
    return Hook && Hook();
}

void SetProcessMessagesHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    ProcessMessagesHook = std::move(Hook);
}

void SetQuitRequestedHook(std::function<bool()> Hook) {
    std::lock_guard<std::mutex> Guard(HookLock);
    QuitRequestedHook = std::move(Hook);
}

void HandleException(std::exception_ptr Failure) {
    if (!Failure) return;
    if (auto Handler = CopyHook(ExceptionHandler)) {
        Handler(Failure);
        return;
    }
    std::lock_guard<std::mutex> Guard(HookLock);
    UnhandledExceptions.push_back(std::move(Failure));
}

void SetExceptionHandler(TExceptionHandler Handler) {
    std::lock_guard<std::mutex> Guard(HookLock);
    ExceptionHandler = std::move(Handler);
}

std::exception_ptr TakeUnhandledException() {
    std::lock_guard<std::mutex> Guard(HookLock);
    if (UnhandledExceptions.empty()) return nullptr;
    std::exception_ptr Failure = UnhandledExceptions.front();
    UnhandledExceptions.erase(UnhandledExceptions.begin());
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
    FStarted = true;
    FSuspended = false;
    FHandle = std::thread([this] { Run(); });
    FThreadID = FHandle.get_id();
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
        // Nobody may wait for such a thread, so nobody needs to hear of its end: the thread
        // touches nothing shared after its termination step, which may be the program's last.
        FFinished = true;
        delete this;
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(SyncLock);
        FFinished = true;
    }
    // From here on the owner may delete a thread that does not free itself.
    SyncCond.notify_all();
}

void TThread::DoTerminate() {
    if (FOnTerminate) Synchronize([this] { FOnTerminate(this); });
}

int TThread::WaitFor() {
    if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
    if (FFreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
    if (IsMainThread()) {
        for (;;) {
            {
                std::unique_lock<std::mutex> Lock(SyncLock);
                SyncCond.wait(Lock, [this] { return FFinished || !SyncQueue.empty(); });
            }
            // Also after Finished: steps of other threads may wait as well.
            CheckSynchronize();
            if (FFinished) break;
        }
    } else {
        std::unique_lock<std::mutex> Lock(SyncLock);
        SyncCond.wait(Lock, [this] { return FFinished.load(); });
    }
    Join();
    return FReturnValue;
}

void TThread::Join() {
    std::lock_guard<std::mutex> Guard(FJoinLock);
    if (FHandle.joinable()) FHandle.join();
}
