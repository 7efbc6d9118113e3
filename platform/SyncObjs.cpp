/*
 * Keeps one flag under a lock and lets waiters sleep on a condition until it is set.
 */
#include "platform/SyncObjs.h"

void TEvent::SetEvent() {
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FSignaled = true;
    }
    FCond.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> Guard(FLock);
    FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
    std::unique_lock<std::mutex> Lock(FLock);
    if (!Clock().WaitFor(FCond, Lock, Timeout, [this] { return FSignaled; })) return wrTimeout;
    // Still under the lock, so one signal releases a single waiter even though all were notified.
    if (!FManualReset) FSignaled = false;
    return wrSignaled;
}
