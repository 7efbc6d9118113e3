// The one-palette step. Frames on local tables of a few colours each, or on a global table
// wider than the colours they show, write the same colours again and again, or wider codes than
// they need. One table of the colours shown may be smaller; the step tries a few orders of its
// colours (frames written with narrow codes want their few colours first), compares what the
// tables and the image data take before and after, and changes nothing unless the result is
// smaller.
#include "gif/reduction/GIFOptimizerPalette.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFComposition.h"
#include "platform/Workers.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

uint32_t Key(const uint8_t* Triple) {
    return uint32_t(Triple[0]) << 16 | uint32_t(Triple[1]) << 8 | Triple[2];
}

TColor ColorOf(uint32_t Key) {
    return RGB(uint8_t(Key >> 16), uint8_t(Key >> 8), uint8_t(Key));
}

// What a frame shows: for each index of its table, whether a pixel has it (the transparent
// index aside).
struct TFrameColors {
    std::array<bool, 256> Used{};
    int Transparent = -1;
    bool ShowsTransparent = false; // a pixel has the transparent index
};

// What a frame's image data takes at each code size, with its pixels on any table where each
// of its indices keeps an index of its own: LZW makes the same strings of any such renaming of
// the indices, so only the code size tells. Filled as the trials ask for it, each frame by the
// one worker that measures it.
class TRenamedSizes {
public:
    explicit TRenamedSizes(int Frames) : Sizes(size_t(Frames)) {
        for (auto& Frame : Sizes)
            Frame.fill(-1);
    }
    int64_t At(TGIFImage& Image, int f, const TFrameColors& Colors, int Depth) {
        int64_t& Size = Sizes[size_t(f)][size_t(Depth)];
        if (Size < 0) {
            // The pixels renamed to the first indices, so that they fit any code size that
            // holds as many colours.
            std::array<uint8_t, 256> Rank{};
            int Next = 0;
            for (int Index = 0; Index < 256; ++Index)
                if (Colors.Used[size_t(Index)] ||
                    (Index == Colors.Transparent && Colors.ShowsTransparent))
                    Rank[size_t(Index)] = uint8_t(Next++);
            const TGIFSubImage& Frame = *Image.FrameAt(f);
            const uint8_t* P = Frame.PixelData.get();
            std::vector<uint8_t> Out;
            GuardAllocation([&] { Out.resize(size_t(Frame.PixelDataSize)); });
            for (int i = 0; i < Frame.PixelDataSize; ++i)
                Out[size_t(i)] = Rank[P[i]];
            Size = EncodedSize(Image, Frame, Out.data(), Depth, 256);
        }
        return Size;
    }

    // SmallestEncodedSize of frame f's pixels through Map at Depth, or -1 where Map gives two
    // of its indices one.
    int64_t Smallest(TGIFImage& Image, int f, const TFrameColors& Colors,
                     const std::array<uint8_t, 256>& Map, int Depth) {
        std::array<bool, 256> Taken{};
        int Largest = 0;
        for (int Index = 0; Index < 256; ++Index)
            if (Colors.Used[size_t(Index)] ||
                (Index == Colors.Transparent && Colors.ShowsTransparent)) {
                const int To = Map[size_t(Index)];
                if (Taken[size_t(To)]) return -1;
                Taken[size_t(To)] = true;
                Largest = std::max(Largest, To);
            }
        const int Narrow = std::min(Depth, BitsForColors(Largest + 1));
        const int64_t Size = At(Image, f, Colors, Depth);
        if (std::max(Narrow, 2) >= std::max(Depth, 2)) return Size;
        return std::min(Size, At(Image, f, Colors, Narrow));
    }

private:
    std::vector<std::array<int64_t, 9>> Sizes;
};

// The sum of Size over the frames that hold pixels, measured on workers for a large image and
// added up in frame order.
int64_t SumOverFrames(TGIFImage& Image, const std::function<int64_t(int)>& Size) {
    std::vector<int64_t> Sizes(size_t(Image.FrameCount()), 0);
    int64_t Sum = 0;
    RunWorkers(
        Image.FrameCount(), FrameWorkers(Image),
        [&](int f) {
            const TGIFSubImage& Frame = *Image.FrameAt(f);
            if (!Frame.IsEmpty() && Frame.PixelData != nullptr) Sizes[size_t(f)] = Size(f);
        },
        [&](int f) {
            Sum += Sizes[size_t(f)];
            return true;
        });
    return Sum;
}

// One global table of the colours in Order: every frame's pixels on it, and what the table and
// the image data would take (-1 when it cannot hold them all).
struct TPaletteTrial {
    std::vector<uint32_t> Order;
    bool Spare = false; // an entry of a colour no frame shows, for a frame's transparency
    std::vector<int> NewTransparent;
    int64_t Size = -1;
};

// Frame f's indices on the table of the colours in Order.
std::array<uint8_t, 256> IndexMap(TGIFImage& Image, const std::vector<TFrameColors>& Frames,
                                  const TPaletteTrial& Trial,
                                  const std::unordered_map<uint32_t, int>& NewIndex, int f) {
    const TGIFColorMap& Table = *Image.FrameAt(f)->EffectiveColorTable();
    std::array<uint8_t, 256> Map{};
    for (int Index = 0; Index < 256; ++Index)
        if (Frames[size_t(f)].Used[size_t(Index)])
            Map[size_t(Index)] = uint8_t(NewIndex.at(Key(Table.Triples() + 3 * Index)));
    const int T = Frames[size_t(f)].Transparent;
    if (T >= 0) Map[size_t(T)] = uint8_t(Trial.NewTransparent[size_t(f)]);
    return Map;
}

TPaletteTrial TryPalette(TGIFImage& Image, const std::vector<TFrameColors>& Frames,
                         const std::vector<uint32_t>& Order, TRenamedSizes& Renamed) {
    TPaletteTrial Trial;
    Trial.Order = Order;
    std::unordered_map<uint32_t, int> NewIndex;
    for (size_t i = 0; i < Order.size(); ++i)
        NewIndex[Order[i]] = int(i);

    // Each frame with transparency takes the first entry whose colour it does not show, which
    // keeps its indices low; when it shows all of them, an entry of a colour no frame shows is
    // added for it.
    Trial.NewTransparent.assign(Frames.size(), -1);
    for (int f = 0; f < Image.FrameCount(); ++f) {
        const TFrameColors& Colors = Frames[size_t(f)];
        if (Colors.Transparent < 0) continue;
        const TGIFColorMap& Table = *Image.FrameAt(f)->EffectiveColorTable();
        std::vector<bool> Shown(Order.size(), false);
        for (int Index = 0; Index < 256; ++Index)
            if (Colors.Used[size_t(Index)])
                Shown[size_t(NewIndex[Key(Table.Triples() + 3 * Index)])] = true;
        int Free = 0;
        while (Free < int(Order.size()) && Shown[size_t(Free)])
            ++Free;
        Trial.Spare |= Free == int(Order.size());
        Trial.NewTransparent[size_t(f)] = Free;
    }
    const int Entries = int(Order.size()) + int(Trial.Spare);
    if (Entries > 256) return Trial;
    const int Depth = BitsForColors(Entries);

    // A frame's new pixels only while it is measured: a copy of every frame's would double
    // the image.
    const int64_t Size = TableBytes(Entries) + SumOverFrames(Image, [&](int f) -> int64_t {
                             TGIFSubImage& Frame = *Image.FrameAt(f);
                             const std::array<uint8_t, 256> Map =
                                 IndexMap(Image, Frames, Trial, NewIndex, f);
                             const int64_t Known =
                                 Renamed.Smallest(Image, f, Frames[size_t(f)], Map, Depth);
                             if (Known >= 0) return Known;
                             const uint8_t* P = Frame.PixelData.get();
                             std::vector<uint8_t> Out;
                             GuardAllocation([&] { Out.resize(size_t(Frame.PixelDataSize)); });
                             for (int i = 0; i < Frame.PixelDataSize; ++i)
                                 Out[size_t(i)] = Map[P[i]];
                             return SmallestEncodedSize(Image, Frame, Out.data(), Depth, Entries);
                         });
    Trial.Size = Size;
    return Trial;
}

} // namespace

void UseOnePalette(TGIFImage& Image) {
    if (Image.FrameCount() == 0 || HoldsUndefinedIndices(Image)) return;
    // The colour the composition fills the screen with comes from the global table's background
    // entry when it has entries (the first for an index beyond them); it must stay the same.
    const TGIFColorMap& OldGlobal = *Image.GlobalTable();
    const int OldBackground = Image.ScreenHeader->ScreenDescriptor.BackgroundIndex;
    uint32_t BackgroundKey;
    if (OldGlobal.EntryCount > 0) {
        BackgroundKey = Key(OldGlobal.Triples() +
                            3 * (OldBackground < OldGlobal.EntryCount ? OldBackground : 0));
    } else {
        const TColor Window = ColorToRGB(clWindow);
        BackgroundKey = uint32_t(GetRValue(Window)) << 16 | uint32_t(GetGValue(Window)) << 8 |
                        GetBValue(Window);
    }

    // The colours shown, counted by pixels, in order of first use.
    std::unordered_map<uint32_t, int64_t> Uses;
    std::vector<uint32_t> Order;
    std::vector<TFrameColors> Frames(size_t(Image.FrameCount()));
    for (int f = 0; f < Image.FrameCount(); ++f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) continue;
        const TGIFColorMap& Table = *Frame.EffectiveColorTable();
        TFrameColors& Colors = Frames[size_t(f)];
        Colors.Transparent = TransparentIndexOf(Frame);
        std::array<int64_t, 256> Count{};
        const uint8_t* P = Frame.PixelData.get();
        for (int i = 0; i < Frame.PixelDataSize; ++i)
            ++Count[P[i]];
        Colors.ShowsTransparent = Colors.Transparent >= 0 && Count[size_t(Colors.Transparent)] > 0;
        for (int Index = 0; Index < 256; ++Index) {
            if (Count[size_t(Index)] == 0 || Index == Colors.Transparent) continue;
            if (Index >= Table.EntryCount) return; // see HoldsUndefinedIndices
            Colors.Used[size_t(Index)] = true;
            const uint32_t K = Key(Table.Triples() + 3 * Index);
            auto [At, Added] = Uses.emplace(K, 0);
            if (Added) Order.push_back(K);
            At->second += Count[size_t(Index)];
        }
    }
    if (Uses.emplace(BackgroundKey, 0).second) Order.push_back(BackgroundKey);
    if (Order.size() > 256) return;

    TRenamedSizes Renamed(Image.FrameCount());
    std::array<uint8_t, 256> Identity;
    for (int Index = 0; Index < 256; ++Index)
        Identity[size_t(Index)] = uint8_t(Index);
    // What the tables and the image data take now, each frame at the narrowest code size its
    // pixels allow where that is smaller, as the optimizer writes it.
    const int OldDepth = Image.ColorDepth();
    const int64_t Before =
        TableBytes(Image.GlobalTable()->EntryCount) + SumOverFrames(Image, [&](int f) -> int64_t {
            TGIFSubImage& Frame = *Image.FrameAt(f);
            const TGIFColorMap& Table = *Frame.EffectiveColorTable();
            const bool Local = Frame.ColorTable->EntryCount > 0;
            const int FrameDepth = Local ? Table.ColorDepth() : OldDepth;
            return (Local ? TableBytes(Table.EntryCount) : 0) +
                   Renamed.Smallest(Image, f, Frames[size_t(f)], Identity, FrameDepth);
        });

    // Orders of the colours: as frames first show them, by the pixels that show them, by the
    // frames that show them, and by the fewest colours a frame showing them shows; all but the
    // second keep the indices of frames that show few colours low.
    std::vector<uint32_t> FirstShown = Order;
    std::unordered_map<uint32_t, int> FramesShowing, FewestBeside;
    for (int f = 0; f < Image.FrameCount(); ++f) {
        const TGIFColorMap& Table = *Image.FrameAt(f)->EffectiveColorTable();
        const auto& Used = Frames[size_t(f)].Used;
        const int Shown = int(std::count(Used.begin(), Used.end(), true));
        for (int Index = 0; Index < 256; ++Index)
            if (Used[size_t(Index)]) {
                const uint32_t K = Key(Table.Triples() + 3 * Index);
                ++FramesShowing[K];
                auto [At, Added] = FewestBeside.emplace(K, Shown);
                if (!Added) At->second = std::min(At->second, Shown);
            }
    }
    std::stable_sort(Order.begin(), Order.end(),
                     [&Uses](uint32_t L, uint32_t R) { return Uses[L] > Uses[R]; });
    std::vector<uint32_t> ByFrames = Order;
    std::stable_sort(ByFrames.begin(), ByFrames.end(),
                     [&](uint32_t L, uint32_t R) { return FramesShowing[L] > FramesShowing[R]; });
    // And first the colours of the frames that show the fewest.
    std::vector<uint32_t> ByFewest = ByFrames;
    std::stable_sort(ByFewest.begin(), ByFewest.end(),
                     [&](uint32_t L, uint32_t R) { return FewestBeside[L] < FewestBeside[R]; });
    TPaletteTrial Best;
    for (const std::vector<uint32_t>* Candidate : {&Order, &ByFrames, &FirstShown, &ByFewest}) {
        TPaletteTrial Trial = TryPalette(Image, Frames, *Candidate, Renamed);
        if (Trial.Size >= 0 && (Best.Size < 0 || Trial.Size < Best.Size)) Best = std::move(Trial);
    }
    if (Best.Size < 0 || Best.Size >= Before) return;
    Order = std::move(Best.Order);
    std::unordered_map<uint32_t, int> NewIndex;
    for (size_t i = 0; i < Order.size(); ++i)
        NewIndex[Order[i]] = int(i);
    const bool Spare = Best.Spare;
    const std::vector<int>& NewTransparent = Best.NewTransparent;

    // Every frame's map is made while the old tables still stand.
    std::vector<std::array<uint8_t, 256>> Maps(Frames.size());
    for (int f = 0; f < Image.FrameCount(); ++f)
        if (!Image.FrameAt(f)->IsEmpty() && Image.FrameAt(f)->PixelData != nullptr)
            Maps[size_t(f)] = IndexMap(Image, Frames, Best, NewIndex, f);

    auto Guard = LockRendering(&Image);
    TGIFColorMap& Global = *Image.GlobalTable();
    Global.Reset();
    for (uint32_t K : Order)
        Global.AppendColor(ColorOf(K));
    if (Spare) {
        uint32_t Unused = 0;
        while (Uses.count(Unused) != 0)
            ++Unused;
        Global.AppendColor(ColorOf(Unused));
    }
    Image.ScreenHeader->ScreenDescriptor.BackgroundIndex = uint8_t(NewIndex[BackgroundKey]);
    for (int f = 0; f < Image.FrameCount(); ++f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (!Frame.IsEmpty() && Frame.PixelData != nullptr) {
            const std::array<uint8_t, 256>& Map = Maps[size_t(f)];
            uint8_t* P = Frame.PixelData.get();
            for (int i = 0; i < Frame.PixelDataSize; ++i)
                P[i] = Map[P[i]];
        }
        Frame.ColorTable->Reset();
        if (NewTransparent[size_t(f)] >= 0)
            Frame.ControlExtension->SetTransparentIndex(uint8_t(NewTransparent[size_t(f)]));
        Frame.DiscardRenderedBitmap();
        Frame.DiscardMask();
    }
}
