// The millisecond clock, Sleep and timed waits, behind one replaceable time source.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// A wait without time-out.
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Where time comes from. The animation's delay arithmetic reads the clock and waits through
// this, so tests and the command-line tool can replace real time by a manual clock.
class TClock {
public:
    virtual ~TClock() = default;
    // Milliseconds since an arbitrary start; wraps around like a 32-bit tick count.
    virtual uint32_t Milliseconds() = 0;
    // Sleep(0) only yields the processor.
    virtual void Sleep(uint32_t Ms) = 0;
    // Waits on Cond (Lock held on entry and exit) until Ready() or Ms have passed; INFINITE
    // waits without time-out. Answers Ready().
    virtual bool WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock,
                         uint32_t Ms, const std::function<bool()>& Ready) = 0;
};

// Real time: a steady clock and real sleeps.
class TSystemClock : public TClock {
public:
    uint32_t Milliseconds() override;
    void Sleep(uint32_t Ms) override;
    bool WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock, uint32_t Ms,
                 const std::function<bool()>& Ready) override;
};

// Time that moves only when told: Sleep and timed-out waits advance it at once by their
// duration instead of blocking, so delays are followed exactly and nothing really sleeps.
// A wait without time-out still blocks until Ready(). Every Sleep and timed wait is logged.
class TManualClock : public TClock {
public:
    struct TWait {
        bool Event; // a wait on a condition (an event), not a Sleep
        uint32_t Ms;
        bool operator==(const TWait&) const = default;
    };
    // Called in the waiting thread, without any lock held, before each Sleep or wait
    // decides: a test may signal the event or advance the clock from here.
    using TWaitHook = std::function<void(const TWait&)>;

    explicit TManualClock(uint32_t Start = 0) : FNow(Start) {}

    uint32_t Milliseconds() override;
    void Sleep(uint32_t Ms) override;
    bool WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock, uint32_t Ms,
                 const std::function<bool()>& Ready) override;

    void Advance(uint32_t Ms);
    void SetMilliseconds(uint32_t Now);
    std::vector<TWait> Waits();
    void ClearWaits();
    void SetOnWait(TWaitHook Hook);

private:
    void Record(const TWait& Wait);

    std::mutex FLock;
    uint32_t FNow;
    std::vector<TWait> FWaits;
    TWaitHook FOnWait;
};

// The time source in use; the system clock unless replaced. Clock is not owned; SetClock
// answers the previous one, nullptr restores the system clock.
TClock& Clock();
TClock* SetClock(TClock* NewClock);

// The millisecond clock and Sleep of the time source in use.
uint32_t timeGetTime();
void Sleep(uint32_t Ms);
