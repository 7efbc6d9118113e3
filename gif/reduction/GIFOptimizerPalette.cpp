// The one-palette step. Frames on local tables of a few colours each, or on a global table
// wider than the colours they show, write the same colours again and again, or wider codes than
// they need. One table of the colours shown, ordered by use, may be smaller; the step compares
// what the tables and the image data take before and after, and changes nothing unless the
// result is smaller.
#include "gif/reduction/GIFOptimizerPalette.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/GIFComposition.h"
#include "platform/Workers.h"

#include <algorithm>
#include <array>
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
};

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
    std::stable_sort(Order.begin(), Order.end(),
                     [&Uses](uint32_t L, uint32_t R) { return Uses[L] > Uses[R]; });
    if (Order.size() > 256) return;
    std::unordered_map<uint32_t, int> NewIndex;
    for (size_t i = 0; i < Order.size(); ++i)
        NewIndex[Order[i]] = int(i);

    // Each frame with transparency takes the last entry whose colour it does not show; when it
    // shows all of them, an entry of a colour no frame shows is added for it.
    std::vector<int> NewTransparent(Frames.size(), -1);
    bool Spare = false;
    for (int f = 0; f < Image.FrameCount(); ++f) {
        const TFrameColors& Colors = Frames[size_t(f)];
        if (Colors.Transparent < 0) continue;
        const TGIFColorMap& Table = *Image.FrameAt(f)->EffectiveColorTable();
        std::vector<bool> Shown(Order.size(), false);
        for (int Index = 0; Index < 256; ++Index)
            if (Colors.Used[size_t(Index)])
                Shown[size_t(NewIndex[Key(Table.Triples() + 3 * Index)])] = true;
        int Free = int(Order.size()) - 1;
        while (Free >= 0 && Shown[size_t(Free)])
            --Free;
        if (Free < 0) {
            Spare = true;
            Free = int(Order.size());
        }
        NewTransparent[size_t(f)] = Free;
    }
    const int Entries = int(Order.size()) + int(Spare);
    if (Entries > 256) return;
    const int Depth = BitsForColors(Entries);

    // The new pixels of every frame, and what the tables and data take before and after: each
    // frame's share is two encodings, measured on workers.
    int64_t Before = TableBytes(Image.GlobalTable()->EntryCount);
    int64_t After = TableBytes(Entries);
    const int OldDepth = Image.ColorDepth();
    std::vector<std::vector<uint8_t>> Pixels(Frames.size());
    std::vector<int64_t> FrameBefore(Frames.size()), FrameAfter(Frames.size());
    int64_t AllPixels = 0;
    for (int f = 0; f < Image.FrameCount(); ++f)
        AllPixels += Image.FrameAt(f)->PixelDataSize;
    const int Threads = AllPixels >= WorkerMinimumBytes ? Image.WorkerThreads : 1;
    auto Measure = [&](int f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) return;
        const TGIFColorMap& Table = *Frame.EffectiveColorTable();
        const bool Local = Frame.ColorTable->EntryCount > 0;
        std::array<uint8_t, 256> Map{};
        for (int Index = 0; Index < 256; ++Index)
            if (Frames[size_t(f)].Used[size_t(Index)])
                Map[size_t(Index)] =
                    uint8_t(NewIndex.find(Key(Table.Triples() + 3 * Index))->second);
        const int T = Frames[size_t(f)].Transparent;
        if (T >= 0) Map[size_t(T)] = uint8_t(NewTransparent[size_t(f)]);
        const uint8_t* P = Frame.PixelData.get();
        std::vector<uint8_t>& Out = Pixels[size_t(f)];
        GuardAllocation([&] { Out.resize(size_t(Frame.PixelDataSize)); });
        for (int i = 0; i < Frame.PixelDataSize; ++i)
            Out[size_t(i)] = Map[P[i]];
        const int FrameDepth = Local ? Table.ColorDepth() : OldDepth;
        FrameBefore[size_t(f)] =
            (Local ? TableBytes(Table.EntryCount) : 0) +
            EncodedSize(Image, Frame, P, FrameDepth, Local ? Table.EntryCount : 1 << FrameDepth);
        FrameAfter[size_t(f)] = EncodedSize(Image, Frame, Out.data(), Depth, Entries);
    };
    RunWorkers(Image.FrameCount(), WorkerThreadCount(Threads), Measure, [&](int f) {
        Before += FrameBefore[size_t(f)];
        After += FrameAfter[size_t(f)];
        return true;
    });
    if (After >= Before) return;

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
        Frame.ColorTable->Reset();
        if (!Pixels[size_t(f)].empty())
            std::copy(Pixels[size_t(f)].begin(), Pixels[size_t(f)].end(), Frame.PixelData.get());
        if (NewTransparent[size_t(f)] >= 0)
            Frame.ControlExtension->SetTransparentIndex(uint8_t(NewTransparent[size_t(f)]));
        Frame.DiscardRenderedBitmap();
        Frame.DiscardMask();
    }
}
