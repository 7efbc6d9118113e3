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
#include <cstring>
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

constexpr size_t MostDirtyAreas = 16;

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

// A whole screen of 24-bit pixels, kept up to date and compared only where frames change it.
struct TScreenCopy {
    TScreenArea Kept;

    void Start(TBitmap& Bitmap, const TRect& Screen) { Kept.Copy(Bitmap, Screen); }
    void Update(TBitmap& Bitmap, const TAreas& Areas) {
        for (const TRect& Part : Areas) {
            TScreenArea Fresh;
            Fresh.Copy(Bitmap, Part);
            CopyFrom(Fresh, {Part});
        }
    }
    void CopyFrom(const TScreenArea& From, const TAreas& Areas) {
        for (const TRect& Part : Areas) {
            const size_t Row = size_t(Part.Width()) * 3;
            for (int Y = Part.Top; Y < Part.Bottom; ++Y)
                std::memcpy(const_cast<uint8_t*>(Kept.At(Part.Left, Y)), From.At(Part.Left, Y),
                            Row);
        }
    }
    bool Matches(TBitmap& Bitmap, const TAreas& Areas) const {
        for (const TRect& Part : Areas) {
            TScreenArea Fresh;
            Fresh.Copy(Bitmap, Part);
            if (!SameAs(Fresh, {Part})) return false;
        }
        return true;
    }
    bool SameAs(const TScreenArea& Other, const TAreas& Areas) const {
        for (const TRect& Part : Areas) {
            const size_t Row = size_t(Part.Width()) * 3;
            for (int Y = Part.Top; Y < Part.Bottom; ++Y)
                if (std::memcmp(Kept.At(Part.Left, Y), Other.At(Part.Left, Y), Row) != 0)
                    return false;
        }
        return true;
    }
};

// One composition and the screens it keeps: shown after the frame before, left by it for the
// current frame, and left for the current group's first frame. The last one differs from the
// second only within Dirty, the areas changed since the group began.
struct TMergeView {
    TGIFImage& Image;
    TGIFComposer Composer;
    TScreenCopy Shown, Left, LeftForGroup;
    TAreas Changed, Dirty;

    TMergeView(TGIFImage& AImage, TColor Backdrop) : Image(AImage), Composer(AImage, Backdrop) {
        Shown.Start(Composer.Picture(), Screen());
        Left.Start(Composer.Picture(), Screen());
        LeftForGroup.Start(Composer.Picture(), Screen());
    }
    bool Next() {
        TQuietRendering Quiet(Image);
        if (!Composer.Next()) return false;
        Changed = ChangedAreas(Image, Composer.FrameIndex());
        return true;
    }
    TRect Screen() const { return {0, 0, Image.GetWidth(), Image.GetHeight()}; }
    bool ShowsAsBefore() { return Shown.Matches(Composer.Picture(), Changed); }
    bool LeavesAsBefore() { return Left.Matches(Composer.Beneath(), Changed); }
    bool GroupDrawnOntoBefore() const { return LeftForGroup.SameAs(Left.Kept, Dirty); }
    // After the current frame; Starts when it begins a group.
    void Remember(bool Starts) {
        if (Starts) {
            LeftForGroup.CopyFrom(Left.Kept, Dirty);
            Dirty.clear();
        }
        Left.Update(Composer.Beneath(), Changed);
        Dirty.insert(Dirty.end(), Changed.begin(), Changed.end());
        // Many areas count as the one rectangle that holds them, so a long group costs little.
        if (Dirty.size() > MostDirtyAreas) {
            TRect All = Dirty.front();
            for (const TRect& R : Dirty)
                All = {std::min(All.Left, R.Left), std::min(All.Top, R.Top),
                       std::max(All.Right, R.Right), std::max(All.Bottom, R.Bottom)};
            Dirty.assign(1, All);
        }
        Shown.Update(Composer.Picture(), Changed);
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
        for (int k = 0; k < Image.FrameCount() && A.Next() && B.Next(); ++k) {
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
