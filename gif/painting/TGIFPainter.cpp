// The painter's run: passes, frames, waits and events.
#include "gif/painting/TGIFPainter.h"

#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace {

// The fallback wait when the delay arithmetic cannot give one.
constexpr int64_t FallbackWaitMs = int64_t(SynchronousDelayCap) * DelayUnitMs;
// A synchronous painter services its message queue at least this often while it waits.
constexpr int64_t MessageSliceMs = 100;

// Numerator / Denominator rounded to the nearest integer, halves away from zero.
int64_t RoundedDivide(int64_t Numerator, int64_t Denominator) {
    int64_t Quotient = Numerator / Denominator, Remainder = Numerator % Denominator;
    if (2 * (Remainder < 0 ? -Remainder : Remainder) >=
        (Denominator < 0 ? -Denominator : Denominator))
        Quotient += ((Numerator < 0) != (Denominator < 0)) ? -1 : 1;
    return Quotient;
}

} // namespace

TGIFPainter::TGIFPainter(TGIFPainter** AOwnerSlot, TGIFImage* ASourceImage, TCanvas* ATargetCanvas,
                         const TRect& ATargetRect, TPaintOptions AOptions)
    : SourceImage(ASourceImage), TargetCanvas(ATargetCanvas), TargetRect(ATargetRect),
      Options(AOptions), FSpeedPercent(ASourceImage->PlaybackSpeed) {
    SetFreeOnTerminate(true);
    SetOnTerminate([this](TObject*) {
        // The run has nobody to raise its failure to: the host's exception handling gets it.
        std::exception_ptr Failure = KeptException ? KeptException : FatalException();
        ReleaseResources();
        HandleException(Failure);
    });
    if (Options.Contains(poBackgroundPaint) && Options.Contains(poAnimateFrames) &&
        ASourceImage->FrameCount() > 1 && FSpeedPercent >= 0)
        WakeEvent = std::make_unique<TEvent>();
    Composition.PrepareBuffers(*ASourceImage, TargetCanvas, TargetRect, Options);
    // Taken now rather than when the thread begins: by then the canvas may already be gone.
    if (Options.Contains(poCheckCanvasDC)) CanvasDC = TargetCanvas->Handle();
    OwnerSlot = AOwnerSlot;
    if (OwnerSlot != nullptr) *OwnerSlot = this;
}

TGIFPainter::TGIFPainter(TGIFImage* ASourceImage, TCanvas* ATargetCanvas, const TRect& ATargetRect,
                         TPaintOptions AOptions)
    : TGIFPainter(nullptr, ASourceImage, ATargetCanvas, ATargetRect, AOptions) {}

TGIFPainter::~TGIFPainter() {
    // A background painter cleaned up in its termination handler, on the main thread.
    if (!IsBackground()) ReleaseResources();
}

void TGIFPainter::Start() {
    if (IsBackground() && Suspended()) TThread::Start();
}

void TGIFPainter::Stop() {
    Terminate();
    if (!IsBackground()) return;
    if (WakeEvent) WakeEvent->SetEvent();
    SetPriority(tpNormal);
    // A painter that never ran still has to clean up, which its thread does.
    if (Suspended()) TThread::Start();
}

void TGIFPainter::Wake() {
    if (IsBackground() && WakeEvent) WakeEvent->SetEvent();
}

void TGIFPainter::ReleaseResources() {
    if (FReleased) return;
    FReleased = true;
    if (TGIFImage* Image = SourceImage) {
        Image->PainterList.LockList();
        if (OwnerSlot != nullptr && *OwnerSlot == this) *OwnerSlot = nullptr;
        Image->PainterList.Remove(this);
        SourceImage = nullptr;
        Image->PainterList.UnlockList();
    }
    Composition.ReleaseBuffers();
    WakeEvent.reset();
}

// ---------------------------------------------------------------------------------------------
// The run

void TGIFPainter::Execute() {
    std::exception_ptr Foreign;
    try {
        Run();
    } catch (const Exception&) {
        Terminate();
        KeptException = std::current_exception();
    } catch (...) {
        if (IsBackground()) throw; // kept by the thread, handed over with its termination
        Foreign = std::current_exception();
    }
    if (!IsBackground()) {
        // The painter goes first; its failure then reaches whoever called Draw.
        std::exception_ptr Failure = Foreign ? Foreign : KeptException;
        delete this;
        if (Failure) std::rethrow_exception(Failure);
    }
}

void TGIFPainter::Run() {
    FRestartRequested = true;
    bool Restarting = false;
    while (FRestartRequested && !Stopped()) {
        // A wake sent to end a wait for this restart must not end the first wait after it.
        if (Restarting && WakeEvent) WakeEvent->ResetEvent();
        Restarting = true;
        FFrameIndex = 0;
        FireEvent(OnAnimationStart);
        FFramePainted = false;
        FRestartRequested = false;
        TRunState State;
        State.LoopStart = FFrameIndex; // a start handler may choose the first frame
        State.Delay = IsBackground() ? 0 : 1;
        LastDisposal = fdKeep;
        State.LastTime = timeGetTime();
        PlayPasses(State);
    }
    FFrameIndex = -1;
    FireEvent(OnAnimationEnd);
}

void TGIFPainter::PlayPasses(TRunState& State) {
    const bool Repeating = Options.Contains(poAnimateFrames) && Options.Contains(poRepeat);
    while ((State.RemainingPasses != 0 || Options.Contains(poRepeatForever)) && !Stopped() &&
           !FRestartRequested) {
        FFrameIndex = State.LoopStart;
        if (FFramePainted) FireEvent(OnAnimationLoop);
        PlayFrames(State);
        if (State.RemainingPasses > 0) --State.RemainingPasses;
        if (!Repeating) break;
    }
}

void TGIFPainter::PlayFrames(TRunState& State) {
    while (!Stopped() && !FRestartRequested) {
        TGIFSubImage* Frame = nullptr;
        {
            auto Guard = LockRendering(SourceImage);
            if (FFrameIndex >= SourceImage.load()->FrameCount()) break;
            Frame = CurrentFrame();
            if (Frame->IsEmpty()) break; // an empty frame ends the pass
        }
        WaitBeforeFrame(Frame, State);
        if (Stopped()) break;
        FireEvent(OnBeforeFrame);
        if (Stopped()) break;
        {
            auto Guard = LockRendering(SourceImage);
            Frame = CurrentFrame(); // the handler may have chosen another
            ReadFrameExtensions(Frame, State);
        }
        RunSynchronized(Composition.Buffered() ? &TGIFPainter::PaintFrameBuffered
                                               : &TGIFPainter::PaintFrameDirect);
        LastDisposal = CurrentDisposal;
        if (Stopped()) break;
        {
            auto Guard = LockRendering(SourceImage);
            State.Delay = PainterFrameDelay(*Frame, !IsBackground());
        }
        const int Shown = FFrameIndex;
        FireEvent(OnAfterFrame);
        if (Stopped()) break;
        // A handler that moved FrameIndex has chosen the next frame itself.
        int Expected = Shown;
        FFrameIndex.compare_exchange_strong(Expected, Shown + 1);
        if (!Options.Contains(poAnimateFrames)) break;
    }
}

void TGIFPainter::ReadFrameExtensions(TGIFSubImage* Frame, TRunState& State) {
    CurrentDisposal = FrameDisposal(*Frame);
    TGIFExtensionList* List = Frame->ExtensionList.get();
    for (int i = 0; i < List->ItemCount(); ++i) {
        TGIFExtension* Extension = List->ExtensionAt(i);
        if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(Extension)) {
            if (State.LoopSeen) continue;
            State.LoopSeen = true;
            State.RemainingPasses = Loop->LoopCount;
            // Endless play belongs to background painters: a synchronous one holds its caller.
            if ((Loop->LoopCount == 0 || Options.Contains(poRepeatForever)) && IsBackground())
                State.RemainingPasses = -1;
            State.LoopStart = FFrameIndex;
        }
    }
}

int PainterFrameDelay(const TGIFSubImage& Frame, bool Capped) {
    int Delay = DefaultFrameDelay;
    if (Frame.ControlExtension != nullptr && Frame.ControlExtension->DelayHundredths() != 0)
        Delay = Frame.ControlExtension->DelayHundredths();
    Delay = std::max(Delay, MinimumFrameDelay);
    if (Delay > SynchronousDelayCap && Capped) Delay = SynchronousDelayCap;
    return Delay;
}

// ---------------------------------------------------------------------------------------------
// Waiting

void TGIFPainter::WaitBeforeFrame(TGIFSubImage* Frame, TRunState& State) {
    if (State.Delay <= 0) {
        std::this_thread::yield();
        return;
    }
    // Rendered before the wait, so that the rendering time is part of the measured overhead.
    {
        auto Guard = LockRendering(SourceImage);
        Frame->RenderBitmap();
    }
    const uint32_t Now = timeGetTime();
    const int64_t Wait = PlannedWait(State, Now);
    State.LastTime = Now;
    if (IsBackground())
        WaitForWake(Wait, State);
    else
        SleepServicingMessages(Wait);
}

// Half of the time that passed beyond the wait planned last time is taken off this one.
int64_t TGIFPainter::PlannedWait(TRunState& State, uint32_t Now) const {
    const int32_t Speed = FSpeedPercent;
    if (Speed <= 0) return IsBackground() ? -1 : FallbackWaitMs;
    const int64_t Overhead = int64_t(uint32_t(Now - State.LastTime)) - State.Carried;
    const int64_t Half = Overhead / 2;
    const int64_t Wait = RoundedDivide((int64_t(State.Delay) * DelayUnitMs - Half) * 100, Speed);
    if (Wait < INT_MIN || Wait > INT_MAX) {
        State.Carried = 0;
        return FallbackWaitMs;
    }
    State.Carried = Wait;
    return Wait;
}

void TGIFPainter::WaitForWake(int64_t Wait, TRunState& State) {
    // A late painter goes on at once; negative speed never waits, speed 0 waits to be woken.
    if (!(Wait > 0 || FSpeedPercent == 0) || !WakeEvent) return;
    const uint32_t Timeout = Wait < 0 ? INFINITE : uint32_t(std::min<int64_t>(Wait, INFINITE - 1));
    if (WakeEvent->WaitFor(Timeout) == wrSignaled) {
        State.Carried = 0;
        State.LastTime = timeGetTime();
    }
}

void TGIFPainter::SleepServicingMessages(int64_t Wait) {
    if (Wait <= 0) Wait = 1;
    uint32_t Start = timeGetTime();
    while (Wait > 0 && !Stopped() && !FRestartRequested) {
        Sleep(uint32_t(std::min(Wait, MessageSliceMs)));
        const uint32_t Now = timeGetTime();
        Wait -= uint32_t(Now - Start);
        Start = Now;
        if (Stopped() || FRestartRequested) break;
        // The host's own loop still sees its quit request; the painter only gives way to it.
        if (QuitRequested()) {
            Terminate();
            break;
        }
        ProcessMessages();
    }
}

// ---------------------------------------------------------------------------------------------
// Steps on the main thread

void TGIFPainter::RunSynchronized(void (TGIFPainter::*Step)()) {
    if (Stopped()) return;
    // Checked again where the step runs: a Stop may come while the step waits in the queue,
    // and the target it would draw on may be gone by then.
    auto Body = [this, Step] {
        if (!Stopped()) (this->*Step)();
    };
    if (IsBackground())
        Synchronize(Body);
    else
        Body();
}

void TGIFPainter::FireEvent(const TNotifyEvent& Handler) {
    if (!Handler) return;
    ActiveHandler = Handler;
    try {
        RunSynchronized(&TGIFPainter::CallActiveHandler);
    } catch (...) {
        ActiveHandler = nullptr;
        throw;
    }
    ActiveHandler = nullptr;
}

void TGIFPainter::CallActiveHandler() {
    ActiveHandler(this);
}

TGIFSubImage* TGIFPainter::CurrentFrame() const {
    return SourceImage.load()->FrameAt(FFrameIndex);
}

void TGIFPainter::PaintFrameBuffered() {
    // A window context that has gone ends the painter quietly; a memory context never passes.
    if (Options.Contains(poCheckCanvasDC) && GetObjectType(CanvasDC) != OBJ_DC) {
        Terminate();
        return;
    }
    Composition.PaintFrameBuffered(*CurrentFrame(), FFrameIndex == 0, CurrentDisposal,
                                   LastDisposal);
    FFramePainted = true;
}

void TGIFPainter::PaintFrameDirect() {
    Composition.PaintFrameDirect(*CurrentFrame());
    FFramePainted = true;
}
