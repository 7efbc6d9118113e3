/*
 * Cuts the colours of GIF frames down to a chosen number, both for frames already in an image and
 * for new ones made from bitmaps. Both entry points gather the pixels as rows of blue, green, red
 * with an optional transparency mask, hand them to ReduceFrames and store the tables and indices
 * it answers. ReduceFrames first measures every frame, then decides between one common table and a
 * table per frame, and only then maps pixels, since the mapping depends on that choice. Tables
 * hold colours as 0xRRGGBB, the reverse of the byte order in the rows.
 */
#include "gif/reduction/GIFColorReduction.h"

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/reduction/GIFOptimizerShared.h"
#include "gif/reduction/TRefinedDitherer.h"
#include "gif/reduction/TRefinedQuantizer.h"
#include "platform/Workers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The pixels of one frame to reduce.
struct TSourceFrame {
    int Width = 0, Height = 0;
    // These point into Own or into a caller's bitmap, so whichever holds the bytes must outlive
    // the reduction. Moving the struct keeps them valid; a copy's Rows would still point at the
    // original's bytes.
    std::vector<const uint8_t*> Rows; // blue, green, red
    std::vector<uint8_t> Own;         // the rows' bytes when they were made here
    std::vector<uint8_t> Transparent; // a byte per pixel, set where transparent; empty for none

    bool IsTransparent(int X, int Y) const {
        return !Transparent.empty() && Transparent[size_t(Y) * size_t(Width) + size_t(X)] != 0;
    }
};

// TransparentIndex stays -1 for a frame without transparent pixels, even when a shared Table ends
// in an entry reserved for the other frames.
struct TReducedFrame {
    std::vector<uint32_t> Table; // 0xRRGGBB, the transparent entry last when there is one
    std::vector<uint8_t> Indices;
    int TransparentIndex = -1;
};

// Threads stays 1 for the per-frame palettes, which are already built on workers; only the merged
// palette, built on the calling thread, asks for more.
std::vector<uint32_t> RefinedPalette(const TColorHistogram& Histogram, int Colors,
                                     int Threads = 1) {
    return RefinePalette(Histogram, MedianCutPalette(Histogram, Colors), 16, Threads);
}

// The palette and, where the frame has transparent pixels, an entry of a colour the palette
// lacks for them.
std::vector<uint32_t> TableOf(std::vector<uint32_t> Palette, bool WithTransparent) {
    // A frame whose pixels are all transparent may yield no colours; black keeps the table from
    // being empty.
    if (Palette.empty()) Palette.push_back(0);
    if (WithTransparent) {
        // Takes the lowest value not in the palette: for 0, 1 and 5 it is 2. A palette of at most
        // 256 colours ends the search after 256 steps at the latest.
        uint32_t Unused = 0;
        while (std::find(Palette.begin(), Palette.end(), Unused) != Palette.end())
            ++Unused;
        Palette.push_back(Unused);
    }
    return Palette;
}

// Runs Work(f) for every frame on Threads workers (Finished in frame order on this thread).
void ForEachFrame(size_t Count, int Threads, const std::function<void(size_t)>& Work,
                  const std::function<void(size_t)>& Finished = nullptr) {
    RunWorkers(
        int(Count), Threads, [&](int f) { Work(size_t(f)); },
        [&](int f) {
            if (Finished) Finished(size_t(f));
            return true;
        });
}

// Threads: the workers frames are measured and mapped on, each frame by itself; the results
// are those of one thread.
std::vector<TReducedFrame> ReduceFrames(const std::vector<TSourceFrame>& Frames, int Colors,
                                        TDitherKind Dither, bool& Shared, int Threads) {
    Colors = std::clamp(Colors, 1, 256);
    // A transparent frame needs an entry beside its colours.
    auto ColorsFor = [Colors](bool Transparent) {
        // Indices are bytes, so colours and transparent entry together must fit in 256. A request
        // for 256 becomes 255 plus one, while 16 stays 16 and the table grows to 17.
        return Transparent && Colors == 256 ? 255 : Colors;
    };
    const size_t Count = Frames.size();
    // Sized up front so that each worker writes only its own frame's element and needs no lock.
    std::vector<TColorHistogram> Histograms(Count);
    std::vector<std::vector<uint32_t>> Own(Count);
    std::vector<double> Errors(Count, 0);
    bool AnyTransparent = false;
    double OwnError = 0;
    ForEachFrame(
        Count, Threads,
        [&](size_t f) {
            const TSourceFrame& S = Frames[f];
            Histograms[f] = ColorHistogramOfRows(
                S.Rows, S.Width, S.Transparent.empty() ? nullptr : S.Transparent.data());
            Own[f] = RefinedPalette(Histograms[f], ColorsFor(!S.Transparent.empty()));
            // A single frame has nothing to share.
            if (Count > 1) Errors[f] = double(PaletteError(Histograms[f], Own[f]));
        },
        [&](size_t f) {
            AnyTransparent |= !Frames[f].Transparent.empty();
            OwnError += Errors[f]; // in frame order, as one thread adds them
        });
    std::vector<uint32_t> Common;
    Shared = false;
    if (Count > 1) {
        std::vector<const TColorHistogram*> Parts;
        for (const TColorHistogram& H : Histograms)
            Parts.push_back(&H);
        // If even one frame is transparent, the common palette leaves room for the transparent
        // entry, because all frames would use the same table.
        Common = RefinedPalette(MergedHistogram(Parts), ColorsFor(AnyTransparent), Threads);
        std::vector<double> CommonErrors(Count, 0);
        double CommonError = 0;
        ForEachFrame(
            Count, Threads,
            [&](size_t f) { CommonErrors[f] = double(PaletteError(Histograms[f], Common)); },
            [&](size_t f) { CommonError += CommonErrors[f]; }); // in frame order
        // The loss in decibels becomes a factor on the summed error: 3 would allow about twice the
        // frames' own error. When the own palettes are exact, OwnError is 0 and only an exact
        // common palette is shared.
        Shared = CommonError <= OwnError * std::pow(10.0, SharedTableLossDecibels / 10);
    }
    const std::vector<uint32_t> SharedTable = TableOf(Common, AnyTransparent);

    std::vector<TReducedFrame> Result(Count);
    // With a shared table and dithering, a frame keeps the indices of the frame before where it
    // repeats it: then the frames are mapped one after the other.
    const bool Chained = Shared && Dither != dkNearest;
    ForEachFrame(Count, Chained ? 1 : Threads, [&](size_t f) {
        const TSourceFrame& S = Frames[f];
        TReducedFrame& R = Result[f];
        const bool Transparent = !S.Transparent.empty();
        R.Table = Shared ? SharedTable : TableOf(Own[f], Transparent);
        // The transparent entry is held back from the mapper, so no visible pixel can land on it.
        // With a shared table this also applies to frames that have no transparent pixels
        // themselves.
        const std::vector<uint32_t> Palette(
            R.Table.begin(), R.Table.end() - ((Shared ? AnyTransparent : Transparent) ? 1 : 0));
        // The entry follows the colours, so its index equals their count: 255 colours put it at
        // 255, the last value a byte can hold.
        if (Transparent) R.TransparentIndex = int(Palette.size());
        R.Indices.assign(size_t(S.Width) * size_t(S.Height),
                         uint8_t(std::max(R.TransparentIndex, 0)));
        // An area the frame before showed in the same colours keeps its indices.
        const TSourceFrame* Before = nullptr;
        // Indices can be carried over only if both frames use the same table and the same size, as
        // pixels are compared by position. Only the pixels are compared; the frames' places on the
        // screen play no part.
        if (Shared && f > 0 && Dither != dkNearest && Frames[f - 1].Width == S.Width &&
            Frames[f - 1].Height == S.Height)
            Before = &Frames[f - 1];
        TRefinedDitherer Ditherer(Dither, S.Width, Palette);
        // Tells the mapper what to do with each pixel of the row: choose freely, leave it out, or
        // take the index given. The wider type holds indices up to 255 beside the two special
        // values.
        std::vector<int16_t> Fixed(size_t(S.Width));
        for (int Y = 0; Y < S.Height; ++Y) {
            uint8_t* Indices = R.Indices.data() + size_t(Y) * size_t(S.Width);
            // Reads the finished indices of frame f - 1, which is why Chained limits the mapping
            // to one worker.
            const uint8_t* Earlier =
                Before ? Result[f - 1].Indices.data() + size_t(Y) * size_t(S.Width) : nullptr;
            for (int X = 0; X < S.Width; ++X) {
                int16_t How = TRefinedDitherer::Free;
                // Transparency is tested first, since the colour bytes beneath a transparent pixel
                // mean nothing. A pixel that was transparent in the frame before has no colour
                // index to carry over either.
                if (S.IsTransparent(X, Y))
                    How = TRefinedDitherer::LeftOut;
                else if (Before && !Before->IsTransparent(X, Y) &&
                         std::memcmp(S.Rows[size_t(Y)] + 3 * X, Before->Rows[size_t(Y)] + 3 * X,
                                     3) == 0)
                    How = Earlier[X];
                Fixed[size_t(X)] = How;
            }
            Ditherer.MapRow(S.Rows[size_t(Y)], Fixed.data(), Indices);
        }
    });
    return Result;
}

// RGB puts red in the low byte, so 0xFF8000 becomes 0x0080FF.
TColor ColorOf(uint32_t C) {
    return RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C));
}

// Appends in order, so that entry i is Colors[i]; the mapped indices depend on it.
void FillTable(TGIFColorMap& Table, const std::vector<uint32_t>& Colors) {
    Table.Reset();
    for (uint32_t C : Colors)
        Table.AppendColor(ColorOf(C));
}

} // namespace

// Reads all frames into copies first and changes the image only after the reduction has succeeded.
// Frames without pixels are skipped and keep their own tables.
void ReduceImageColors(TGIFImage& Image, int Colors, TDitherKind Dither) {
    std::vector<TSourceFrame> Sources(size_t(Image.FrameCount()));
    std::vector<int> Reduced; // the frames with pixels, in order
    for (int f = 0; f < Image.FrameCount(); ++f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) continue;
        const TGIFColorMap& Table = *Frame.EffectiveColorTable();
        const int T = TransparentIndexOf(Frame);
        TSourceFrame& S = Sources[size_t(f)];
        S.Width = Frame.Width();
        S.Height = Frame.Height();
        const size_t Pixels = size_t(S.Width) * size_t(S.Height);
        // The new bytes are zero, which is what makes an index beyond the table come out black.
        GuardAllocation([&] { S.Own.resize(Pixels * 3); });
        const uint8_t* P = Frame.PixelData.get();
        for (size_t i = 0; i < Pixels; ++i) {
            const int Index = P[i];
            // Tested before the table's range, so a transparent index beyond the last entry still
            // counts as transparent. The mask is made at the first such pixel; a frame that never
            // uses its transparent index needs no entry for one.
            if (Index == T) {
                if (S.Transparent.empty()) GuardAllocation([&] { S.Transparent.resize(Pixels); });
                S.Transparent[i] = 1;
            } else if (Index < Table.EntryCount) {
                // An index beyond the table shows black.
                const uint8_t* Triple = Table.Triples() + 3 * Index;
                S.Own[3 * i] = Triple[2];
                S.Own[3 * i + 1] = Triple[1];
                S.Own[3 * i + 2] = Triple[0];
            }
        }
        for (int Y = 0; Y < S.Height; ++Y)
            S.Rows.push_back(S.Own.data() + size_t(Y) * size_t(S.Width) * 3);
        Reduced.push_back(f);
    }
    // Leaves the image untouched, and guarantees that Results.front() below exists.
    if (Reduced.empty()) return;
    std::vector<TSourceFrame> Used;
    // Must move, not copy: Rows points into Own, whose buffer moves along with it.
    for (int f : Reduced)
        Used.push_back(std::move(Sources[size_t(f)]));
    bool Shared = false;
    std::vector<TReducedFrame> Results =
        ReduceFrames(Used, Colors, Dither, Shared, WorkerThreadCount(Image.WorkerThreads));

    // Held to the end of the function, so tables, indices and transparency change together under
    // one lock.
    auto Guard = LockRendering(&Image);
    if (Shared) {
        TGIFColorMap& Global = *Image.GlobalTable();
        // The screen's background keeps its colour as nearly as the new table can.
        uint8_t& Background = Image.ScreenHeader->ScreenDescriptor.BackgroundIndex;
        // The old background colour has to be read before FillTable empties the table. An index
        // beyond the table falls back to entry 0, and an empty table gives black.
        uint32_t Old = 0;
        if (Global.EntryCount > 0) {
            const uint8_t* Triple =
                Global.Triples() + 3 * (Background < Global.EntryCount ? Background : 0);
            Old = uint32_t(Triple[0]) << 16 | uint32_t(Triple[1]) << 8 | Triple[2];
        }
        const std::vector<uint32_t>& Table = Results.front().Table;
        FillTable(Global, Table);
        Background = uint8_t(TWeightedNearestSearch(Table).Nearest(Old));
    }
    for (size_t r = 0; r < Reduced.size(); ++r) {
        TGIFSubImage& Frame = *Image.FrameAt(Reduced[r]);
        const TReducedFrame& R = Results[r];
        if (Shared)
            Frame.ColorTable->Reset();
        else
            FillTable(*Frame.ColorTable, R.Table);
        std::copy(R.Indices.begin(), R.Indices.end(), Frame.PixelData.get());
        // An index here means some pixel matched the frame's old transparent index, so
        // transparency was already on and only the index changes.
        if (R.TransparentIndex >= 0)
            ObtainControlExtension(Frame)->SetTransparentIndex(uint8_t(R.TransparentIndex));
        else if (TransparentIndexOf(Frame) >= 0)
            // No pixel had the old transparent index, and the new pixels may use it for a colour.
            Frame.ControlExtension->SetHasTransparency(false);
        // Both were derived from the old indices and colours.
        Frame.DiscardRenderedBitmap();
        Frame.DiscardMask();
    }
}

// Converts the caller's bitmaps to 24 bits in place and reads their rows directly, so they must
// stay alive and unchanged during the call. All sizes are checked before the first bitmap is
// converted or a frame added.
void AddReducedFrames(TGIFImage& Image, const std::vector<TBitmap*>& Pictures, int Colors,
                      TDitherKind Dither) {
    std::vector<TSourceFrame> Sources;
    // The bounds are 16 bits: a larger picture would silently lose its size.
    for (TBitmap* Picture : Pictures) {
        if (Picture->Width() > MaxScreenExtent) RaiseGIFError(gifmsg::WidthOutOfRange);
        if (Picture->Height() > MaxScreenExtent) RaiseGIFError(gifmsg::HeightOutOfRange);
    }
    for (TBitmap* Picture : Pictures) {
        Picture->SetPixelFormat(pf24bit);
        TSourceFrame S;
        S.Width = Picture->Width();
        S.Height = Picture->Height();
        for (int Y = 0; Y < S.Height; ++Y)
            S.Rows.push_back(Picture->ScanLine(Y));
        if (Picture->Transparent()) {
            const TColor Key = Picture->TransparentColor();
            // Packed with blue lowest to match the order in the rows: red 255, green 128, blue 0
            // gives 0xFF8000, as do the row bytes 0, 128, 255.
            const uint32_t Bytes = uint32_t(GetBValue(Key)) | uint32_t(GetGValue(Key)) << 8 |
                                   uint32_t(GetRValue(Key)) << 16;
            std::vector<uint8_t> Mask(size_t(S.Width) * size_t(S.Height), 0);
            bool Any = false;
            for (int Y = 0; Y < S.Height; ++Y)
                for (int X = 0; X < S.Width; ++X) {
                    const uint8_t* P = S.Rows[size_t(Y)] + 3 * X;
                    const uint32_t C = uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16;
                    if (C != Bytes) continue;
                    Mask[size_t(Y) * size_t(S.Width) + size_t(X)] = 1;
                    Any = true;
                }
            // If no pixel has the key colour the mask is dropped, so the frame does not cost the
            // palette a transparent entry.
            if (Any) S.Transparent = std::move(Mask);
        }
        Sources.push_back(std::move(S));
    }
    if (Sources.empty()) return;
    bool Shared = false;
    std::vector<TReducedFrame> Results =
        ReduceFrames(Sources, Colors, Dither, Shared, WorkerThreadCount(Image.WorkerThreads));
    // An existing global table is left alone, as frames already in the image may rely on it. The
    // shared colours are then copied into each new frame's own table, and the indices stay valid
    // either way.
    const bool Global = Shared && Image.GlobalTable()->EntryCount == 0;
    if (Global) FillTable(*Image.GlobalTable(), Results.front().Table);
    for (size_t f = 0; f < Results.size(); ++f) {
        const TReducedFrame& R = Results[f];
        auto Frame = std::make_unique<TGIFSubImage>(&Image);
        Frame->UpdateBounds(0, 0, Sources[f].Width, Sources[f].Height);
        if (!Global) FillTable(*Frame->ColorTable, R.Table);
        if (Frame->PixelData) std::copy(R.Indices.begin(), R.Indices.end(), Frame->PixelData.get());
        if (R.TransparentIndex >= 0) {
            TGIFGraphicControlExtension* Control = ObtainControlExtension(*Frame);
            Control->SetHasTransparency(true);
            Control->SetTransparentIndex(uint8_t(R.TransparentIndex));
        }
        Image.AddFrame(Frame.release());
    }
}
