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

// One composition and the screens it keeps: shown after the frame before, left by it for the
// current frame, and left for the current group's first frame.
struct TMergeView {
    TGIFImage& Image;
    TGIFComposer Composer;
    TScreenArea Shown, Left, LeftForGroup, Now;

    TMergeView(TGIFImage& AImage, TColor Backdrop) : Image(AImage), Composer(AImage, Backdrop) {}
    bool Next() {
        TQuietRendering Quiet(Image);
        if (!Composer.Next()) return false;
        Now.Copy(Composer.Beneath(), Screen());
        return true;
    }
    TRect Screen() const { return {0, 0, Image.GetWidth(), Image.GetHeight()}; }
    bool ShowsAsBefore() { return Shown.Matches(Composer.Picture()); }
    bool LeavesAsBefore() const { return Now.Bytes == Left.Bytes; }
    bool GroupDrawnOntoBefore() const { return LeftForGroup.Bytes == Left.Bytes; }
    // After the current frame; Starts when it begins a group.
    void Remember(bool Starts) {
        if (Starts) std::swap(LeftForGroup, Left);
        std::swap(Left, Now);
        Shown.Copy(Composer.Picture(), Screen());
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
