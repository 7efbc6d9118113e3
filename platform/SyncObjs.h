// Synchronisation objects: the event a painter waits on between frames.
#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event: auto-reset by default (one SetEvent releases one wait), or manual-reset (stays
// signalled until ResetEvent). Timed waits go through the clock in use (Clock()).
class TEvent {
public:
    explicit TEvent(bool ManualReset = false, bool InitialState = false)
        : FManualReset(ManualReset), FSignaled(InitialState) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // Waits up to Timeout milliseconds (INFINITE: without end) for the event.
    TWaitResult WaitFor(uint32_t Timeout = INFINITE);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    const bool FManualReset;
    bool FSignaled;
};
