/*
 * Builds GIF images frame by frame and drives their painters from the test's own thread. The Add
 * functions hang control and loop extensions on frames, which the painter later reads as delays,
 * disposal and pass counts. The waiting functions poll the image and call CheckSynchronize in
 * between, since work that painters hand to the main thread runs only there. TEventLog turns the
 * image's events into strings, and ManualTime splits the clock's recorded waits into event waits
 * and sleeps.
 */
#include "tests/painting/PainterSupport.h"

#include "gif/document/TGIFAppExtension.h"

#include <chrono>

TGIFSubImage* AddAnimFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                           const Bytes& Pixels, std::initializer_list<uint32_t> Colors, int Delay,
                           TFrameDisposal Disposal, int Transparent) {
    TGIFSubImage* Frame =
        AddTestFrame(Image, Left, Top, Width, Height, Pixels, Colors, Transparent);
    TGIFGraphicControlExtension* Control = Frame->ControlExtension;
    // AddTestFrame may already have attached a control extension; creating one only when it is
    // absent keeps the frame from carrying two.
    if (Control == nullptr) {
        Control = new TGIFGraphicControlExtension(Frame);
        Frame->ExtensionList->Append(Control);
    }
    Control->SetDelayHundredths(uint16_t(Delay));
    Control->SetDisposalMethod(Disposal);
    return Frame;
}

TGIFSubImage* AddSolidFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                            uint32_t Color, int Delay, TFrameDisposal Disposal) {
    return AddAnimFrame(Image, Left, Top, Width, Height, Bytes(size_t(Width * Height), 0), {Color},
                        Delay, Disposal);
}

void AddLoopExtension(TGIFSubImage* Frame, uint16_t Count) {
    auto* Loop = new TGIFAppExtNSLoop(Frame);
    Loop->LoopCount = Count;
    // Index 0 puts the loop ahead of a control extension that AddAnimFrame appended earlier.
    Frame->ExtensionList->Entries.Insert(0, Loop);
}

std::unique_ptr<TBitmap> FilledBitmap(int Width, int Height, uint32_t Color) {
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->SetSize(Width, Height);
    Bitmap->Canvas()->Brush()->SetColor(
        RGB(uint8_t(Color >> 16), uint8_t(Color >> 8), uint8_t(Color)));
    Bitmap->Canvas()->FillRect({0, 0, Width, Height});
    return Bitmap;
}

int PainterCount(TGIFImage& Image) {
    // The list stays locked between the two calls, so the count is copied out before UnlockList.
    int Count = Image.PainterList.LockList()->Count();
    Image.PainterList.UnlockList();
    return Count;
}

bool WaitForNoPainters(TGIFImage& Image, int TimeoutMs) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (PainterCount(Image) > 0) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        CheckSynchronize(5);
    }
    // The last painter may leave queued calls behind when it drops off the list; draining them
    // runs its handlers before the test looks at the results.
    while (CheckSynchronize()) {
    }
    return true;
}

bool WaitForFirstFrame(TGIFImage& Image, int TimeoutMs) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Image.DisplayPainter != nullptr && !Image.DisplayPainter->FramePainted()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        CheckSynchronize(5);
    }
    // The loop also ends when the display painter disappears, and that counts as failure.
    return Image.DisplayPainter != nullptr;
}

void TEventLog::Attach(TGIFImage& Image) {
    auto Frame = [](TObject* Sender) {
        return std::to_string(static_cast<TGIFPainter*>(Sender)->FrameIndex());
    };
    Image.OnAnimationStart = [this](TObject*) { Entries.push_back("start"); };
    Image.OnBeforeFrame = [this, Frame](TObject* S) { Entries.push_back("before " + Frame(S)); };
    Image.OnAfterFrame = [this, Frame](TObject* S) { Entries.push_back("after " + Frame(S)); };
    Image.OnAnimationLoop = [this](TObject*) { Entries.push_back("loop"); };
    Image.OnAnimationEnd = [this](TObject*) { Entries.push_back("end"); };
}

std::vector<uint32_t> ManualTime::EventWaits() {
    std::vector<uint32_t> Result;
    for (const auto& Wait : Clock.Waits())
        if (Wait.Event) Result.push_back(Wait.Ms);
    return Result;
}

std::vector<uint32_t> ManualTime::Sleeps() {
    std::vector<uint32_t> Result;
    for (const auto& Wait : Clock.Waits())
        if (!Wait.Event) Result.push_back(Wait.Ms);
    return Result;
}
