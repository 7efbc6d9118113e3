// The merge step. The animation is composed onto two backdrops that differ at every pixel, so a
// screen is the same in both only where frames drew it alike. For every frame the composition
// gives the screen shown after it and the one the next frame is drawn onto. Frames that follow
// one another showing the same screen form a group that one of them can show for all their
// times, when the frame that stays is drawn onto what the group's first frame was drawn onto,
// and leaves for the next frame what the group's last frame left.
//
// With the defined disposals 0 to 3 a frame shows what it is drawn onto with its pixels drawn
// over, whatever the disposal before it; only a restore to the previous picture after one of
// the undefined values 4 to 7 draws nothing. Frames of undefined disposal therefore take no
// part, and a frame of disposal 3 stays behind one of those only where it stood.
#include "gif/reduction/GIFOptimizerMerge.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFComposition.h"
#include "gif/painting/TGIFComposer.h"
#include "gif/painting/TGIFPainter.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

bool Defined(TFrameDisposal Disposal) {
    return Disposal <= fdRestorePrevious;
}

int ControlCount(const TGIFSubImage& Frame) {
    int Count = 0;
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        Count += dynamic_cast<const TGIFGraphicControlExtension*>(
                     Frame.ExtensionList->ExtensionAt(i)) != nullptr;
    return Count;
}

bool HoldsLoopExtension(const TGIFSubImage& Frame) {
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        if (dynamic_cast<const TGIFAppExtNSLoop*>(Frame.ExtensionList->ExtensionAt(i)) != nullptr)
            return true;
    return false;
}

// Whether the frame may be in a group: a defined disposal, no wait for the user, and one control
// extension at most (the painter reads the delay from the first, the disposal from the last).
bool MayMerge(const TGIFSubImage& Frame) {
    const TGIFGraphicControlExtension* Control = Frame.ControlExtension;
    return Defined(FrameDisposal(Frame)) && (Control == nullptr || !Control->WaitForInput()) &&
           ControlCount(Frame) <= 1;
}

// Whether the frame may go: the first frame holds the loop and starts a pass (the painter may
// clear its area first), and only the first loop extension is read, on whatever frame it is.
bool MayGo(TGIFImage& Image, int Index) {
    return Index > 0 && !HoldsLoopExtension(*Image.FrameAt(Index));
}

using TAreas = std::vector<TRect>;

// A frame changes what is shown, and what the next frame is drawn onto, only within its own
// area and the one its predecessor's disposal restored; tiling and the undefined disposals may
// reach anywhere.
TAreas ChangedAreas(TGIFImage& Image, int Index) {
    const TRect Screen{0, 0, Image.GetWidth(), Image.GetHeight()};
    const TGIFSubImage& Frame = *Image.FrameAt(Index);
    if (Image.PaintOptions.Contains(poTiled) || !Defined(FrameDisposal(Frame)) ||
        (Index > 0 && !Defined(FrameDisposal(*Image.FrameAt(Index - 1)))))
        return {Screen};
    TAreas Areas;
    for (int k = std::max(Index - 1, 0); k <= Index; ++k) {
        TRect Area{0, 0, 0, 0};
        if (IntersectRect(Area, Image.FrameAt(k)->FrameBounds(), Screen) && !Area.IsEmpty())
            Areas.push_back(Area);
    }
    return Areas;
}

// Parts of a screen kept aside, by the number of the square tile they fill. Screens are kept
// only where frames change them, in tiles so that a part kept once is never taken again.
using TTiles = std::map<int, TScreenArea>;

constexpr int TileSide = 64;

bool SameAs(const TTiles& Kept, TBitmap& Bitmap) {
    return std::all_of(Kept.begin(), Kept.end(),
                       [&](const auto& Tile) { return Tile.second.Matches(Bitmap); });
}

// One composition and, for the current frame, the tiles it may change of the screen shown
// before it and of the one it was drawn onto; and the tiles the current group changed of the
// screen its first frame was drawn onto.
struct TMergeView {
    TGIFImage& Image;
    TGIFComposer Composer;
    TTiles ShownBefore, LeftBefore, LeftForGroup;

    TMergeView(TGIFImage& AImage, TColor Backdrop) : Image(AImage), Composer(AImage, Backdrop) {}
    bool Next(int Index) {
        ShownBefore.clear();
        LeftBefore.clear();
        const TRect Screen{0, 0, Image.GetWidth(), Image.GetHeight()};
        const int Across = (Screen.Right + TileSide - 1) / TileSide;
        for (const TRect& Area : ChangedAreas(Image, Index))
            for (int Y = Area.Top / TileSide; Y * TileSide < Area.Bottom; ++Y)
                for (int X = Area.Left / TileSide; X * TileSide < Area.Right; ++X) {
                    const TRect Square{X * TileSide, Y * TileSide, (X + 1) * TileSide,
                                       (Y + 1) * TileSide};
                    TRect Tile;
                    IntersectRect(Tile, Square, Screen);
                    const int Number = Y * Across + X;
                    if (ShownBefore.count(Number) != 0) continue;
                    ShownBefore[Number].Copy(Composer.Picture(), Tile);
                    LeftBefore[Number].Copy(Composer.Beneath(), Tile);
                }
        return ComposeNext(Image, Composer);
    }
    bool ShowsAsBefore() { return SameAs(ShownBefore, Composer.Picture()); }
    bool LeavesAsBefore() { return SameAs(LeftBefore, Composer.Beneath()); }
    // Whether the current frame was drawn onto what the group's first frame was drawn onto.
    // Outside the tiles kept for the group nothing changed since it began.
    bool GroupDrawnOntoBefore() {
        for (const auto& [Number, Start] : LeftForGroup) {
            const auto Before = LeftBefore.find(Number);
            if (Before != LeftBefore.end() ? Before->second.Bytes != Start.Bytes
                                           : !Start.Matches(Composer.Beneath()))
                return false;
        }
        return true;
    }
    // After the current frame; Starts when it begins a group. A tile the group changed before
    // keeps what the group's first frame found there.
    void Remember(bool Starts) {
        if (Starts) LeftForGroup.clear();
        for (auto& [Number, Area] : LeftBefore)
            LeftForGroup.try_emplace(Number, std::move(Area));
    }
};

struct TGroup {
    int First, Last, Stays;
    bool Open; // whether later frames may join
};

std::vector<TGroup> FindGroups(TGIFImage& Image, const std::function<void()>& FrameDone) {
    TMergeView A(Image, RGB(0, 0, 0)), B(Image, RGB(255, 255, 255));
    std::vector<TGroup> Groups;
    try {
        // The two compositions go side by side where the image has workers.
        TCompositionPair Pair(Image);
        const auto ComposeViews = [&](int k) {
            return Pair.Compose(
                A.Composer.FrameIndex(), [&] { return A.Next(k); }, [&] { return B.Next(k); });
        };
        for (int k = 0; k < Image.FrameCount() && ComposeViews(k); ++k) {
            const TGIFSubImage& Frame = *Image.FrameAt(k);
            const bool Member = MayMerge(Frame);
            bool Joins = false;
            if (k > 0 && Member && Groups.back().Open && A.ShowsAsBefore() && B.ShowsAsBefore()) {
                TGroup& Group = Groups.back();
                if (MayGo(Image, k) && A.LeavesAsBefore() && B.LeavesAsBefore()) {
                    Group.Last = k; // the frame that stays leaves what this one leaves
                    Joins = true;
                } else if (MayGo(Image, Group.Stays) && Group.First > 0 &&
                           A.GroupDrawnOntoBefore() && B.GroupDrawnOntoBefore() &&
                           (FrameDisposal(Frame) != fdRestorePrevious ||
                            Defined(FrameDisposal(*Image.FrameAt(Group.First - 1))))) {
                    // This frame is drawn onto what the group's first one was drawn onto.
                    Group.Last = Group.Stays = k;
                    Joins = true;
                }
            }
            if (!Joins) Groups.push_back({k, k, k, Member});
            A.Remember(!Joins);
            B.Remember(!Joins);
            FrameDone();
        }
    } catch (const GIFException&) {
        // A frame that cannot be drawn stops a painter as well; it and what follows stay.
    }
    return Groups;
}

} // namespace

void MergeFrames(TGIFImage& Image, const std::function<void()>& FrameDone) {
    const int64_t Pixels = int64_t(Image.GetWidth()) * Image.GetHeight();
    // An image of one frame is painted as a still, not composed; see the crop step for the
    // limits of the screen.
    if (Image.FrameCount() < 2 || Pixels <= 0 ||
        Pixels > std::min(MaxImagePixels, OptimizeScreenPixels))
        return;
    // A removed frame's table may be the one that lets such indices be written.
    if (HoldsUndefinedIndices(Image)) return;
    const std::vector<TGroup> Groups = FindGroups(Image, FrameDone);
    int Removed = 0;
    for (const TGroup& Group : Groups)
        Removed += Group.Last - Group.First;
    // One frame left would be painted as a still.
    if (Removed == 0 || Image.FrameCount() - Removed < 2) return;
    for (auto Group = Groups.rbegin(); Group != Groups.rend(); ++Group) {
        if (Group->Last == Group->First) continue;
        int Shown = 0;
        for (int k = Group->First; k <= Group->Last; ++k)
            Shown = std::min(Shown + PainterFrameDelay(*Image.FrameAt(k), false), 65535);
        ObtainControlExtension(*Image.FrameAt(Group->Stays))->SetDelayHundredths(uint16_t(Shown));
        auto Guard = LockRendering(&Image);
        for (int k = Group->Last; k >= Group->First; --k)
            if (k != Group->Stays) Image.Frames->FreeAt(k);
    }
}
