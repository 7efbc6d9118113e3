// Threads, the hand-over of steps to the main thread, and the host's message-queue hooks.
#pragma once

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// Misuse of a thread (starting it twice, waiting for one that cannot end).
class EThread : public Exception {
public:
    using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// The main thread: the one that initialised the component. Hosts that initialise elsewhere, and
// tests, may declare another one.

std::thread::id MainThreadID();
void SetMainThreadID(std::thread::id ID);
bool IsMainThread();

// ---------------------------------------------------------------------------------------------
// Steps carried out on the main thread

using TThreadMethod = std::function<void()>;

// Runs Method on the main thread while the calling thread waits; on the main thread it runs at
// once. An exception raised by Method is raised again in the calling thread.
void Synchronize(const TThreadMethod& Method);

// Main thread only (EThread elsewhere): runs every pending step; answers whether it ran any.
// With a Timeout (milliseconds, real time) it first waits that long for a step to arrive.
bool CheckSynchronize(uint32_t Timeout = 0);

// Called from the queuing thread once per step queued, so the host can wake its main loop and
// call CheckSynchronize there. Empty by default.
void SetWakeMainThread(std::function<void()> Hook);

// ---------------------------------------------------------------------------------------------
// The host's message queue, as a painter that runs in the main thread needs it while it sleeps.
// Without a host both do nothing.

// Handles the main thread's pending messages.
void ProcessMessages();
// Whether the host has been asked to quit; asking does not consume the request.
bool QuitRequested();
void SetProcessMessagesHook(std::function<void()> Hook);
void SetQuitRequestedHook(std::function<bool()> Hook);

// ---------------------------------------------------------------------------------------------
// Failures that no caller is left to receive (a background painter's, for instance) are handed
// to the host's exception handling on the main thread: the player shows them in a dialog, the
// command-line tool prints them and fails. Without a handler they are kept until taken.

using TExceptionHandler = std::function<void(std::exception_ptr)>;

// Main thread only, like every handler: calls the host's handler, or keeps the failure.
void HandleException(std::exception_ptr Failure);
void SetExceptionHandler(TExceptionHandler Handler);
// The oldest kept failure (null when none), removed from the keep.
std::exception_ptr TakeUnhandledException();

// ---------------------------------------------------------------------------------------------
// TThread

// A thread running Execute. Always created suspended (a base class cannot start a thread whose
// Execute is not constructed yet): nothing runs until Start. When Execute returns
// (or fails), OnTerminate runs on the main thread; then a FreeOnTerminate thread deletes itself
// on its own thread, so nobody may touch it after Start. An Execute failure never leaves the
// thread: it is kept in FatalException, where OnTerminate or the owner can pick it up.
// A derived class whose Execute uses its own members must end the thread (Terminate, WaitFor)
// in its own destructor; the base destructor does so too late for them.
class TThread : public TObject {
public:
    TThread() = default;
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets the thread run; EThread when it already runs or ran.
    void Start();
    // Only asks: Execute is expected to look at Terminated. A thread terminated before Start
    // skips Execute and only runs its termination.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Suspended() const { return FSuspended; }
    bool Finished() const { return FFinished; }

    // Waits until the thread has ended and answers ReturnValue. On the main thread it keeps
    // running synchronised steps meanwhile, so the thread's last steps (OnTerminate among them)
    // cannot wait for the waiter. EThread for a thread never started or one that frees itself.
    int WaitFor();

    // Stored only: std::thread has no priorities.
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority Value) { FPriority = Value; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    // Set before Start; called with the thread as Sender, on the main thread.
    const TNotifyEvent& OnTerminate() const { return FOnTerminate; }
    void SetOnTerminate(TNotifyEvent Handler) { FOnTerminate = std::move(Handler); }

    // What Execute raised, if anything; read after the thread ended or from OnTerminate.
    std::exception_ptr FatalException() const { return FFatalException; }
    int ReturnValue() const { return FReturnValue; }
    std::thread::id ThreadID() const { return FThreadID; }

protected:
    // Runs OnTerminate on the main thread.
    virtual void DoTerminate();
    virtual void Execute() = 0;

    void Synchronize(const TThreadMethod& Method) { ::Synchronize(Method); }
    void SetReturnValue(int Value) { FReturnValue = Value; }

private:
    void Run();
    void Join();
    // The thread's last touch of shared state: the end of the program may go on.
    static void LeaveRunning();

    std::thread FHandle;
    std::thread::id FThreadID;
    std::mutex FStartLock; // held by Start until FHandle is set: Run may free the object
    std::mutex FJoinLock;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspended{true};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    TNotifyEvent FOnTerminate;
    std::exception_ptr FFatalException;
    int FReturnValue = 0;
};
