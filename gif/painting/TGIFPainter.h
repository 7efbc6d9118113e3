// The painter: plays an image's frames on one canvas with their delays, disposal methods,
// transparency and loop count, in a thread of its own or inside the caller's Draw.
#pragma once

#include "gif/document/GIFSettings.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/painting/GIFComposition.h"
#include "platform/Canvas.h"
#include "platform/SyncObjs.h"
#include "platform/Threads.h"

#include <atomic>
#include <exception>
#include <memory>

class TGIFImage;
class TGIFSubImage;

// Delay arithmetic, in the order the run uses them.
inline constexpr int DelayUnitMs = 12;           // a stored hundredth waits 12 ms, not 10
inline constexpr int DefaultFrameDelay = 10;     // after a frame without a delay of its own
inline constexpr int MinimumFrameDelay = 3;      // stored delays 1 and 2 count as 3
inline constexpr int SynchronousDelayCap = 1000; // also the fallback: 12 000 ms

// The hundredths a painter shows Frame for before the next one; Capped for a synchronous painter.
int PainterFrameDelay(const TGIFSubImage& Frame, bool Capped);

class TGIFPainter : public TThread {
public:
    // A background painter (poBackgroundPaint) is created with its thread suspended; it frees
    // itself when its run ends. A synchronous one runs when its creator calls Execute and
    // destroys itself before Execute returns. OwnerSlot, when given, receives the painter and
    // is cleared when it goes.
    TGIFPainter(TGIFPainter** AOwnerSlot, TGIFImage* ASourceImage, TCanvas* ATargetCanvas,
                const TRect& ATargetRect, TPaintOptions AOptions);
    TGIFPainter(TGIFImage* ASourceImage, TCanvas* ATargetCanvas, const TRect& ATargetRect,
                TPaintOptions AOptions);
    ~TGIFPainter() override;

    bool IsBackground() const { return Options.Contains(poBackgroundPaint); }
    // Lets a background painter's thread run; nothing for a synchronous one.
    void Start();
    // Asks the painter to end at its next check; does not wait. Safe from any thread.
    void Stop();
    // Cuts a background painter's wait short without stopping it: one wake releases one wait,
    // so a painter at speed 0 shows its next frame and waits again. Main thread, while the
    // painter is registered; nothing for a synchronous painter.
    void Wake();
    // The run. A synchronous painter destroys itself at its end and raises a failure again.
    void Execute() override;
    // The clean-up, exactly once: leaves the image's list and slot, frees the buffers.
    void ReleaseResources();

    // Stopped, or its image has gone.
    bool Stopped() const { return Terminated() || SourceImage == nullptr; }
    int FrameIndex() const { return FFrameIndex; }
    void SetFrameIndex(int Value) { FFrameIndex = Value; }
    bool FramePainted() const { return FFramePainted; }
    bool RestartRequested() const { return FRestartRequested; }
    void SetRestartRequested(bool Value) { FRestartRequested = Value; }
    // Read before every wait, so a change applies from the next frame on; the wait under way
    // keeps its length.
    int32_t SpeedPercent() const { return FSpeedPercent; }
    void SetSpeedPercent(int32_t Value) { FSpeedPercent = Value; }

    std::atomic<TGIFImage*> SourceImage; // not owned; nil once detached
    TCanvas* TargetCanvas;               // not owned
    TRect TargetRect;
    const TPaintOptions Options;
    TFrameDisposal CurrentDisposal = fdKeep;
    TFrameDisposal LastDisposal = fdKeep;
    TGIFComposition Composition; // its buffers, when the frames call for them
    HDC CanvasDC = 0;
    TGIFPainter** OwnerSlot = nullptr; // changed under the image's PainterList lock
    std::unique_ptr<TEvent> WakeEvent;
    std::exception_ptr KeptException;
    TNotifyEvent ActiveHandler;
    TNotifyEvent OnAnimationStart;
    TNotifyEvent OnBeforeFrame;
    TNotifyEvent OnAfterFrame;
    TNotifyEvent OnAnimationLoop;
    TNotifyEvent OnAnimationEnd;

private:
    // The run's own bookkeeping between frames.
    struct TRunState {
        int RemainingPasses = 1;
        int LoopStart = 0;
        bool LoopSeen = false;
        int Delay = 0; // hundredths, the previous frame's
        uint32_t LastTime = 0;
        int64_t Carried = 0;
    };

    void Run();
    void PlayPasses(TRunState& State);
    void PlayFrames(TRunState& State);
    void ReadFrameExtensions(TGIFSubImage* Frame, TRunState& State);
    void WaitBeforeFrame(TGIFSubImage* Frame, TRunState& State);
    int64_t PlannedWait(TRunState& State, uint32_t Now) const;
    void WaitForWake(int64_t Wait, TRunState& State);
    void SleepServicingMessages(int64_t Wait);
    void RunSynchronized(void (TGIFPainter::*Step)());
    void FireEvent(const TNotifyEvent& Handler);
    void CallActiveHandler();
    void DestroySynchronous();

    // The frame steps: straight onto the target, or through the composition's buffers.
    void PaintFrameDirect();
    void PaintFrameBuffered();
    TGIFSubImage* CurrentFrame() const;

    std::atomic<int> FFrameIndex{-1};
    std::atomic<bool> FFramePainted{false};
    std::atomic<bool> FRestartRequested{false};
    std::atomic<int32_t> FSpeedPercent;
    bool FReleased = false;
};
