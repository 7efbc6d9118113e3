// Animated images made in code and the means to play them in tests: a manual clock, an event
// log and waiting for painters while the main thread's share runs.
#pragma once

#include "gif/painting/TGIFPainter.h"
#include "tests/support/FrameFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Adds a frame like AddTestFrame that always carries a graphic control extension with the
// given delay (hundredths) and disposal.
TGIFSubImage* AddAnimFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                           const Bytes& Pixels, std::initializer_list<uint32_t> Colors, int Delay,
                           TFrameDisposal Disposal = fdKeep, int Transparent = -1);
// A solid Width x Height frame of one colour at (Left, Top).
TGIFSubImage* AddSolidFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                            uint32_t Color, int Delay = 10, TFrameDisposal Disposal = fdKeep);
// Puts a loop extension with Count in front of Frame's other extensions.
void AddLoopExtension(TGIFSubImage* Frame, uint16_t Count);

// A 24-bit bitmap filled with Color.
std::unique_ptr<TBitmap> FilledBitmap(int Width, int Height, uint32_t Color);

// Runs the main thread's share of the image's painters until none is left; false after
// TimeoutMs of real time.
bool WaitForNoPainters(TGIFImage& Image, int TimeoutMs = 10000);
int PainterCount(TGIFImage& Image);
// Runs the main thread's share until the display painter has painted a frame.
bool WaitForFirstFrame(TGIFImage& Image, int TimeoutMs = 10000);

// Records the five events as "start", "before 0", "after 0", "loop", "end".
struct TEventLog {
    void Attach(TGIFImage& Image);
    std::vector<std::string> Entries;
};

// Replaces real time by a manual clock for the test's lifetime.
class ManualTime : public ::testing::Test {
protected:
    void SetUp() override { Previous = SetClock(&Clock); }
    void TearDown() override {
        SetClock(Previous);
        while (CheckSynchronize()) {
        }
    }
    // The waits on the painter's event, in milliseconds (INFINITE for a wait without end).
    std::vector<uint32_t> EventWaits();
    // The Sleep calls, in milliseconds.
    std::vector<uint32_t> Sleeps();

    TManualClock Clock{1000};
    TClock* Previous = nullptr;
};
