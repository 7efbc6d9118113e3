/*
 * Supplies time, sleeping and timed waits through a replaceable TClock, which the free functions
 * look up on each call. The system clock really blocks, whereas the manual clock logs the request,
 * runs a hook and then moves its own counter. FLock guards that counter, the log and the hook.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TSystemClock SystemClock;
std::atomic<TClock*> CurrentClock{nullptr};

} // namespace

uint32_t TSystemClock::Milliseconds() {
    auto Since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days; unsigned
    // differences stay right across one wrap.
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Since).count());
}

void TSystemClock::Sleep(uint32_t Ms) {
    if (Ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

bool TSystemClock::WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock,
                           uint32_t Ms, const std::function<bool()>& Ready) {
    if (Ms == INFINITE) {
        Cond.wait(Lock, Ready);
        return true;
    }
    return Cond.wait_for(Lock, std::chrono::milliseconds(Ms), Ready);
}

uint32_t TManualClock::Milliseconds() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FNow;
}

void TManualClock::Record(const TWait& Wait) {
    TWaitHook Hook;
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FWaits.push_back(Wait);
        // The hook is copied and called after FLock is released, so it may call Advance or
        // SetOnWait without deadlock.
        Hook = FOnWait;
    }
    if (Hook) Hook(Wait);
}

void TManualClock::Sleep(uint32_t Ms) {
    Record({false, Ms});
    if (Ms == 0) std::this_thread::yield();
    Advance(Ms);
}

bool TManualClock::WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock,
                           uint32_t Ms, const std::function<bool()>& Ready) {
    // A wait that is already satisfied is not logged and takes no time.
    if (Ready()) return true;
    // The hook may signal the very condition we wait for, so it runs with the lock released.
    Lock.unlock();
    Record({true, Ms});
    Lock.lock();
    if (Ms == INFINITE) {
        Cond.wait(Lock, Ready);
        return true;
    }
    // If the hook made the condition true, the wait succeeds without advancing the clock by its
    // time-out.
    if (Ready()) return true;
    Advance(Ms);
    return false;
}

void TManualClock::Advance(uint32_t Ms) {
    std::lock_guard<std::mutex> Guard(FLock);
    FNow += Ms;
}

void TManualClock::SetMilliseconds(uint32_t Now) {
    std::lock_guard<std::mutex> Guard(FLock);
    FNow = Now;
}

std::vector<TManualClock::TWait> TManualClock::Waits() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FWaits;
}

void TManualClock::ClearWaits() {
    std::lock_guard<std::mutex> Guard(FLock);
    FWaits.clear();
}

void TManualClock::SetOnWait(TWaitHook Hook) {
    std::lock_guard<std::mutex> Guard(FLock);
    FOnWait = std::move(Hook);
}

TClock& Clock() {
    TClock* Current = CurrentClock.load();
    return Current ? *Current : SystemClock;
}

TClock* SetClock(TClock* NewClock) {
    // Answers null when the system clock was in use, so the result can be passed back to restore
    // it.
    return CurrentClock.exchange(NewClock);
}

uint32_t timeGetTime() {
    return Clock().Milliseconds();
}

void Sleep(uint32_t Ms) {
    Clock().Sleep(Ms);
}
