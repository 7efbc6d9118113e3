// The image object: root of the document and the program's graphic.
#pragma once

#include "gif/document/GIFSettings.h"
#include "gif/document/TGIFHeader.h"
#include "gif/document/TGIFImageList.h"
#include "gif/document/TRenderLock.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class TGIFPainter;
class TGIFSubImage;

// The optimizer's steps; a set of them is two bytes, bit n for step n.
enum TOptimizeStep : uint8_t {
    osTrimBorders = 0,       // trim transparent borders, remove frames that become empty
    osHideUnchanged = 1,     // hide pixels that repeat the frame beneath
    osCleanup = 2,           // drop ineffective transparency, disposal and extensions
    osCompactTables = 3,     // reorder and compact colour tables by use
    osPaletteReduction = 4,  // only validated
    osCropUnchanged = 5,     // crop frames to the pixels that change the picture
    osLocalTransparency = 6, // local tables with a transparent entry for full-table frames
    osMergeFrames = 7,       // one frame for consecutive frames that show the same screen
    osOnePalette = 8,        // one global table of the colours shown, no local tables
    osLossyUnchanged = 9,    // hide pixels within the lossy level of the picture beneath
    osLossyStrings = 10,     // move pixels within the lossy level onto longer LZW strings
};

using TOptimizeSteps = TBitSet<TOptimizeStep, uint16_t>;

// What storing the picture runs when OptimizeOnStore is set: the first five steps.
inline constexpr TOptimizeSteps StoreOptimizeSteps{osTrimBorders, osHideUnchanged, osCleanup,
                                                   osCompactTables, osPaletteReduction};
static_assert(StoreOptimizeSteps.Bits == 0x1F);
// Every lossless step the optimizer has, the crop, local-table, merge and one-palette steps
// included.
inline constexpr TOptimizeSteps AllOptimizeSteps{
    osTrimBorders,   osHideUnchanged,     osCleanup,     osCompactTables, osPaletteReduction,
    osCropUnchanged, osLocalTransparency, osMergeFrames, osOnePalette};
static_assert(AllOptimizeSteps.Bits == 0x1FF);
// The steps that may change colours, by at most what the image's LossyLevel allows; at level 0
// they change nothing.
inline constexpr TOptimizeSteps LossyOptimizeSteps{osLossyUnchanged, osLossyStrings};

// The highest lossy level, and so the largest colour error, the lossy steps take.
inline constexpr int MaxLossyLevel = 200;

// The largest logical screen width or height the format can state.
inline constexpr int MaxScreenExtent = 65535;

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    // The class descriptor the picture container creates images through.
    static TGraphicClass ClassInfo();

    // TPersistent (gif/painting/TGIFImageExchange.cpp): another GIF image is copied whole and
    // reports to its handlers meanwhile; any other picture becomes a one-frame image.
    void Assign(TPersistent* Source) override;

    // TGraphic
    // Host handlers run without the render lock (see TRenderLockRelease), and never once the
    // image's destruction has begun.
    void Changed(TObject* Sender) override;
    void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                  const TRect& R, const std::string& Msg) override;
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool Equals(TGraphic* Graphic) override { return Graphic == this; }
    bool GetEmpty() override;
    int GetHeight() override { return ScreenHeader->ScreenDescriptor.LogicalHeight; }
    HPALETTE GetPalette() override;
    int GetWidth() override { return ScreenHeader->ScreenDescriptor.LogicalWidth; }
    // Values outside 0 to MaxScreenExtent, or too small for a frame, are refused.
    void SetHeight(int Value) override;
    void SetPalette(HPALETTE Value) override;
    void SetWidth(int Value) override;
    void WriteData(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    virtual void ReportIssue(TObject* Sender, TIssueLevel Level, const std::string& Message);
    // "GIF Image" (the GIF bytes) or CF_BITMAP; a null block is fetched from the open clipboard.
    void LoadFromClipboardFormat(uint16_t AFormat, HGLOBAL AData, HPALETTE APalette) override;
    // Hands over the bitmap form and places the GIF bytes on the open clipboard itself.
    void SaveToClipboardFormat(uint16_t& AFormat, HGLOBAL& AData, HPALETTE& APalette) override;

    void Reset();

    // Format-level answers
    TFormatVersion RequiredVersion();
    // The deepest table's bits; during a save, as weighed when the save began.
    int ColorDepth();
    int ColorResolutionBits();
    TColor ScreenBackground() { return ScreenHeader->ScreenBackground(); }
    TGIFGlobalColorMap* GlobalTable() const { return ScreenHeader->GlobalTable.get(); }
    // Grows the screen to hold every frame, up to MaxScreenExtent; a frame reaching further
    // is reported.
    void GrowScreenToFrames();
    // Set the screen's size without weighing the frames against it, for a frame growing the
    // screen; Value lies within 0 to MaxScreenExtent.
    void StoreScreenWidth(int Value);
    void StoreScreenHeight(int Value);

    // Frames
    int FrameCount() const { return Frames->ItemCount(); }
    TGIFSubImage* FrameAt(int Index) const { return Frames->FrameAt(Index); }
    // A TGIFSubImage is taken over as it is; another graphic is copied into a new frame.
    int AddFrame(TPersistent* Source);

    // The screen-sized bitmap painting goes through; nil for an empty image. Obtaining it
    // draws frame 0 into it, creating it does not.
    TBitmap* ObtainDisplayBitmap();
    TBitmap* CreateDisplayBitmap();
    void ReleaseDisplayBitmap();

    // Creates a painter for this image and registers it; Slot (may be nil) follows the painter.
    // Answers a background painter ready to start; nil when nothing was created or a
    // synchronous painter has already played to its end.
    TGIFPainter* LaunchPainter(TGIFPainter** Slot, TCanvas* ACanvas, const TRect& Rect,
                               TPaintOptions Options);
    // Stops the display painter and waits until it has gone; releases the display bitmap.
    void CancelDrawPainter();
    // Stops every painter and waits for the background ones; releases the display bitmap.
    void StopAllPainters();

    // Makes the image smaller to store without changing what it shows; changes it in place.
    // Dither and ReductionBits are accepted and not used.
    void OptimizeImage(TOptimizeSteps Steps, TReductionMethod Reduction, TDitherKind Dither,
                       int32_t ReductionBits);

    bool DitherWanted() const;
    // How far the lossy optimizer steps may move a colour, 0 (not at all) to MaxLossyLevel.
    int LossyLevel() const { return FLossyLevel; }
    void SetLossyLevel(int Value) { FLossyLevel = Value < 0 ? 0 : std::min(Value, MaxLossyLevel); }
    // Counts a loading frame's pixels against MaxImagePixels; raises before anything is
    // allocated when the image would exceed it.
    void ReserveLoadPixels(int64_t Count);

    bool InDraw = false;
    bool PaletteBusy = false;
    std::unique_ptr<TGIFImageList> Frames;
    std::unique_ptr<TGIFHeader> ScreenHeader;
    HPALETTE PaletteHandle; // owned cache
    TThreadList<TGIFPainter> PainterList;
    TPaintOptions PaintOptions;
    TReductionMethod ReductionMethod;
    int32_t ReductionDepth;
    TDitherKind DitherKind;
    TEncodingMethod EncodingMethod;
    TIssueEvent OnIssue;
    std::unique_ptr<TBitmap> DisplayBitmap;
    TGIFPainter* DisplayPainter = nullptr; // not owned
    TThreadPriority PainterPriority;
    int32_t PlaybackSpeed;
    int32_t WorkerThreads; // as DefaultWorkerThreads, for this image
    int32_t StillFrameIndex = -1;
    TColor ClearColor = clNone;
    // Rendering, palette answers and frame-list changes of one image take turns: a background
    // painter renders its next frame while the main thread may render or ask as well.
    TRenderLock RenderLock;
    TNotifyEvent OnAnimationStart;
    TNotifyEvent OnBeforeFrame;
    TNotifyEvent OnAfterFrame;
    TNotifyEvent OnAnimationLoop;
    TNotifyEvent OnAnimationEnd;

protected:
    // A bitmap gets a copy of the display bitmap.
    void AssignTo(TPersistent* Dest) override;

private:
    friend class TGIFImageList; // a load that runs ahead of its workers takes back what it counted

    void AssignImage(TGIFImage* Source);
    void AssignPicture(TPersistent* Source);

    // Set when destruction starts: the host may already have torn down what its handlers use.
    std::atomic<bool> FDestroying{false};
    int FLossyLevel = 0;
    int64_t FLoadedPixels = 0; // pixels of the frames loaded since the last Reset
    // Expires when the image is destroyed, which callers up the stack can watch for.
    std::shared_ptr<const bool> FLife = std::make_shared<const bool>(true);
    // ColorDepth while a save runs, -1 otherwise: every frame on the global table asks for it,
    // and weighing all frames each time made saving quadratic in the frame count.
    int FSavingDepth = -1;
    bool FPaletteCached = false;   // PaletteHandle was made by GetPalette, not given
    bool FPaletteDithered = false; // ... for a dithered display
    void PaintCachedBitmap(TCanvas* ACanvas, const TRect& Rect, TBitmap* Bitmap);
    TBitmap* NewDisplayBitmap();
    void SizeDisplayBitmap();
};

// Holds Image's RenderLock (nothing for a frame without an image).
inline std::unique_lock<TRenderLock> LockRendering(TGIFImage* Image) {
    return Image != nullptr ? std::unique_lock<TRenderLock>(Image->RenderLock)
                            : std::unique_lock<TRenderLock>();
}

// An issue kept for later: workers report nothing themselves, and neither does a load that scans
// ahead of them; the calling thread hands their issues on in file order.
struct TRecordedIssue {
    TObject* Sender;
    TIssueLevel Level;
    std::string Message;
};

// While it lives, the issues that Image's objects report on this thread go into List instead of
// to the image.
class TIssueRecorder {
public:
    TIssueRecorder(TGIFImage* AImage, std::vector<TRecordedIssue>& AList);
    ~TIssueRecorder();
    TIssueRecorder(const TIssueRecorder&) = delete;
    TIssueRecorder& operator=(const TIssueRecorder&) = delete;

    TGIFImage* const Image;
    std::vector<TRecordedIssue>& List;
    TIssueRecorder* const Outer; // the one this recorder stands in front of
};

// Where the image's objects send their issues: to the image, or to this thread's recorder for it.
void PassIssue(TGIFImage* Image, TObject* Sender, TIssueLevel Level, const std::string& Message);
// Hands Issues[From, To) to Image in order.
void ReplayIssues(TGIFImage* Image, const std::vector<TRecordedIssue>& Issues, size_t From,
                  size_t To);

// Registers the file format "GIF" and the clipboard format "GIF Image" and runs the display
// test; runs once however often it is called. Done automatically at program start.
void GIFImageStartup();
// Frees the extension registries, the kept pixel blocks and the calling thread's kept object
// blocks, and unregisters the image class.
void GIFImageShutdown();
