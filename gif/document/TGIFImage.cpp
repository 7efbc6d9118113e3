#include "gif/document/TGIFImage.h"
#include "gif/frames/PixelBlocks.h"

#include "gif/document/TGIFExtension.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFFrameDrawing.h"
#include "gif/painting/TGIFPainter.h"
#include "gif/reduction/FixedPalettes.h"
#include "platform/Clipboard.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace {

// Holds a painter list's lock for a scope.
struct TPainterListLock {
    explicit TPainterListLock(TThreadList<TGIFPainter>& AList)
        : List(AList), Painters(AList.LockList()) {}
    ~TPainterListLock() { List.UnlockList(); }
    TThreadList<TGIFPainter>& List;
    TList<TGIFPainter>* Painters;
};

// How long a wait for painters blocks for the next step of theirs before looking again.
constexpr uint32_t PainterStepWaitMs = 5;

// Gives the painters waited for their turn: on the main thread the steps pending now run (a
// step's arrival ends the wait at once); elsewhere the processor is yielded. Answers whether
// steps ran, so that a caller can look at what it waits for after each.
bool AwaitPainterStep() {
    if (!IsMainThread()) {
        std::this_thread::yield();
        return false;
    }
    return CheckSynchronize(PainterStepWaitMs);
}

// As AwaitPainterStep, then every step that follows at once: for waits that end only when the
// painters have gone.
void AwaitPainterSteps() {
    if (AwaitPainterStep())
        while (CheckSynchronize()) {
        }
}

} // namespace

TGIFImage::TGIFImage()
    : Frames(std::make_unique<TGIFImageList>(this)),
      ScreenHeader(std::make_unique<TGIFHeader>(this)), PaintOptions(DefaultPaintOptions),
      ReductionMethod(DefaultReductionMethod), ReductionDepth(DefaultReductionBits),
      DitherKind(DefaultDitherKind), EncodingMethod(DefaultEncodingMethod),
      PainterPriority(DefaultPainterPriority), PlaybackSpeed(DefaultAnimationSpeed),
      WorkerThreads(DefaultWorkerThreads) {
    // What Reset leaves, without its locks and stops: a new image has no painters, frames,
    // display bitmap or palette yet, and its header starts empty.
    ScreenHeader->ComputeScreenFlags();
}

TGIFImage::~TGIFImage() {
    FDestroying = true;
    FLife.reset(); // a Draw or painter launch further up the stack must not touch us again
    StopAllPainters();
    {
        // Synchronous painters still running up the stack end at their next check.
        TPainterListLock ListGuard(PainterList);
        for (int i = ListGuard.Painters->Count() - 1; i >= 0; --i)
            ListGuard.Painters->Items(i)->SourceImage = nullptr;
    }
    Reset();
    Frames.reset();
    ScreenHeader.reset();
}

TGraphicClass TGIFImage::ClassInfo() {
    static const TGraphicClassInfo Info{
        "TGIFImage", []() -> std::unique_ptr<TGraphic> { return std::make_unique<TGIFImage>(); }};
    return &Info;
}

void TGIFImage::Reset() {
    StopAllPainters();
    ReleaseDisplayBitmap();
    Frames->FreeAll();
    FLoadedPixels = 0;
    GlobalTable()->Reset();
    ScreenHeader->ScreenDescriptor.LogicalWidth = 0;
    ScreenHeader->ScreenDescriptor.LogicalHeight = 0;
    ScreenHeader->ComputeScreenFlags();
    SetPalette(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Display bitmap

// A new, empty display bitmap; its changes are the image's changes.
TBitmap* TGIFImage::NewDisplayBitmap() {
    DisplayBitmap = std::make_unique<TBitmap>();
    DisplayBitmap->OnChange = [this](TObject* Sender) { Changed(Sender); };
    return DisplayBitmap.get();
}

// The screen's size and a copy of the image's palette.
void TGIFImage::SizeDisplayBitmap() {
    if (HPALETTE Palette = GetPalette()) DisplayBitmap->SetPalette(CreatePalette(*Palette));
    DisplayBitmap->SetHeight(GetHeight());
    DisplayBitmap->SetWidth(GetWidth());
}

TBitmap* TGIFImage::CreateDisplayBitmap() {
    auto Guard = LockRendering(this);
    if (DisplayBitmap) return DisplayBitmap.get();
    try {
        NewDisplayBitmap();
        SizeDisplayBitmap();
    } catch (...) {
        DisplayBitmap.reset(); // never left half made
        throw;
    }
    return DisplayBitmap.get();
}

TBitmap* TGIFImage::ObtainDisplayBitmap() {
    if (GetEmpty()) return nullptr;
    auto Guard = LockRendering(this);
    if (DisplayBitmap) return DisplayBitmap.get();
    TGIFSubImage* First = FrameAt(0);
    try {
        NewDisplayBitmap();
        if (First->Width() == GetWidth() && First->Height() == GetHeight()) {
            DisplayBitmap->Assign(First->RenderBitmap());
        } else {
            SizeDisplayBitmap();
            TCanvas* Canvas = DisplayBitmap->Canvas();
            First->PaintFrame(Canvas, Canvas->ClipRect(), false, false);
        }
    } catch (...) {
        DisplayBitmap.reset(); // never left half drawn
        throw;
    }
    return DisplayBitmap.get();
}

void TGIFImage::ReleaseDisplayBitmap() {
    {
        TPainterListLock ListGuard(PainterList);
        if (DisplayPainter != nullptr) DisplayPainter->Stop();
    }
    // A painter thread rendering a frame without a table of its own reads this bitmap's palette.
    std::unique_ptr<TBitmap> Released;
    {
        auto Guard = LockRendering(this);
        Released = std::move(DisplayBitmap);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing and painters

// Handlers run while Draw waits or plays (and messages a synchronous painter services) may
// destroy the image; from then on Draw only returns. For the same reason no lock of the image
// is held across those waits.
void TGIFImage::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (InDraw || GetEmpty()) return;
    const std::weak_ptr<const bool> Life = FLife;
    InDraw = true;
    struct TDrawGuard {
        TGIFImage& Image;
        const std::weak_ptr<const bool>& Life;
        ~TDrawGuard() {
            if (!Life.expired()) Image.InDraw = false;
        }
    } DrawGuard{*this, Life};

    if (FrameCount() == 1 || !PaintOptions.Contains(poAnimateFrames)) {
        int Index = StillFrameIndex >= 0 && StillFrameIndex < FrameCount() ? StillFrameIndex : 0;
        FrameAt(Index)->PaintFrame(ACanvas, Rect, PaintOptions.Contains(poUseTransparency),
                                   PaintOptions.Contains(poTiled));
        return;
    }
    const bool Direct = PaintOptions.Contains(poPaintDirect);
    if (!Direct && DisplayBitmap) {
        PaintCachedBitmap(ACanvas, Rect, ObtainDisplayBitmap());
        return;
    }

    {
        TPainterListLock ListGuard(PainterList);
        if (DisplayPainter != nullptr && DisplayPainter->TargetCanvas == ACanvas &&
            EqualRect(DisplayPainter->TargetRect, Rect))
            return; // that painter already paints there
    }
    CancelDrawPainter();
    if (Life.expired()) return;

    TCanvas* PainterCanvas = ACanvas;
    TRect PainterRect = Rect;
    if (!Direct) {
        // The animation starts on top of what the destination showed.
        TBitmap* Bitmap = CreateDisplayBitmap();
        PainterRect = {0, 0, Bitmap->Width(), Bitmap->Height()};
        PainterCanvas = Bitmap->Canvas();
        PainterCanvas->CopyRect(PainterRect, ACanvas, Rect);
    }
    LaunchPainter(&DisplayPainter, PainterCanvas, PainterRect, PaintOptions);
    if (Life.expired() || DisplayPainter == nullptr) return; // played synchronously, or nothing
    DisplayPainter->Start();
    if (Direct) return;
    // Looked at after every step: the painter's steps after its first frame, and the handlers
    // among them, belong to the caller's message loop, not to this Draw.
    while (DisplayPainter != nullptr && !DisplayPainter->Terminated() &&
           !DisplayPainter->FramePainted()) {
        AwaitPainterStep();
        if (Life.expired()) return;
    }
    // A handler may have released the display bitmap meanwhile, which stopped the painter; one
    // made again here would stand still where the next Draw should start afresh.
    PaintCachedBitmap(ACanvas, Rect, DisplayBitmap.get());
}

void TGIFImage::PaintCachedBitmap(TCanvas* ACanvas, const TRect& Rect, TBitmap* Bitmap) {
    if (Bitmap == nullptr) return;
    if (!PaintOptions.Contains(poTiled)) {
        ACanvas->StretchDraw(Rect, Bitmap);
        return;
    }
    // Copies of the image's size laid edge to edge; those reaching past an edge are drawn whole.
    const int Width = GetWidth(), Height = GetHeight();
    if (Width <= 0 || Height <= 0) return;
    for (int64_t X = Rect.Left; X < Rect.Right; X += Width)
        for (int64_t Y = Rect.Top; Y < Rect.Bottom; Y += Height)
            ACanvas->StretchDraw(RectAt(int(X), int(Y), Width, Height), Bitmap);
}

TGIFPainter* TGIFImage::LaunchPainter(TGIFPainter** Slot, TCanvas* ACanvas, const TRect& Rect,
                                      TPaintOptions Options) {
    if (GetEmpty() || Rect.Left >= Rect.Right || Rect.Top >= Rect.Bottom) {
        if (Slot != nullptr) *Slot = nullptr;
        return nullptr;
    }
    if (FrameCount() == 1) {
        Options.Exclude(poBackgroundPaint);
        Options.Exclude(poAnimateFrames);
    }
    auto* Painter = new TGIFPainter(Slot, this, ACanvas, Rect, Options);
    try {
        PainterList.Add(Painter);
        Painter->OnAnimationStart = OnAnimationStart;
        Painter->OnBeforeFrame = OnBeforeFrame;
        Painter->OnAfterFrame = OnAfterFrame;
        Painter->OnAnimationLoop = OnAnimationLoop;
        Painter->OnAnimationEnd = OnAnimationEnd;
    } catch (...) {
        Painter->ReleaseResources();
        delete Painter;
        throw;
    }
    if (!Painter->IsBackground()) {
        const std::weak_ptr<const bool> Life = FLife;
        Painter->Execute(); // plays to the end and frees itself
        // The slot may belong to an image a handler destroyed meanwhile.
        if (Slot != nullptr && !Life.expired()) *Slot = nullptr;
        return nullptr;
    }
    Painter->SetPriority(PainterPriority);
    return Painter;
}

void TGIFImage::CancelDrawPainter() {
    const std::weak_ptr<const bool> Life = FLife;
    for (;;) {
        {
            TPainterListLock ListGuard(PainterList);
            if (DisplayPainter == nullptr) break;
            DisplayPainter->Stop();
            if (!DisplayPainter->IsBackground()) break; // ends by itself at its next check
        }
        AwaitPainterSteps();
        if (Life.expired()) return; // destroyed by a handler of another painter meanwhile
    }
    ReleaseDisplayBitmap();
}

void TGIFImage::StopAllPainters() {
    try {
        for (;;) {
            int Background = 0;
            {
                TPainterListLock ListGuard(PainterList);
                for (int i = ListGuard.Painters->Count() - 1; i >= 0; --i) {
                    TGIFPainter* Painter = ListGuard.Painters->Items(i);
                    if (Painter->IsBackground()) ++Background;
                    Painter->Stop();
                }
            }
            if (Background == 0) break;
            AwaitPainterSteps();
        }
    } catch (...) {
        ReleaseDisplayBitmap();
        throw;
    }
    ReleaseDisplayBitmap();
}

void TGIFImage::ReportIssue(TObject* Sender, TIssueLevel Level, const std::string& Message) {
    if (!OnIssue || FDestroying) return;
    TRenderLockRelease Unlocked(RenderLock);
    OnIssue(Sender, Level, Message);
}

namespace {
thread_local TIssueRecorder* GIssueRecorder = nullptr;
}

TIssueRecorder::TIssueRecorder(TGIFImage* AImage, std::vector<TRecordedIssue>& AList)
    : Image(AImage), List(AList), Outer(GIssueRecorder) {
    GIssueRecorder = this;
}

TIssueRecorder::~TIssueRecorder() {
    GIssueRecorder = Outer;
}

void PassIssue(TGIFImage* Image, TObject* Sender, TIssueLevel Level, const std::string& Message) {
    if (Image == nullptr) return;
    for (TIssueRecorder* R = GIssueRecorder; R != nullptr; R = R->Outer)
        if (R->Image == Image) {
            R->List.push_back({Sender, Level, Message});
            return;
        }
    Image->ReportIssue(Sender, Level, Message);
}

void ReplayIssues(TGIFImage* Image, const std::vector<TRecordedIssue>& Issues, size_t From,
                  size_t To) {
    for (size_t i = From; i < To; ++i)
        PassIssue(Image, Issues[i].Sender, Issues[i].Level, Issues[i].Message);
}

void TGIFImage::Changed(TObject* Sender) {
    if (FDestroying) return;
    TRenderLockRelease Unlocked(RenderLock);
    TGraphic::Changed(Sender);
}

void TGIFImage::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                         const TRect& R, const std::string& Msg) {
    if (FDestroying) return;
    TRenderLockRelease Unlocked(RenderLock);
    TGraphic::Progress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

bool TGIFImage::GetEmpty() {
    return FrameCount() == 0;
}

void TGIFImage::SetWidth(int Value) {
    if (Value < 0 || Value > MaxScreenExtent) RaiseGIFError(gifmsg::WidthOutOfRange);
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameAt(i)->Left() + FrameAt(i)->Width() > Value) RaiseGIFError(gifmsg::WidthTooSmall);
    StoreScreenWidth(Value);
}

void TGIFImage::SetHeight(int Value) {
    if (Value < 0 || Value > MaxScreenExtent) RaiseGIFError(gifmsg::HeightOutOfRange);
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameAt(i)->Top() + FrameAt(i)->Height() > Value) RaiseGIFError(gifmsg::HeightTooSmall);
    StoreScreenHeight(Value);
}

void TGIFImage::StoreScreenWidth(int Value) {
    if (Value == GetWidth()) return;
    ScreenHeader->ScreenDescriptor.LogicalWidth = uint16_t(Value);
    ReleaseDisplayBitmap();
    Changed(this);
}

void TGIFImage::StoreScreenHeight(int Value) {
    if (Value == GetHeight()) return;
    ScreenHeader->ScreenDescriptor.LogicalHeight = uint16_t(Value);
    ReleaseDisplayBitmap();
    Changed(this);
}

HPALETTE TGIFImage::GetPalette() {
    auto RenderGuard = LockRendering(this);
    // Re-entry means the first frame turned back to the image: no table can give a palette.
    if (PaletteBusy) RaiseGIFError(gifmsg::NoColorTable);
    PaletteBusy = true;
    struct TBusyGuard {
        bool& Flag;
        ~TBusyGuard() { Flag = false; }
    } Guard{PaletteBusy};

    if (DisplayBitmap && DisplayBitmap->GetPalette()) return DisplayBitmap->GetPalette();
    const bool Dither = DitherWanted();
    // A palette cached for the other answer would show the frames' indices in wrong colours.
    if (PaletteHandle && FPaletteCached && FPaletteDithered != Dither) DeleteObject(PaletteHandle);
    if (PaletteHandle) return PaletteHandle;
    if (Dither || GlobalTable()->EntryCount > 0) {
        PaletteHandle = Dither ? WebCubePalette() : GlobalTable()->MakeLogicalPalette();
        FPaletteCached = true;
        FPaletteDithered = Dither;
        return PaletteHandle;
    }
    return FrameCount() > 0 ? FrameAt(0)->FramePalette() : nullptr;
}

void TGIFImage::SetPalette(HPALETTE Value) {
    {
        auto RenderGuard = LockRendering(this);
        if (Value == PaletteHandle) return;
        DeleteObject(PaletteHandle);
        bool DisplayDiffers =
            DisplayBitmap && DisplayBitmap->GetPalette() && DisplayBitmap->GetPalette() != Value;
        PaletteHandle = std::move(Value);
        FPaletteCached = false;
        if (!DisplayDiffers) return;
    }
    // Outside the render lock: the painter list's lock always comes first.
    ReleaseDisplayBitmap();
    SetPaletteModified(true);
    Changed(this);
}

TFormatVersion TGIFImage::RequiredVersion() {
    TFormatVersion Result = fvUnknown;
    for (int i = 0; i < FrameCount() && Result < fv89a; ++i)
        Result = std::max(Result, FrameAt(i)->RequiredVersion());
    return Result;
}

int TGIFImage::ColorDepth() {
    if (FSavingDepth >= 0) return FSavingDepth;
    int Result = ScreenHeader->ColorDepth();
    for (int i = 0; i < FrameCount(); ++i)
        Result = std::max(Result, FrameAt(i)->ColorDepth());
    return Result;
}

int TGIFImage::ColorResolutionBits() {
    int Result = ScreenHeader->ColorResolutionBits();
    for (int i = 0; i < FrameCount(); ++i)
        Result = std::max(Result, FrameAt(i)->ColorDepth() - 1);
    return Result;
}

void TGIFImage::GrowScreenToFrames() {
    TScreenDescriptor& Screen = ScreenHeader->ScreenDescriptor;
    // Each axis is reported once, by the first frame the screen cannot reach.
    bool WidthReported = false, HeightReported = false;
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFSubImage* Frame = FrameAt(i);
        int Right = Frame->Left() + Frame->Width(), Bottom = Frame->Top() + Frame->Height();
        if (Right > MaxScreenExtent && !WidthReported) {
            Frame->ReportIssue(ilWarning, gifmsg::WidthTooSmall);
            WidthReported = true;
        }
        if (Bottom > MaxScreenExtent && !HeightReported) {
            Frame->ReportIssue(ilWarning, gifmsg::HeightTooSmall);
            HeightReported = true;
        }
        Right = std::min(Right, MaxScreenExtent);
        Bottom = std::min(Bottom, MaxScreenExtent);
        if (Screen.LogicalWidth < Right) Screen.LogicalWidth = uint16_t(Right);
        if (Screen.LogicalHeight < Bottom) Screen.LogicalHeight = uint16_t(Bottom);
    }
}

int TGIFImage::AddFrame(TPersistent* Source) {
    std::unique_ptr<TGIFSubImage> Copy;
    TGIFSubImage* Frame = nullptr;
    if (dynamic_cast<TGraphic*>(Source) != nullptr) {
        // A failed copy frees the new frame, which is in no list yet.
        Copy = std::make_unique<TGIFSubImage>(this);
        Copy->Assign(Source);
        Frame = Copy.get();
    } else if (auto* Given = dynamic_cast<TGIFSubImage*>(Source)) {
        Frame = Given;
    } else {
        RaiseGIFError(gifmsg::UnsupportedObject);
    }
    int Index;
    {
        auto RenderGuard = LockRendering(this);
        Index = Frames->Append(Frame);
        Copy.release();
    }
    ReleaseDisplayBitmap();
    Changed(this);
    return Index;
}

bool TGIFImage::DitherWanted() const {
    return PaintOptions.Contains(poDitherEnabled) &&
           (!PaintOptions.Contains(poDitherOnPaletteDisplay) || DisplayIsPaletted);
}

void TGIFImage::ReserveLoadPixels(int64_t Count) {
    if (Count > MaxImagePixels - FLoadedPixels) RaiseGIFError(gifmsg::ExceedsMaxPixels);
    FLoadedPixels += Count;
}

void TGIFImage::WriteData(TStream& Stream) {
    if (OptimizeOnStore) OptimizeImage(StoreOptimizeSteps, rdNone, dkNearest, 8);
    SaveToStream(Stream);
}

// ---------------------------------------------------------------------------------------------
// Whole streams

void TGIFImage::LoadFromStream(TStream& Stream) {
    Progress(this, TProgressStage::psStarting, 0, false, NoProgressRect, gifmsg::Loading);
    try {
        Reset();
        int64_t Start = Stream.Position();
        try {
            ScreenHeader->LoadFromStream(Stream);
            Frames->LoadFromStream(Stream, this);
            GrowScreenToFrames();
            TGIFTrailer(this).LoadFromStream(Stream);
        } catch (...) {
            Stream.SetPosition(Start);
            throw;
        }
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, NoProgressRect, gifmsg::Loading);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, NoProgressRect, gifmsg::Loading);
}

void TGIFImage::SaveToStream(TStream& Stream) {
    Progress(this, TProgressStage::psStarting, 0, false, NoProgressRect, gifmsg::Saving);
    struct THeldDepth {
        int& Slot;
        const int Before;
        ~THeldDepth() { Slot = Before; }
    } HeldDepth{FSavingDepth, FSavingDepth};
    FSavingDepth = -1;
    FSavingDepth = ColorDepth();
    try {
        ScreenHeader->SaveToStream(Stream);
        Frames->SaveToStream(Stream);
        TGIFTrailer(this).SaveToStream(Stream);
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, NoProgressRect, gifmsg::Saving);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, NoProgressRect, gifmsg::Saving);
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {
std::once_flag GStartupOnce;
}

void GIFImageStartup() {
    std::call_once(GStartupOnce, [] {
        TPicture::RegisterFileFormat("GIF", "GIF Image", TGIFImage::ClassInfo());
        GIFClipboardFormat = RegisterClipboardFormat("GIF Image");
        TPicture::RegisterClipboardFormat(GIFClipboardFormat, TGIFImage::ClassInfo());
        // One planar bit count stands for bits per pixel times planes.
        DisplayIsPaletted = ScreenBitsPerPixel() <= 8;
    });
}

void GIFImageShutdown() {
    FreeExtensionRegistries();
    TPicture::UnregisterGraphicClass(TGIFImage::ClassInfo());
    ReleaseCachedPixels();
    ReleaseCachedObjects();
}

namespace {
// Registers the component before the host's own code runs, as linking it in promises.
struct TGIFImageRegistration {
    TGIFImageRegistration() { GIFImageStartup(); }
    ~TGIFImageRegistration() { GIFImageShutdown(); }
} GRegistration;
} // namespace
