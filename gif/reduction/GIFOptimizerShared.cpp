/*
 * Helpers that the optimizer's passes call to measure, query and compose frames. The size
 * functions run the image's encoder into a memory stream and count the bytes, so a pass can
 * compare alternatives before changing a frame. For composing, a pair object keeps one partner
 * thread that takes a job through an atomic pointer, spins briefly for it and then sleeps on a
 * condition. A thread-local flag tells the composing step that the pair has already dropped stale
 * renderings and silenced progress. Screen areas keep three bytes per pixel whatever the bitmap's
 * format, so copying and comparing agree.
 */
#include "gif/reduction/GIFOptimizerShared.h"

#include "platform/Workers.h"

#include "gif/encoding/TGIFEncoder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <memory>

// As the painter reads it: of several control extensions, the last one's disposal holds.
TFrameDisposal DisposalOf(const TGIFSubImage& Frame) {
    return Frame.ControlExtension != nullptr ? FrameDisposal(Frame) : fdUnspecified;
}

int TransparentIndexOf(const TGIFSubImage& Frame) {
    // The flag can be set while ControlExtension is null, so both are tested before the index is
    // read.
    if (!Frame.UsesTransparency || Frame.ControlExtension == nullptr) return -1;
    return Frame.ControlExtension->TransparentIndex();
}

bool UsesIndex(const TGIFSubImage& Frame, int Index) {
    // memchr narrows Index to a byte, so -1 would search for 255; rule out "no index" before
    // calling.
    return Frame.PixelData != nullptr &&
           std::memchr(Frame.PixelData.get(), Index, size_t(Frame.PixelDataSize)) != nullptr;
}

int64_t EncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, int Rows, const uint8_t* Pixels,
                    int Depth, int ColorLimit, bool Lookahead) {
    TMemoryStream Stream;
    // Interlacing spreads rows over the full height, so a partial measurement is encoded as plain
    // rows. Rows beyond the frame's height are cut to it.
    const bool Whole = Rows >= Frame.Height();
    CreateEncoder(Image.EncodingMethod, Lookahead)
        ->EncodeFrame(Stream, uint8_t(Depth), Frame.Width(), Whole ? Frame.Height() : Rows,
                      Whole && Frame.IsInterlaced(), Pixels, ColorLimit);
    return Stream.Size();
}

int64_t EncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, const uint8_t* Pixels, int Depth,
                    int ColorLimit, bool Lookahead) {
    return EncodedSize(Image, Frame, Frame.Height(), Pixels, Depth, ColorLimit, Lookahead);
}

int NarrowestDepth(const TGIFSubImage& Frame, const uint8_t* Pixels, int Depth) {
    if (Frame.PixelDataSize <= 0) return Depth;
    return std::min(Depth, BitsForPixels(Pixels, size_t(Frame.PixelDataSize)));
}

int64_t SmallestEncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, const uint8_t* Pixels,
                            int Depth, int ColorLimit) {
    const int64_t Size = EncodedSize(Image, Frame, Pixels, Depth, ColorLimit);
    const int Narrow = NarrowestDepth(Frame, Pixels, Depth);
    // GIF codes start at 2 bits at the least, so depths 1 and 2 write the same data. With Depth 2
    // and Narrow 1 both sides become 2 and the second encoding is spared.
    if (std::max(Narrow, 2) >= std::max(Depth, 2)) return Size;
    return std::min(Size, EncodedSize(Image, Frame, Pixels, Narrow, ColorLimit));
}

int64_t TableBytes(int Entries) {
    // Three bytes per entry of the padded table: 5 entries pad to 8, so 3 << 3 gives 24 bytes.
    return Entries > 0 ? int64_t(3) << BitsForColors(Entries) : 0;
}

TGIFGraphicControlExtension* ObtainControlExtension(TGIFSubImage& Frame) {
    if (Frame.ControlExtension != nullptr) return Frame.ControlExtension;
    // The unique_ptr frees the extension should Append throw; it lets go only once the list has
    // it.
    auto Control = std::make_unique<TGIFGraphicControlExtension>(&Frame);
    Frame.ExtensionList->Append(Control.get());
    return Control.release();
}

bool HoldsUndefinedIndices(TGIFSubImage& Frame) {
    const uint8_t* P = Frame.PixelData.get();
    const int Entries = Frame.EffectiveColorTable()->EntryCount;
    return P != nullptr &&
           std::any_of(P, P + Frame.PixelDataSize, [Entries](uint8_t V) { return V >= Entries; });
}

bool HoldsUndefinedIndices(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i)
        if (HoldsUndefinedIndices(*Image.FrameAt(i))) return true;
    return false;
}

TUndefinedIndices::TUndefinedIndices(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i)
        if (HoldsUndefinedIndices(*Image.FrameAt(i))) Frames.push_back(Image.FrameAt(i));
}

void TUndefinedIndices::Recheck(TGIFSubImage& Frame) {
    // Removing first keeps a frame from being listed twice. Its place in the list may change,
    // which Any does not notice.
    Forget(Frame);
    if (HoldsUndefinedIndices(Frame)) Frames.push_back(&Frame);
}

void TUndefinedIndices::Forget(const TGIFSubImage& Frame) {
    Frames.erase(std::remove(Frames.begin(), Frames.end(), &Frame), Frames.end());
}

int FrameWorkers(TGIFImage& Image) {
    int64_t Pixels = 0;
    for (int i = 0; i < Image.FrameCount(); ++i)
        Pixels += Image.FrameAt(i)->PixelDataSize;
    return WorkerThreadCount(Pixels >= WorkerMinimumBytes ? Image.WorkerThreads : 1);
}

namespace {

// Set while TCompositionPair runs two steps, having done for both what ComposeNext does around
// one.
thread_local bool Paired = false;

void DiscardRendered(TGIFImage& Image, int Done) {
    // Done is -1 before the first frame, when there is nothing to discard.
    if (Done < 0 || Done >= Image.FrameCount()) return;
    TGIFSubImage* Frame = Image.FrameAt(Done);
    Frame->DiscardRenderedBitmap();
    Frame->DiscardMask();
}

} // namespace

bool ComposeNext(TGIFImage& Image, TGIFComposer& Composer) {
    // Under a pair, discarding here would pull the shared frame's picture away from the other
    // thread, and both would swap OnProgress at once.
    if (Paired) return Composer.Next();
    DiscardRendered(Image, Composer.FrameIndex());
    TQuietRendering Quiet(Image);
    return Composer.Next();
}

TCompositionPair::TCompositionPair(TGIFImage& AImage) : Image(AImage) {
    // A Partner left unstarted is what Compose and Both test to run serially.
    if (FrameWorkers(Image) < 2) return;
    try {
        Partner = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
        // Without a second thread the two compose one after the other.
    }
}

TCompositionPair::~TCompositionPair() {
    if (!Partner.joinable()) return;
    {
        // Ending is set under Lock so that the partner cannot check it, miss the change and then
        // sleep through the wake.
        std::lock_guard<std::mutex> Guard(Lock);
        Ending = true;
    }
    Wake.notify_all();
    Partner.join();
}

namespace {

// Spins for a short while until Ready answers true; answers whether it did.
template <typename TReady> bool SpinUntil(TReady Ready) {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (int Round = 1;; ++Round) {
        if (Ready()) return true;
        // The clock is read once in 64 rounds, to keep the spin itself cheap.
        if (Round % 64 == 0 && std::chrono::steady_clock::now() > Until) return false;
    }
}

} // namespace

void TCompositionPair::Serve() {
    Paired = true; // it runs only the second of two steps
    for (;;) {
        if (!SpinUntil([this] { return Job.load(std::memory_order_acquire) != nullptr; })) {
            std::unique_lock<std::mutex> Guard(Lock);
            // Spinning does not look at Ending; this wait does, so an idle partner ends after its
            // spin runs out.
            Wake.wait(Guard, [this] { return Ending || Job.load() != nullptr; });
        }
        const std::function<bool()>* Work = Job.load(std::memory_order_acquire);
        if (Work == nullptr) return; // ending
        try {
            // Result and Failure are plain fields: storing null in Job afterwards publishes them
            // to the thread that waits for that null.
            Result = (*Work)();
        } catch (...) {
            Failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Job.store(nullptr, std::memory_order_release);
        }
        Wake.notify_all();
    }
}

bool TCompositionPair::Compose(int Done, const std::function<bool()>& First,
                               const std::function<bool()>& Second) {
    // Here Paired is false, so each step does its own discarding and quieting in ComposeNext.
    // Second is skipped when First answers false.
    if (!Partner.joinable()) return First() && Second();
    DiscardRendered(Image, Done);
    TQuietRendering Quiet(Image);
    // Rendered here, the next frame's picture and mask are only read by the two. One that cannot
    // be rendered fails again, as it would alone, in the compositions.
    if (Done + 1 >= 0 && Done + 1 < Image.FrameCount()) {
        TGIFSubImage& Frame = *Image.FrameAt(Done + 1);
        try {
            Frame.MaskAvailable();
            Frame.RenderBitmap();
        } catch (const Exception&) {
        }
    }
    Paired = true;
    // Clears the calling thread's flag also when Both throws; otherwise its later ComposeNext
    // calls would skip their discarding.
    struct TUnpair {
        ~TUnpair() { Paired = false; }
    } Unpair;
    return Both(First, Second);
}

bool TCompositionPair::Both(const std::function<bool()>& First,
                            const std::function<bool()>& Second) {
    if (!Partner.joinable()) {
        // Kept in a variable so that Second still runs when First answers false.
        const bool FirstDone = First();
        return Second() && FirstDone;
    }
    // Safe to write without Lock, as the partner touches Failure only while a job is set.
    Failure = nullptr;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        Job.store(&Second, std::memory_order_release);
    }
    Wake.notify_all();
    bool FirstDone = false;
    std::exception_ptr FirstFailure;
    try {
        // An exception is held back until the partner is done, because Job points at the caller's
        // Second, which must outlive its run.
        FirstDone = First();
    } catch (...) {
        FirstFailure = std::current_exception();
    }
    if (!SpinUntil([this] { return Job.load(std::memory_order_acquire) == nullptr; })) {
        std::unique_lock<std::mutex> Guard(Lock);
        Wake.wait(Guard, [this] { return Job.load() == nullptr; });
    }
    if (FirstFailure) std::rethrow_exception(FirstFailure);
    // Checked before Result, which keeps an older answer when the job threw.
    if (Failure) std::rethrow_exception(Failure);
    return FirstDone && Result;
}

void TScreenArea::Copy(TBitmap& Bitmap, const TRect& ARect) {
    const TPixelFormat Format = Bitmap.PixelFormat();
    if (Format != pf24bit && Format != pf32bit && Format != pfDevice) {
        // Other formats are converted in a copy, leaving the caller's bitmap as it was.
        TBitmap Converted;
        Converted.Assign(&Bitmap);
        Converted.SetPixelFormat(pf24bit);
        Copy(Converted, ARect);
        return;
    }
    // An empty rectangle becomes all zeros, so a reversed one cannot yield negative sizes below.
    Rect = ARect.IsEmpty() ? TRect{0, 0, 0, 0} : ARect;
    const int Width = Rect.Width();
    const size_t Row = size_t(Width) * 3;
    GuardAllocation([&] { Bytes.resize(Row * size_t(Rect.Height())); });
    const size_t Step = Format == pf24bit ? 3 : 4;
    for (int Y = Rect.Top; Y < Rect.Bottom; ++Y) {
        const uint8_t* Source = Bitmap.ScanLine(Y) + size_t(Rect.Left) * Step;
        uint8_t* Target = Bytes.data() + size_t(Y - Rect.Top) * Row;
        if (Step == 3) {
            std::memcpy(Target, Source, Row);
            continue;
        }
        // Four bytes at a time but the last, the fourth overwritten by the next pixel.
        for (int X = 1; X < Width; ++X, Source += 4, Target += 3)
            std::memcpy(Target, Source, 4);
        // A fourth byte here would run past the row, and in the last row past Bytes. With Width 2,
        // four bytes go to offset 0 and three to offset 3, filling exactly 6.
        if (Width > 0) std::memcpy(Target, Source, 3);
    }
}

bool TScreenArea::Matches(TBitmap& Bitmap) const {
    const TPixelFormat Format = Bitmap.PixelFormat();
    if (Format != pf24bit && Format != pf32bit && Format != pfDevice) {
        // Goes through the same conversion as Copy, so equal pictures give equal bytes.
        TScreenArea Fresh;
        Fresh.Copy(Bitmap, Rect);
        return Fresh.Bytes == Bytes;
    }
    const int Width = Rect.Width();
    const size_t Row = size_t(Width) * 3;
    for (int Y = Rect.Top; Y < Rect.Bottom; ++Y) {
        const uint8_t* Kept = Bytes.data() + size_t(Y - Rect.Top) * Row;
        if (Format == pf24bit) {
            if (std::memcmp(Kept, Bitmap.ScanLine(Y) + size_t(Rect.Left) * 3, Row) != 0)
                return false;
            continue;
        }
        const uint8_t* Shown = Bitmap.ScanLine(Y) + size_t(Rect.Left) * 4;
        // The fourth byte of a shown pixel is ignored, since Copy never kept it.
        for (int X = 0; X < Width; ++X, Kept += 3, Shown += 4)
            if (Kept[0] != Shown[0] || Kept[1] != Shown[1] || Kept[2] != Shown[2]) return false;
    }
    return true;
}

TRect TComposedView::AreaOf(int Index) const {
    TRect Area{0, 0, 0, 0};
    // TComposedView::Next asks for the frame after the current one, which after the last frame is
    // beyond the end.
    if (Index < 0 || Index >= Image.FrameCount()) return Area;
    // Frames may reach past the screen, and rows are read from a screen-sized picture. A frame 10
    // wide at left 95 on a screen 100 wide gives columns 95 to 99.
    IntersectRect(Area, Image.FrameAt(Index)->FrameBounds(),
                  {0, 0, Image.GetWidth(), Image.GetHeight()});
    return Area;
}
