// The image optimizer: OptimizeImage, a run of small passes over the frame list. The frame
// operations the passes use are in TGIFSubImageCrop.cpp, the local-table step in
// GIFOptimizerLocal.cpp, the merge step in GIFOptimizerMerge.cpp, the one-palette step in
// GIFOptimizerPalette.cpp, the lossy steps in GIFOptimizerLossy.cpp.
#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/encoding/TGIFEncoder.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFComposer.h"
#include "gif/painting/TGIFPainter.h"
#include "gif/reduction/GIFOptimizerLocal.h"
#include "gif/reduction/GIFOptimizerLossy.h"
#include "gif/reduction/GIFOptimizerMerge.h"
#include "gif/reduction/GIFOptimizerPalette.h"
#include "gif/reduction/GIFOptimizerShared.h"
#include "platform/Workers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// A loop extension is read where the pass meets it, and the next passes start there.
bool HoldsLoop(const TGIFSubImage& Frame) {
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        if (dynamic_cast<const TGIFAppExtNSLoop*>(Frame.ExtensionList->ExtensionAt(i)) != nullptr)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The optimizer's passes

// One run of the optimizer. Progress: Total stays as first computed even when frames go.
struct TOptimizeRun {
    TGIFImage& Image;
    TOptimizeSteps Steps;
    TReductionMethod Reduction;
    int Total = 0;
    int Counter = 0;

    void Report() {
        const int Percent = std::clamp(MulDiv(Counter, 100, Total), 0, 100);
        Image.Progress(&Image, TProgressStage::psRunning, uint8_t(Percent), false, NoProgressRect,
                       gifmsg::Optimizing);
    }
};

void RemoveFrame(TGIFImage& Image, int Index) {
    auto Guard = LockRendering(&Image);
    Image.Frames->FreeAt(Index);
}

// How long the painter shows a frame of this stored delay.
int ShownDelay(int Delay) {
    return std::max(Delay == 0 ? DefaultFrameDelay : Delay, MinimumFrameDelay);
}

// The frame before a removed one shows the same picture for the removed frame's time as well.
void AddDelay(TGIFSubImage& Frame, int Delay) {
    TGIFGraphicControlExtension* Control = ObtainControlExtension(Frame);
    const int Sum = ShownDelay(Control->DelayHundredths()) + ShownDelay(Delay);
    Control->SetDelayHundredths(uint16_t(std::min(Sum, 65535)));
}

void CompactTables(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    // Shorter tables could leave such indices beyond what the image can write.
    if (HoldsUndefinedIndices(Image)) {
        Run.Counter += Image.FrameCount();
        return;
    }
    if (Image.GlobalTable()->EntryCount > 0) Image.GlobalTable()->ReorderByUse();
    for (int i = 0; i < Image.FrameCount(); ++i) {
        ++Run.Counter;
        TGIFColorMap* Table = Image.FrameAt(i)->ColorTable.get();
        if (Table->EntryCount == 0) continue;
        Table->ReorderByUse();
        Run.Report();
    }
}

void DropUnusedTransparency(TOptimizeRun& Run) {
    for (int i = 0; i < Run.Image.FrameCount(); ++i) {
        ++Run.Counter;
        TGIFSubImage* Frame = Run.Image.FrameAt(i);
        const int T = TransparentIndexOf(*Frame);
        if (T < 0 || UsesIndex(*Frame, T)) continue;
        Frame->ControlExtension->SetHasTransparency(false);
        Run.Report();
    }
}

// Whether Frame, painted opaquely, stays on screen or leaves the background: then nothing of
// what lay beneath it shows afterwards.
bool CoversForGood(const TGIFSubImage& Frame) {
    const TFrameDisposal Disposal = DisposalOf(Frame);
    return !Frame.IsEmpty() && !Frame.UsesTransparency &&
           (Disposal == fdUnspecified || Disposal == fdKeep || Disposal == fdRestoreBackground);
}

void DropCoveredDisposal(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    for (int i = 0; i + 1 < Image.FrameCount(); ++i) {
        ++Run.Counter;
        TGIFSubImage* Frame = Image.FrameAt(i);
        const TGIFSubImage* Next = Image.FrameAt(i + 1);
        TGIFGraphicControlExtension* Control = Frame->ControlExtension;
        if (Control == nullptr) continue;
        const TFrameDisposal Disposal = DisposalOf(*Frame);
        if (Disposal != fdRestoreBackground && Disposal != fdRestorePrevious) continue;
        // After the undefined disposal values 4 to 7 the painter draws nothing for a restore
        // to the previous picture; with disposal 0 the frame would appear.
        if (Disposal == fdRestorePrevious && i > 0 &&
            DisposalOf(*Image.FrameAt(i - 1)) > fdRestorePrevious)
            continue;
        if (Next->UsesTransparency) continue;
        TRect Overlap;
        if (!IntersectRect(Overlap, Frame->FrameBounds(), Next->FrameBounds())) continue;
        // The restore matters unless the next frame paints over all of this one for good.
        if (EqualRect(Overlap, Frame->FrameBounds()) && CoversForGood(*Next))
            Control->SetDisposalMethod(fdUnspecified);
        Run.Report();
    }
}

void HideUnchanged(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    // From the end, so that every frame meets the earlier frame's pixels before they change.
    for (int k = Image.FrameCount() - 1; k >= 1; --k) {
        ++Run.Counter;
        int j = k - 1;
        while (j > 0 && DisposalOf(*Image.FrameAt(j)) == fdRestorePrevious)
            --j;
        Image.FrameAt(k)->HideUnchangedPixels(Image.FrameAt(j));
        Run.Report();
    }
}

bool AllPixelsAre(const TGIFSubImage& Frame, int Index) {
    const uint8_t* P = Frame.PixelData.get();
    return std::all_of(P, P + Frame.PixelDataSize, [Index](uint8_t V) { return V == Index; });
}

// Whether frame Index, which shows nothing, may go with its time added to the frame before:
// the screen then shows what it showed after that frame only when that frame stays as drawn.
// The painter draws nothing for a restore to the previous picture after the undefined disposal
// values 4 to 7, so a frame with one of them stays as well.
bool MayRemove(TGIFImage& Image, int Index, const TUndefinedIndices& Undefined) {
    if (Index == 0) return false; // it holds the loop, and its delay shows the background
    // Indices beyond a frame's table are written only while the image's deepest table allows
    // them; the removed frame's table may be that one.
    if (Undefined.Any()) return false;
    const TFrameDisposal Before = DisposalOf(*Image.FrameAt(Index - 1));
    const TGIFSubImage& Frame = *Image.FrameAt(Index);
    return (Before == fdUnspecified || Before == fdKeep) &&
           DisposalOf(Frame) <= fdRestorePrevious && !HoldsLoop(Frame);
}

// Whether trimming may shrink or remove frame Index without changing the picture.
bool MayTrim(TGIFImage& Image, int Index, const TUndefinedIndices& Undefined) {
    const TGIFSubImage& Frame = *Image.FrameAt(Index);
    // Restoring to the background clears the frame's whole area; a smaller frame, or none,
    // would leave earlier pixels showing.
    if (DisposalOf(Frame) == fdRestoreBackground) return false;
    // A frame that would become empty must go: an empty frame ends the pass.
    return !AllPixelsAre(Frame, TransparentIndexOf(Frame)) || MayRemove(Image, Index, Undefined);
}

void TrimBorders(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    TUndefinedIndices Undefined(Image);
    for (int c = Image.FrameCount() - 1; c >= 0; --c) {
        ++Run.Counter;
        TGIFSubImage* Frame = Image.FrameAt(c);
        if (Frame->IsEmpty() || TransparentIndexOf(*Frame) < 0) continue;
        if (MayTrim(Image, c, Undefined)) {
            const int Delay =
                Frame->ControlExtension != nullptr ? Frame->ControlExtension->DelayHundredths() : 0;
            Frame->TrimTransparentBorder();
            Undefined.Recheck(*Frame);
            if (Frame->IsEmpty() && c > 0) {
                AddDelay(*Image.FrameAt(c - 1), Delay);
                Undefined.Forget(*Frame);
                RemoveFrame(Image, c);
            }
        }
        Run.Report();
    }
}

// Whether the frame holds another control extension besides its own: read again, the file
// would give the frame that one in place of a removed first.
bool HoldsSecondControl(const TGIFSubImage& Frame) {
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i) {
        const TGIFExtension* Extension = Frame.ExtensionList->ExtensionAt(i);
        if (Extension != Frame.ControlExtension &&
            dynamic_cast<const TGIFGraphicControlExtension*>(Extension) != nullptr)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The crop step. What a frame changes on screen is found by composing the animation twice, onto
// two backdrops that differ at every pixel: a pixel shows the same in both only where frames
// drew it and no restore to the background has brought the backdrop back. A frame pixel that
// changes neither composition need not be drawn: it repeats a known colour, or it is
// transparent.

// One composition's pixels of a frame's area on the screen: what the frame was drawn onto, what
// it showed and, for a frame restored to the background, what it left for the next frame.
struct TFrameScreens {
    TScreenArea DrawnOnto, Shown, Left;
};

// A composition that also keeps the screen after the frame before, where the current frame may
// have changed it, so a frame left with nothing to draw is known to change nothing.
class TCropView : public TComposedView {
public:
    TFrameScreens Screens; // of the current frame

    TCropView(TGIFImage& AImage, TColor Backdrop) : TComposedView(AImage, Backdrop) { Remember(); }
    bool Next() {
        if (!TComposedView::Next()) return false;
        // The view's own copy is taken afresh for the next frame.
        Screens.DrawnOnto.Rect = Beneath.Rect;
        std::swap(Screens.DrawnOnto.Bytes, Beneath.Bytes);
        Screens.Shown.Copy(Composer.Picture(), Beneath.Rect);
        if (DisposalOf(*Image.FrameAt(Composer.FrameIndex())) == fdRestoreBackground)
            Screens.Left.Copy(Composer.Beneath(), Beneath.Rect);
        else
            Screens.Left = {};
        return true;
    }
    // Whether the screen after the current frame equals the one after the frame before.
    bool ShowsAsBefore() {
        return std::all_of(Before.begin(), Before.end(), [this](const TScreenArea& Area) {
            return Area.Matches(Composer.Picture());
        });
    }
    // Keeps the screen after the current frame where the next frame may change it: the areas of
    // both, unless the picture may change elsewhere too.
    void Remember() {
        TBitmap& Picture = Composer.Picture();
        if (MayChangeBeyondAreas()) {
            Before.resize(1);
            Before[0].Copy(Picture, {0, 0, Picture.Width(), Picture.Height()});
            return;
        }
        Before.resize(2);
        Before[0].Copy(Picture, Beneath.Rect);
        Before[1].Copy(Picture, AreaOf(Composer.FrameIndex() + 1));
    }
    const uint8_t* ShownAt(int X, int Y) { return Composer.Picture().ScanLine(Y) + size_t(X) * 3; }

private:
    // The current frame and the next change the picture only in their areas, unless frames
    // are tiled, or one of them or the frame before (whose disposal decides a restore to the
    // previous picture) has an undefined disposal: after one, the screen a painter shows is
    // not the one it composes on.
    bool MayChangeBeyondAreas() const {
        if (Tiled) return true;
        const int Current = Composer.FrameIndex();
        for (int Index = Current - 1; Index <= Current + 1; ++Index)
            if (Index >= 0 && Index < Image.FrameCount() &&
                FrameDisposal(*Image.FrameAt(Index)) > fdRestorePrevious)
                return true;
        return false;
    }

    const bool Tiled = DefaultPaintOptions.Contains(poTiled);
    std::vector<TScreenArea> Before;
};

// Which pixels a restore to the background must still reach: none (the frame is not restored),
// all it changes, or only those that the next frame shows as the backdrop. Elsewhere the next
// frame, drawn opaquely where the restore left the backdrop, paints over what stays.
enum class TRestoreReach : uint8_t { None, All, WhereNextShowsBackdrop };

// What a frame pixel may hold without changing the screen: the index it has (it is drawn), or,
// for a pixel that need not be drawn, the transparent index or Opaque, an index of the colour
// it repeats (-1 when there is none).
struct TPixelChoices {
    std::vector<uint8_t> Free;   // need not be drawn
    std::vector<int16_t> Opaque; // for free pixels
    // Room for the trials of ChooseFreePixels, kept from frame to frame: fresh large blocks
    // cost their pages' first touch every time.
    std::vector<uint8_t> Clear, Colored, Trials[2];

    void Crop(int Width, const TRect& Keep) {
        std::vector<uint8_t> F;
        std::vector<int16_t> O;
        for (int Y = Keep.Top; Y < Keep.Bottom; ++Y)
            for (int X = Keep.Left; X < Keep.Right; ++X) {
                F.push_back(Free[size_t(Y) * size_t(Width) + size_t(X)]);
                O.push_back(Opaque[size_t(Y) * size_t(Width) + size_t(X)]);
            }
        Free = std::move(F);
        Opaque = std::move(O);
    }
};

// The first index of each colour of a table but Skip, by its blue, green and red bytes.
class TColorIndex {
public:
    TColorIndex(const TGIFColorMap& Table, int Skip) {
        const uint8_t* RGB = Table.Triples();
        for (int i = 0; i < Table.EntryCount; ++i, RGB += 3)
            if (i != Skip) Indices.emplace(Key(RGB[2], RGB[1], RGB[0]), i);
    }
    int Find(const uint8_t* BGR) const {
        const auto Found = Indices.find(Key(BGR[0], BGR[1], BGR[2]));
        return Found != Indices.end() ? Found->second : -1;
    }

private:
    static uint32_t Key(uint8_t B, uint8_t G, uint8_t R) {
        return uint32_t(B) | uint32_t(G) << 8 | uint32_t(R) << 16;
    }
    std::unordered_map<uint32_t, int> Indices;
};

// The frame's pixels that must be drawn, or restored, as a rectangle in frame coordinates (empty
// when there are none), and what every pixel may hold. A and B hold the frame's screens; with
// WhereNextShowsBackdrop the views have composed the next frame.
TRect FindChangedPixels(TGIFSubImage& Frame, const TRect& Screen, const TFrameScreens& A,
                        const TFrameScreens& B, TRestoreReach Reach, TCropView& NextA,
                        TCropView& NextB, TPixelChoices& Choices, bool& NeedsRestore,
                        TCompositionPair& Pair) {
    // Pixels beyond the table cannot be written, even of the transparent index.
    int T = TransparentIndexOf(Frame);
    if (T >= Frame.EffectiveColorTable()->EntryCount) T = -1;
    const TColorIndex Colors(*Frame.EffectiveColorTable(), T);
    const size_t Pixels = size_t(Frame.Width()) * size_t(Frame.Height());
    GuardAllocation([&] {
        Choices.Free.assign(Pixels, 0);
        Choices.Opaque.assign(Pixels, -1);
    });
    const auto Differ = [](const uint8_t* L, const uint8_t* R) {
        return L[0] != R[0] || L[1] != R[1] || L[2] != R[2];
    };
    // The word of a pixel's three bytes and the next byte, with that one masked off.
    static constexpr uint8_t PixelBytes[4] = {0xFF, 0xFF, 0xFF, 0};
    const uint32_t PixelMask = [] {
        uint32_t Mask;
        std::memcpy(&Mask, PixelBytes, 4);
        return Mask;
    }();
    const auto Differ4 = [PixelMask](const uint8_t* L, const uint8_t* R) {
        uint32_t A, B;
        std::memcpy(&A, L, 4);
        std::memcpy(&B, R, 4);
        return ((A ^ B) & PixelMask) != 0;
    };
    // Pixels beyond the screen are never drawn.
    const int OnScreen = std::clamp(Screen.Right - Frame.Left(), 0, Frame.Width());
    struct TFound {
        TRect Changed;
        bool NeedsRestore;
    };
    const auto FindInRows = [&](int FromRow, int ToRow, TFound& Found) {
        TRect Changed{Frame.Width(), Frame.Height(), 0, 0};
        bool Restores = false;
        uint32_t LastKey = UINT32_MAX;
        int LastIndex = -1;
        for (int Y = FromRow; Y < ToRow; ++Y) {
            const uint8_t* Row = Frame.PixelData.get() + size_t(Y) * size_t(Frame.Width());
            const size_t RowStart = size_t(Y) * size_t(Frame.Width());
            const int SY = Frame.Top() + Y;
            const int Columns = SY < Screen.Bottom ? OnScreen : 0;
            const uint8_t *AShown = nullptr, *AOnto = nullptr, *BShown = nullptr, *BOnto = nullptr;
            const uint8_t *ALeft = nullptr, *BLeft = nullptr, *NA = nullptr, *NB = nullptr;
            if (Columns > 0) {
                AShown = A.Shown.At(Frame.Left(), SY);
                AOnto = A.DrawnOnto.At(Frame.Left(), SY);
                BShown = B.Shown.At(Frame.Left(), SY);
                BOnto = B.DrawnOnto.At(Frame.Left(), SY);
                if (Reach != TRestoreReach::None) {
                    ALeft = A.Left.At(Frame.Left(), SY);
                    BLeft = B.Left.At(Frame.Left(), SY);
                }
                if (Reach == TRestoreReach::WhereNextShowsBackdrop) {
                    NA = NextA.ShownAt(Frame.Left(), SY);
                    NB = NextB.ShownAt(Frame.Left(), SY);
                }
            }
            for (int X = 0; X < Frame.Width(); ++X) {
                bool Draws = false, Restored = false;
                const size_t At = size_t(X) * 3;
                if (X + 1 < Columns) {
                    // A pixel before the row's last has a byte after it: four bytes compare
                    // at once.
                    Draws = Differ4(AShown + At, AOnto + At) || Differ4(BShown + At, BOnto + At);
                    Restored =
                        ALeft != nullptr &&
                        (Differ4(ALeft + At, AShown + At) || Differ4(BLeft + At, BShown + At)) &&
                        (NA == nullptr || Differ4(NA + At, NB + At));
                } else if (X < Columns) {
                    Draws = Differ(AShown + At, AOnto + At) || Differ(BShown + At, BOnto + At);
                    Restored = ALeft != nullptr &&
                               (Differ(ALeft + At, AShown + At) || Differ(BLeft + At, BShown + At)) &&
                               (NA == nullptr || Differ(NA + At, NB + At));
                }
                Restores |= Restored;
                if (Draws || Restored) {
                    Changed.Left = std::min(Changed.Left, X);
                    Changed.Top = std::min(Changed.Top, Y);
                    Changed.Right = std::max(Changed.Right, X + 1);
                    Changed.Bottom = std::max(Changed.Bottom, Y + 1);
                }
                if (Draws || T < 0) continue;
                Choices.Free[RowStart + size_t(X)] = 1;
                // A drawn pixel shows its own colour; a transparent one may take the colour it
                // repeats where that is known, the same in both compositions.
                if (Row[X] != T) {
                    Choices.Opaque[RowStart + size_t(X)] = Row[X];
                } else if (X < Columns && !Differ(AShown + At, BShown + At)) {
                    const uint32_t Key = uint32_t(AShown[At]) | uint32_t(AShown[At + 1]) << 8 |
                                         uint32_t(AShown[At + 2]) << 16;
                    if (Key != LastKey) {
                        LastKey = Key;
                        LastIndex = Colors.Find(AShown + At);
                    }
                    Choices.Opaque[RowStart + size_t(X)] = int16_t(LastIndex);
                }
            }
        }
        Found = {Changed, Restores};
        return true;
    };
    // Frames large enough for workers are searched in two halves side by side.
    TFound Top{}, Bottom{};
    const int Half =
        int64_t(Pixels) >= WorkerMinimumBytes ? Frame.Height() / 2 : Frame.Height();
    Pair.Both([&] { return FindInRows(0, Half, Top); },
              [&] { return FindInRows(Half, Frame.Height(), Bottom); });
    NeedsRestore = Top.NeedsRestore || Bottom.NeedsRestore;
    TRect Changed = Top.Changed;
    Changed.Left = std::min(Changed.Left, Bottom.Changed.Left);
    Changed.Top = std::min(Changed.Top, Bottom.Changed.Top);
    Changed.Right = std::max(Changed.Right, Bottom.Changed.Right);
    Changed.Bottom = std::max(Changed.Bottom, Bottom.Changed.Bottom);
    return Changed.Left < Changed.Right ? Changed : TRect{0, 0, 0, 0};
}

// The pixels that need not be drawn become transparent, or keep the colour they repeat, as the
// encoder stores the frame smallest: all transparent, none where a colour is known, or
// transparent only in runs of some length, since long transparent runs make long strings and
// short ones break strings of colour. Ties keep the most transparency.
void ChooseFreePixels(TGIFImage& Image, TGIFSubImage& Frame, TPixelChoices& Choices,
                      int GlobalDepth, TCompositionPair& Pair) {
    const int T = TransparentIndexOf(Frame);
    if (T < 0 || T >= Frame.EffectiveColorTable()->EntryCount) return;
    const uint8_t* Pixels = Frame.PixelData.get();
    const size_t Count = Choices.Free.size();
    const bool Local = Frame.ColorTable->EntryCount > 0;
    const int Depth = Local ? Frame.ColorTable->ColorDepth() : GlobalDepth;
    const int Limit = Local ? Frame.ColorTable->EntryCount : 1 << Depth;
    // The runs of free pixels of which at least one may keep a colour.
    struct TRun {
        size_t Start, End;
    };
    std::vector<TRun> Runs;
    for (size_t Start = 0; Start < Count;) {
        if (!Choices.Free[Start]) {
            ++Start;
            continue;
        }
        size_t End = Start;
        bool Colored = false;
        for (; End < Count && Choices.Free[End]; ++End)
            Colored |= Choices.Opaque[End] >= 0;
        if (Colored) Runs.push_back({Start, End});
        Start = End;
    }
    if (Runs.empty()) return;
    // Each trial gives the runs shorter than its length their colours, the others transparency.
    constexpr size_t Lengths[] = {1, 3, 8, 24, SIZE_MAX};
    // Made once: the pixels with every run transparent, and with every run coloured.
    std::vector<uint8_t>& Clear = Choices.Clear;
    std::vector<uint8_t>& Colored = Choices.Colored;
    Clear.assign(Pixels, Pixels + Count);
    for (const TRun& Run : Runs)
        std::fill(Clear.begin() + ptrdiff_t(Run.Start), Clear.begin() + ptrdiff_t(Run.End),
                  uint8_t(T));
    Colored = Clear;
    for (const TRun& Run : Runs)
        for (size_t i = Run.Start; i < Run.End; ++i)
            if (Choices.Opaque[i] >= 0) Colored[i] = uint8_t(Choices.Opaque[i]);
    const auto MakeTrial = [&](size_t Shorter, std::vector<uint8_t>& Trial) {
        Trial = Clear;
        for (const TRun& Run : Runs)
            if (Run.End - Run.Start < Shorter)
                std::memcpy(Trial.data() + Run.Start, Colored.data() + Run.Start,
                            Run.End - Run.Start);
    };
    // A trial that colours no run more than the one before is that one again, and measures
    // the same: only the others are encoded.
    std::vector<size_t> Distinct{0};
    for (size_t k = 1; k < std::size(Lengths); ++k)
        if (std::any_of(Runs.begin(), Runs.end(), [&](const TRun& Run) {
                const size_t Length = Run.End - Run.Start;
                return Length >= Lengths[k - 1] && Length < Lengths[k];
            }))
            Distinct.push_back(k);
    // Measured side by side where the frame is large enough for workers.
    const bool Split = int64_t(Count) >= WorkerMinimumBytes && Distinct.size() > 1;
    int64_t Sizes[std::size(Lengths)];
    const auto Measure = [&](size_t From, size_t Step) {
        std::vector<uint8_t>& Trial = Choices.Trials[From % 2];
        for (size_t d = From; d < Distinct.size(); d += Step) {
            MakeTrial(Lengths[Distinct[d]], Trial);
            Sizes[Distinct[d]] = EncodedSize(Image, Frame, Trial.data(), Depth, Limit);
        }
        return true;
    };
    if (Split)
        Pair.Both([&] { return Measure(0, 2); }, [&] { return Measure(1, 2); });
    else
        Measure(0, 1);
    for (size_t k = 1; k < std::size(Lengths); ++k)
        if (std::find(Distinct.begin(), Distinct.end(), k) == Distinct.end())
            Sizes[k] = Sizes[k - 1];
    size_t BestLength = 1;
    int64_t BestSize = -1;
    for (size_t k = 0; k < std::size(Lengths); ++k)
        if (BestSize < 0 || Sizes[k] < BestSize) {
            BestSize = Sizes[k];
            BestLength = Lengths[k];
        }
    std::vector<uint8_t>& Trial = Choices.Trials[0];
    MakeTrial(BestLength, Trial);
    if (std::equal(Trial.begin(), Trial.end(), Pixels)) return;
    std::copy(Trial.begin(), Trial.end(), Frame.PixelData.get());
    Frame.DiscardRenderedBitmap();
    Frame.DiscardMask();
}

// The next frame is drawn onto what a frame restored to the background showed wherever its
// restore, now within Restored on the screen, no longer reaches.
void KeepUnrestored(TFrameScreens& Next, const TFrameScreens& Frame, const TRect& Restored) {
    const TRect& Area = Next.DrawnOnto.Rect;
    TRect Overlap;
    if (!IntersectRect(Overlap, Frame.Shown.Rect, Area)) return;
    for (int Y = Overlap.Top; Y < Overlap.Bottom; ++Y)
        for (int X = Overlap.Left; X < Overlap.Right; ++X)
            if (!(X >= Restored.Left && X < Restored.Right && Y >= Restored.Top &&
                  Y < Restored.Bottom))
                std::memcpy(const_cast<uint8_t*>(Next.DrawnOnto.At(X, Y)), Frame.Shown.At(X, Y), 3);
}

// A frame that must stay although it draws nothing keeps one pixel on the screen: an empty
// frame would end the pass. Answers an empty rectangle when no pixel reaches the screen.
TRect OnePixelOnScreen(const TGIFSubImage& Frame, const TRect& Screen) {
    if (Frame.Left() >= Screen.Right || Frame.Top() >= Screen.Bottom) return {0, 0, 0, 0};
    return {0, 0, 1, 1};
}

// Whether frame Index, which draws nothing, may go with its time added to the frame before: the
// screen must show the same as after that frame (ShowsAsBefore), and the frame after must be
// composed the same way when it follows that frame instead (the painter draws nothing for a
// restore to the previous picture after the undefined disposal values 4 to 7).
bool MayDrop(TGIFImage& Image, int Index, bool ShowsAsBefore, const TUndefinedIndices& Undefined) {
    if (Index == 0 || Undefined.Any()) return false; // see MayRemove
    const TFrameDisposal Before = DisposalOf(*Image.FrameAt(Index - 1));
    return Before <= fdRestorePrevious && !HoldsLoop(*Image.FrameAt(Index)) && ShowsAsBefore;
}

// Crops every frame the compositions reach; answers the frames that may go, in order. The views
// compose a frame ahead, so that a frame restored to the background learns what the next one
// shows.
std::vector<int> CropFrames(TOptimizeRun& Run, const TRect& Screen) {
    TGIFImage& Image = Run.Image;
    TCropView A(Image, RGB(0, 0, 0)), B(Image, RGB(255, 255, 255));
    TUndefinedIndices Undefined(Image);
    std::vector<int> Dropped;
    TPixelChoices Choices;
    TFrameScreens HeldA, HeldB; // the screens of the frame being cropped
    // The crop changes no table, so frames on the global one keep this code size.
    const int GlobalDepth = Image.ColorDepth();
    try {
        // The two compositions go side by side where the image has workers.
        TCompositionPair Pair(Image);
        const auto ComposeViews = [&](bool Remember) {
            const auto Step = [Remember](TCropView& View) {
                return [&View, Remember] {
                    if (Remember) View.Remember();
                    return View.Next();
                };
            };
            return Pair.Compose(A.Composer.FrameIndex(), Step(A), Step(B));
        };
        bool Composed = Image.FrameCount() > 0 && ComposeViews(false);
        for (int k = 0; k < Image.FrameCount() && Composed; ++k) {
            ++Run.Counter;
            TGIFSubImage& Frame = *Image.FrameAt(k);
            const bool ShowsAsBefore = A.ShowsAsBefore() && B.ShowsAsBefore();
            // Swapped, not moved: the views then take their next screens into the buffers of
            // the frame before.
            std::swap(HeldA, A.Screens);
            std::swap(HeldB, B.Screens);
            Composed = k + 1 < Image.FrameCount() && ComposeViews(true);
            // The painter draws nothing for the undefined disposal values.
            const TFrameDisposal Disposal = DisposalOf(Frame);
            if (Disposal <= fdRestorePrevious) {
                TRestoreReach Reach = TRestoreReach::None;
                if (Disposal == fdRestoreBackground)
                    Reach = Composed && DisposalOf(*Image.FrameAt(k + 1)) <= fdRestoreBackground
                                ? TRestoreReach::WhereNextShowsBackdrop
                                : TRestoreReach::All;
                bool NeedsRestore = false;
                TRect Keep = FindChangedPixels(Frame, Screen, HeldA, HeldB, Reach, A, B, Choices,
                                               NeedsRestore, Pair);
                // A restore the next frame does not need is none: the frame stays, and the next
                // is drawn onto it.
                if (Reach == TRestoreReach::WhereNextShowsBackdrop && !NeedsRestore &&
                    !HoldsSecondControl(Frame))
                    Frame.ControlExtension->SetDisposalMethod(fdKeep);
                if (Keep.IsEmpty() && MayDrop(Image, k, ShowsAsBefore, Undefined))
                    Dropped.push_back(k);
                else if (Keep.IsEmpty())
                    Keep = OnePixelOnScreen(Frame, Screen);
                if (!Keep.IsEmpty()) {
                    if (!EqualRect(Keep, {0, 0, Frame.Width(), Frame.Height()})) {
                        Choices.Crop(Frame.Width(), Keep);
                        Frame.CropPixels(Keep);
                    }
                    ChooseFreePixels(Image, Frame, Choices, GlobalDepth, Pair);
                    Undefined.Recheck(Frame);
                }
                if (Reach == TRestoreReach::WhereNextShowsBackdrop) {
                    TRect Restored{0, 0, 0, 0};
                    if (!Keep.IsEmpty() && DisposalOf(Frame) == fdRestoreBackground)
                        Restored = Frame.FrameBounds();
                    KeepUnrestored(A.Screens, HeldA, Restored);
                    KeepUnrestored(B.Screens, HeldB, Restored);
                }
            }
            Run.Report();
        }
    } catch (const GIFException&) {
        // A frame that cannot be drawn (no colour table) stops a painter as well; it and what
        // follows stay as they are, and what was found before it holds.
    }
    return Dropped;
}

void CropUnchanged(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    const TRect Screen{0, 0, Image.GetWidth(), Image.GetHeight()};
    // Nothing shows on a screen without pixels. The compositions hold about ten screen-sized
    // pictures of up to 4 bytes a pixel; a larger screen than OptimizeScreenPixels, or than the
    // frames of one image may hold, is left as it is.
    const int64_t Pixels = int64_t(Screen.Right) * Screen.Bottom;
    // An image of one frame is not composed but painted as a still (Draw), which may read
    // the frame otherwise than the composer does.
    if (Image.FrameCount() > 1 && Pixels > 0 &&
        Pixels <= std::min(MaxImagePixels, OptimizeScreenPixels)) {
        const std::vector<int> Dropped = CropFrames(Run, Screen);
        for (auto k = Dropped.rbegin(); k != Dropped.rend(); ++k) {
            const TGIFSubImage* Frame = Image.FrameAt(*k);
            const int Delay =
                Frame->ControlExtension != nullptr ? Frame->ControlExtension->DelayHundredths() : 0;
            AddDelay(*Image.FrameAt(*k - 1), Delay);
            RemoveFrame(Image, *k);
        }
    }
}

void LocalTransparency(TOptimizeRun& Run) {
    GiveLocalTables(Run.Image, [&Run] {
        ++Run.Counter;
        Run.Report();
    });
}

void OnePalette(TOptimizeRun& Run) {
    UseOnePalette(Run.Image);
    Run.Report();
}

// The lookahead costs some ten times a plain encoding, more where strings are long; it weighs
// shorter strings only up to a length, so a frame whose plain codes stand for far more pixels
// on average gains little from it. On a large frame it is first tried on the rows of a sample,
// and on the whole only where it gains there.
bool LookaheadMayPay(TGIFImage& Image, const TGIFSubImage& Frame, const uint8_t* P, int Depth,
                     int Limit, int64_t PlainBytes) {
    constexpr int64_t SamplePixels = 16384;
    constexpr int64_t LongStrings = 128; // pixels per code on average
    const int64_t Pixels = int64_t(Frame.Width()) * Frame.Height();
    if (Pixels > LongStrings * PlainBytes * 8 / 12) return false;
    if (Pixels <= 4 * SamplePixels) return true;
    const int Rows = int(std::max<int64_t>(1, SamplePixels / Frame.Width()));
    return EncodedSize(Image, Frame, Rows, P, Depth, Limit, true) <
           EncodedSize(Image, Frame, Rows, P, Depth, Limit, false);
}

// Each frame is written the way that stores it smallest: at its table's code size or the
// narrowest its pixels allow (a frame on a large table may show only its first colours), with
// the LZW codes as they come or chosen looking ahead.
void ChooseCodes(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    const int GlobalDepth = Image.ColorDepth();
    // Frames are measured each by itself, on workers for a large image.
    RunWorkers(
        Image.FrameCount(), FrameWorkers(Image),
        [&](int i) {
            TGIFSubImage& Frame = *Image.FrameAt(i);
            if (Frame.IsEmpty() || Frame.PixelData == nullptr) return;
            const bool Local = Frame.ColorTable->EntryCount > 0;
            const int Depth = Local ? Frame.ColorTable->ColorDepth() : GlobalDepth;
            const uint8_t* P = Frame.PixelData.get();
            const int Narrow = NarrowestDepth(Frame, P, Depth);
            const int Limit = Local ? Frame.ColorTable->EntryCount : 1 << Depth;
            // The code size first, then, at the better one, the lookahead.
            int64_t Best = EncodedSize(Image, Frame, P, Depth, Limit);
            Frame.NarrowCodes = Frame.LookaheadCodes = false;
            Frame.KeptCodes.reset();
            if (std::max(Narrow, 2) < std::max(Depth, 2)) {
                const int64_t Size = EncodedSize(Image, Frame, P, Narrow, Limit);
                Frame.NarrowCodes = Size < Best;
                Best = std::min(Best, Size);
            }
            if (Image.EncodingMethod != emLZW) return;
            const int Codes = Frame.NarrowCodes ? Narrow : Depth;
            if (!LookaheadMayPay(Image, Frame, P, Codes, Limit, Best)) return;
            TMemoryStream Stream;
            CreateEncoder(emLZW, true)
                ->EncodeFrame(Stream, uint8_t(Codes), Frame.Width(), Frame.Height(),
                              Frame.IsInterlaced(), P, Limit);
            Frame.LookaheadCodes = Stream.Size() < Best;
            if (!Frame.LookaheadCodes) return;
            // Kept for the write, which would otherwise encode the frame so again.
            auto Kept = std::make_unique<TGIFSubImage::TKeptCodes>();
            const uint8_t* Bytes = static_cast<const uint8_t*>(Stream.Memory());
            Kept->Bytes.assign(Bytes, Bytes + Stream.Size());
            Kept->Pixels.assign(P, P + Frame.PixelDataSize);
            Kept->Width = Frame.Width();
            Kept->Height = Frame.Height();
            Kept->Interlaced = Frame.IsInterlaced();
            Kept->Depth = Codes;
            Kept->ColorLimit = Limit;
            Frame.KeptCodes = std::move(Kept);
        },
        [&](int) {
            ++Run.Counter;
            Run.Report();
            return true;
        });
}

void MergeEqualScreens(TOptimizeRun& Run) {
    MergeFrames(Run.Image, [&Run] {
        ++Run.Counter;
        Run.Report();
    });
}

void LossyUnchanged(TOptimizeRun& Run) {
    const int Bound =
        LossyUnchangedBound(Run.Image.LossyLevel(), Run.Steps.Contains(osLossyStrings));
    HideNearlyUnchanged(Run.Image, Bound, [&Run] {
        ++Run.Counter;
        Run.Report();
    });
}

void LossyStrings(TOptimizeRun& Run) {
    const int Level = Run.Image.LossyLevel();
    const int Bound = LossyBound(Level) -
                      (Run.Steps.Contains(osLossyUnchanged) ? LossyUnchangedBound(Level, true) : 0);
    LengthenStrings(Run.Image, Bound, [&Run] {
        ++Run.Counter;
        Run.Report();
    });
}

// The loop extension a painter reads: the first one of the frame list.
const TGIFExtension* FirstLoop(const TGIFImage& Image) {
    for (int c = 0; c < Image.FrameCount(); ++c) {
        const TGIFExtensionList* List = Image.FrameAt(c)->ExtensionList.get();
        for (int e = 0; e < List->ItemCount(); ++e)
            if (dynamic_cast<const TGIFAppExtNSLoop*>(List->ExtensionAt(e)) != nullptr)
                return List->ExtensionAt(e);
    }
    return nullptr;
}

bool CarriesNoPicture(const TGIFExtension* Extension, const TGIFExtension* Loop, int FrameCount) {
    if (dynamic_cast<const TGIFCommentExtension*>(Extension) != nullptr ||
        dynamic_cast<const TGIFTextExtension*>(Extension) != nullptr ||
        dynamic_cast<const TGIFUnknownAppExtension*>(Extension) != nullptr)
        return true;
    // Only the first loop extension of an animation is read, wherever it is: the passes after
    // the first start at its frame.
    return dynamic_cast<const TGIFAppExtNSLoop*>(Extension) != nullptr &&
           (Extension != Loop || FrameCount == 1);
}

bool NeedlessControl(const TGIFGraphicControlExtension& Control, int FrameCount) {
    const bool Single = FrameCount == 1;
    const TFrameDisposal Disposal = Control.DisposalMethod();
    return (Control.DelayHundredths() == 0 || Single) && !Control.HasTransparency() &&
           !Control.WaitForInput() && (Disposal == fdUnspecified || Disposal == fdKeep || Single);
}

// Whether the empty frame Index may go without changing what shows. A painter ends its pass
// at an empty frame, so only the last one may go; an image without frames cannot be written;
// and an image left with one frame is painted as a still, which draws the frame even where the
// painter draws nothing for it (the undefined disposal values 4 to 7).
bool MayRemoveEmpty(const TGIFImage& Image, int Index) {
    const int Count = Image.FrameCount();
    if (Index != Count - 1 || Count == 1) return false;
    return Count > 2 || DisposalOf(*Image.FrameAt(0)) <= fdRestorePrevious;
}

void CleanupExtensions(TOptimizeRun& Run) {
    TGIFImage& Image = Run.Image;
    const TGIFExtension* Loop = FirstLoop(Image);
    for (int c = Image.FrameCount() - 1; c >= 0; --c) {
        TGIFSubImage* Frame = Image.FrameAt(c);
        // An empty frame is written as its extensions alone: one that must stay keeps them.
        if (Frame->IsEmpty() && !MayRemoveEmpty(Image, c)) continue;
        TGIFExtensionList* List = Frame->ExtensionList.get();
        for (int e = List->ItemCount() - 1; e >= 0; --e)
            if (CarriesNoPicture(List->ExtensionAt(e), Loop, Image.FrameCount())) List->FreeAt(e);
        if (Frame->ControlExtension != nullptr &&
            NeedlessControl(*Frame->ControlExtension, Image.FrameCount()) &&
            !HoldsSecondControl(*Frame))
            delete Frame->ControlExtension; // leaves the frame and its list
        if (Frame->IsEmpty() && List->ItemCount() == 0) RemoveFrame(Image, c);
    }
    Run.Report();
}

// Counts the store's eighth share, then checks the palette reduction, which is only asked for:
// a method that needs a palette the caller cannot pass is refused, unless the cleanup runs
// (the picture is not reduced either way).
void CheckReduction(TOptimizeRun& Run) {
    Run.Counter += Run.Image.FrameCount();
    if (!Run.Steps.Contains(osCleanup) && Run.Reduction == rdCustomPalette)
        RaiseGIFError(gifmsg::InvalidReductionMethod);
}

// How a pass counts towards the progress. The passes of a store count as a store always has:
// they are in the total whether selected or not, count each frame they visit as they go, and
// a skipped one counts its share all the same, but the compaction's. A later pass is in the
// total only when selected, and its share is reached when it ends however it counted.
enum class TCounting : uint8_t { Store, StoreSkippedUncounted, Added };

// The passes in the order they run: the step that selects a pass, and its share of the
// progress in counts per frame of the image as the pass begins.
struct TOptimizePass {
    TOptimizeStep Step;
    void (*Run)(TOptimizeRun&);
    int Share;
    TCounting Counting;
};

constexpr TOptimizePass Passes[] = {
    // First, so that the other passes have fewer frames to work on.
    {osMergeFrames, MergeEqualScreens, 1, TCounting::Added},
    {osCompactTables, CompactTables, 1, TCounting::StoreSkippedUncounted},
    {osCleanup, DropUnusedTransparency, 1, TCounting::Store},
    {osCleanup, DropCoveredDisposal, 1, TCounting::Store},
    // Before the steps that hide and crop what it leaves as it was.
    {osLossyUnchanged, LossyUnchanged, 1, TCounting::Added},
    {osHideUnchanged, HideUnchanged, 1, TCounting::Store},
    {osCropUnchanged, CropUnchanged, 1, TCounting::Added},
    {osLocalTransparency, LocalTransparency, 1, TCounting::Added},
    {osTrimBorders, TrimBorders, 1, TCounting::Store},
    // Last of the lossless steps that change pixels, so that it measures the frames as they are
    // written.
    {osOnePalette, OnePalette, 1, TCounting::Added},
    // After every step that changes frames' areas, tables or indices: it follows the strings
    // the encoder will build from the frames as they are written.
    {osLossyStrings, LossyStrings, 1, TCounting::Added},
    // Last: it measures the frames as they are written.
    {osOnePalette, ChooseCodes, 1, TCounting::Added},
    {osPaletteReduction, CheckReduction, 1, TCounting::Store},
    {osCleanup, CleanupExtensions, 0, TCounting::Store},
};

} // namespace

void TGIFImage::OptimizeImage(TOptimizeSteps Steps, TReductionMethod Reduction, TDitherKind,
                              int32_t) {
    if (GetEmpty()) return;
    StopAllPainters();
    // No painter may register while frames change.
    PainterList.LockList();
    struct TUnlock {
        TThreadList<TGIFPainter>& List;
        ~TUnlock() { List.UnlockList(); }
    } Unlock{PainterList};

    Progress(this, TProgressStage::psStarting, 0, false, NoProgressRect, gifmsg::Optimizing);
    TOptimizeRun Run{*this, Steps, Reduction};
    for (const TOptimizePass& Pass : Passes)
        if (Steps.Contains(Pass.Step) || Pass.Counting != TCounting::Added)
            Run.Total += Pass.Share * FrameCount();
    try {
        for (const TOptimizePass& Pass : Passes) {
            const int Base = Run.Counter, Frames = FrameCount();
            if (Steps.Contains(Pass.Step)) {
                Pass.Run(Run);
                if (Pass.Counting == TCounting::Added) Run.Counter = Base + Pass.Share * Frames;
            } else if (Pass.Counting == TCounting::Store) {
                Run.Counter += Pass.Share * Frames;
            }
        }
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, false, NoProgressRect, gifmsg::Optimizing);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, false, NoProgressRect, gifmsg::Optimizing);
}
