// Assignment and clipboard exchange of the image object.
#include "gif/document/TGIFImage.h"

#include "gif/frames/TGIFSubImage.h"
#include "platform/Bitmaps.h"
#include "platform/Clipboard.h"

#include <cstring>

namespace {

// Unlocks a global memory block when the scope ends.
struct TBlockLock {
    explicit TBlockLock(HGLOBAL ABlock) : Block(ABlock), Memory(GlobalLock(ABlock)) {}
    ~TBlockLock() { GlobalUnlock(Block); }
    TBlockLock(const TBlockLock&) = delete;
    TBlockLock& operator=(const TBlockLock&) = delete;
    HGLOBAL Block;
    void* Memory;
};

} // namespace

void TGIFImage::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr)
        Reset();
    else if (auto* Image = dynamic_cast<TGIFImage*>(Source))
        AssignImage(Image);
    else
        AssignPicture(Source);
}

// Adds a frame made for this image; a frame the list did not take is freed.
static void AddOwnFrame(TGIFImage& Image, std::unique_ptr<TGIFSubImage> Frame) {
    try {
        Image.AddFrame(Frame.get());
    } catch (...) {
        // A change handler may fail after the list has taken the frame.
        const int Count = Image.FrameCount();
        if (Count > 0 && Image.FrameAt(Count - 1) == Frame.get()) Frame.release();
        throw;
    }
    Frame.release();
}

void TGIFImage::AssignImage(TGIFImage* Source) {
    Reset();
    // The copy reports to the source's handlers; afterwards the target has none.
    OnProgress = Source->OnProgress;
    OnIssue = Source->OnIssue;
    struct THandlerReset {
        TGIFImage& Image;
        ~THandlerReset() {
            Image.OnProgress = nullptr;
            Image.OnIssue = nullptr;
        }
    } HandlerReset{*this};

    Progress(this, TProgressStage::psStarting, 0, false, NoProgressRect, gifmsg::Copying);
    try {
        ScreenHeader->Assign(Source->ScreenHeader.get());
        // Reduction depth, encoding and playback speed stay the target's own.
        PainterPriority = Source->PainterPriority;
        ClearColor = Source->ClearColor;
        PaintOptions = Source->PaintOptions;
        ReductionMethod = Source->ReductionMethod;
        DitherKind = Source->DitherKind;
        StillFrameIndex = Source->StillFrameIndex;
        OnAnimationStart = Source->OnAnimationStart;
        OnBeforeFrame = Source->OnBeforeFrame;
        OnAfterFrame = Source->OnAfterFrame;
        OnAnimationLoop = Source->OnAnimationLoop;
        OnAnimationEnd = Source->OnAnimationEnd;
        const int Count = Source->FrameCount();
        for (int i = 0; i < Count; ++i) {
            auto Frame = std::make_unique<TGIFSubImage>(this);
            Frame->Assign(Source->FrameAt(i));
            AddOwnFrame(*this, std::move(Frame));
            Progress(this, TProgressStage::psRunning, uint8_t(MulDiv(i + 1, 100, Count)), false,
                     NoProgressRect, gifmsg::Copying);
        }
        GrowScreenToFrames();
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, false, NoProgressRect, gifmsg::Copying);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, false, NoProgressRect, gifmsg::Copying);
}

void TGIFImage::AssignPicture(TPersistent* Source) {
    Reset();
    auto Frame = std::make_unique<TGIFSubImage>(this);
    try {
        Frame->Assign(Source);
    } catch (const EConvertError&) {
        // The frame does not know this kind of picture: it may know how to assign itself.
        Frame.reset();
        TGraphic::Assign(Source);
        return;
    }
    AddOwnFrame(*this, std::move(Frame));
}

void TGIFImage::AssignTo(TPersistent* Dest) {
    if (auto* Bitmap = dynamic_cast<TBitmap*>(Dest)) {
        Bitmap->Assign(ObtainDisplayBitmap());
        return;
    }
    TGraphic::AssignTo(Dest);
}

void TGIFImage::LoadFromClipboardFormat(uint16_t AFormat, HGLOBAL AData, HPALETTE APalette) {
    if (AData == nullptr) AData = GetClipboardData(AFormat);
    if (AData != nullptr && AFormat != 0 && AFormat == GIFClipboardFormat) {
        // Bytes after the trailer are ignored: a block larger than the GIF is fine.
        TBlockLock Lock(AData);
        const auto* Bytes = static_cast<const uint8_t*>(Lock.Memory);
        TMemoryStream Stream(GuardAllocation(
            [&] { return std::vector<uint8_t>(Bytes, Bytes + GlobalSize(AData)); }));
        LoadFromStream(Stream);
    } else if (AData != nullptr && AFormat == CF_BITMAP) {
        TBitmap Bitmap;
        Bitmap.LoadFromClipboardFormat(AFormat, AData, APalette);
        AssignPicture(&Bitmap);
    } else {
        RaiseGIFError(gifmsg::ClipboardFormatUnsupported);
    }
}

void TGIFImage::SaveToClipboardFormat(uint16_t& AFormat, HGLOBAL& AData, HPALETTE& APalette) {
    if (GetEmpty()) return;
    ObtainDisplayBitmap()->SaveToClipboardFormat(AFormat, AData, APalette);

    TMemoryStream Stream;
    SaveToStream(Stream);
    Stream.SetPosition(0);
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, size_t(Stream.Size()));
    if (Block == nullptr) return; // the bitmap form alone goes on the clipboard
    try {
        {
            TBlockLock Lock(Block);
            if (Stream.Size() > 0) std::memcpy(Lock.Memory, Stream.Memory(), size_t(Stream.Size()));
        }
        if (SetClipboardData(GIFClipboardFormat, Block) == nullptr)
            RaiseGIFError(gifmsg::ClipboardStoreFailed);
    } catch (...) {
        GlobalFree(Block);
        throw;
    }
}
