#include "gif/document/TGIFImage.h"

#include "gif/document/TGIFExtension.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFFrameDrawing.h"
#include "gif/reduction/FixedPalettes.h"
#include "platform/Clipboard.h"

#include <algorithm>
#include <cmath>
#include <mutex>

TGIFImage::TGIFImage()
    : Frames(std::make_unique<TGIFImageList>(this)),
      ScreenHeader(std::make_unique<TGIFHeader>(this)), PaintOptions(DefaultPaintOptions),
      ReductionMethod(DefaultReductionMethod), ReductionDepth(DefaultReductionBits),
      DitherKind(DefaultDitherKind), EncodingMethod(DefaultEncodingMethod),
      PainterPriority(DefaultPainterPriority), PlaybackSpeed(DefaultAnimationSpeed) {
    Reset();
}

TGIFImage::~TGIFImage() {
    StopAllPainters();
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

// Painters arrive with animation; until then there is nothing to stop.
void TGIFImage::StopAllPainters() {}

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

// The display painter is told to stop once painters exist.
void TGIFImage::ReleaseDisplayBitmap() {
    DisplayBitmap.reset();
}

void TGIFImage::Draw(TCanvas*, const TRect&) {
    RaiseGIFError(gifmsg::NotAvailable);
}

void TGIFImage::ReportIssue(TObject* Sender, TIssueLevel Level, const std::string& Message) {
    if (OnIssue) OnIssue(Sender, Level, Message);
}

bool TGIFImage::GetEmpty() {
    return FrameCount() == 0;
}

void TGIFImage::SetWidth(int Value) {
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameAt(i)->Left() + FrameAt(i)->Width() > Value) RaiseGIFError(gifmsg::WidthTooSmall);
    if (Value == GetWidth()) return;
    ScreenHeader->ScreenDescriptor.LogicalWidth = uint16_t(Value);
    ReleaseDisplayBitmap();
    Changed(this);
}

void TGIFImage::SetHeight(int Value) {
    for (int i = 0; i < FrameCount(); ++i)
        if (FrameAt(i)->Top() + FrameAt(i)->Height() > Value) RaiseGIFError(gifmsg::HeightTooSmall);
    if (Value == GetHeight()) return;
    ScreenHeader->ScreenDescriptor.LogicalHeight = uint16_t(Value);
    ReleaseDisplayBitmap();
    Changed(this);
}

HPALETTE TGIFImage::GetPalette() {
    // Re-entry means the first frame turned back to the image: no table can give a palette.
    if (PaletteBusy) RaiseGIFError(gifmsg::NoColorTable);
    PaletteBusy = true;
    struct TBusyGuard {
        bool& Flag;
        ~TBusyGuard() { Flag = false; }
    } Guard{PaletteBusy};

    if (DisplayBitmap && DisplayBitmap->GetPalette()) return DisplayBitmap->GetPalette();
    if (PaletteHandle) return PaletteHandle;
    if (DitherWanted()) {
        PaletteHandle = WebCubePalette();
        return PaletteHandle;
    }
    if (GlobalTable()->EntryCount > 0) {
        PaletteHandle = GlobalTable()->MakeLogicalPalette();
        return PaletteHandle;
    }
    return FrameCount() > 0 ? FrameAt(0)->FramePalette() : nullptr;
}

void TGIFImage::SetPalette(HPALETTE Value) {
    if (Value == PaletteHandle) return;
    DeleteObject(PaletteHandle);
    bool DisplayDiffers =
        DisplayBitmap && DisplayBitmap->GetPalette() && DisplayBitmap->GetPalette() != Value;
    PaletteHandle = std::move(Value);
    if (!DisplayDiffers) return;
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
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFSubImage* Frame = FrameAt(i);
        int Right = Frame->Left() + Frame->Width(), Bottom = Frame->Top() + Frame->Height();
        if (Screen.LogicalWidth < Right) Screen.LogicalWidth = uint16_t(Right);
        if (Screen.LogicalHeight < Bottom) Screen.LogicalHeight = uint16_t(Bottom);
    }
}

int TGIFImage::AddFrame(TPersistent* Source) {
    TGIFSubImage* Frame = nullptr;
    if (dynamic_cast<TGraphic*>(Source) != nullptr) {
        // Copying a picture into a frame needs colour reduction, which this build lacks.
        RaiseGIFError(gifmsg::NotAvailable);
    } else if (auto* Given = dynamic_cast<TGIFSubImage*>(Source)) {
        Frame = Given;
    } else {
        RaiseGIFError(gifmsg::UnsupportedObject);
    }
    int Index = Frames->Append(Frame);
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
    if (OptimizeOnStore) RaiseGIFError(gifmsg::NotAvailable);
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
}

namespace {
// Registers the component before the host's own code runs, as linking it in promises.
struct TGIFImageRegistration {
    TGIFImageRegistration() { GIFImageStartup(); }
    ~TGIFImageRegistration() { GIFImageShutdown(); }
} GRegistration;
} // namespace
