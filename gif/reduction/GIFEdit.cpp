/*
 * Edits animated GIFs in two independent ways. For picture edits, ComposeScreens renders an image
 * into full four-byte screens, the selecting, cropping and resizing functions change those in
 * place, and MakeFramesFromScreens turns them back into frames holding just what changed;
 * CarryExtensions then moves comments and application data across. The screens rely on transparent
 * pixels being all zero, since equality is tested on raw bytes. For edits of delay, looping and
 * comments, EditExtensions splits the file's bytes into blocks and writes them out again, so image
 * data is never decoded.
 */
#include "gif/reduction/GIFEdit.h"

#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImageList.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFComposer.h"
#include "gif/painting/TGIFPainter.h"
#include "gif/reduction/GIFOptimizerShared.h"
#include "gif/reduction/TRefinedQuantizer.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// A screen pixel is blue, green, red, then alpha, which is 0 or 255. Read as a little-endian
// number, the first three bytes give the key 0xRRGGBB that the palettes work with.
constexpr size_t PixelBytes = 4;
constexpr uint8_t Opaque = 255;
// A frame's table holds its colours and, where it needs one, a transparent entry.
constexpr int FrameColors = 255;

bool IsOpaque(const uint8_t* P) {
    return P[3] != 0;
}
// Transparent pixels are all zero, so two screens compare by their bytes.
bool SamePixel(const uint8_t* A, const uint8_t* B) {
    return std::memcmp(A, B, PixelBytes) == 0;
}

// A frame without a control extension counts as having a stored delay of 0, which ShownDelay later
// treats like an explicit 0.
int StoredDelay(const TGIFSubImage& Frame) {
    return Frame.ControlExtension != nullptr ? Frame.ControlExtension->DelayHundredths() : 0;
}

// Callers pass the size and number of screens they are about to make, before allocating them. The
// limit on one screen is tested first, which also bounds the 64-bit product formed for the whole
// animation.
void CheckEditSize(int64_t ScreenPixels, size_t Screens) {
    if (ScreenPixels > OptimizeScreenPixels) RaiseGIFError("Screen too large to edit");
    if (ScreenPixels * int64_t(Screens) > MaxEditPixels)
        RaiseGIFError("Animation too large to edit");
}

// An empty rectangle must not take part: joining {0, 0, 0, 0} with {10, 10, 20, 20} corner by
// corner would give {0, 0, 20, 20}, a much larger frame than the {10, 10, 20, 20} returned here.
TRect Union(const TRect& A, const TRect& B) {
    if (A.Right <= A.Left || A.Bottom <= A.Top) return B;
    if (B.Right <= B.Left || B.Bottom <= B.Top) return A;
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
            std::max(A.Bottom, B.Bottom)};
}

bool IsEmptyRect(const TRect& R) {
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

// The bounds of the pixels Test holds for, given their byte offsets in the screen.
template <class F> TRect BoundsWhere(int Width, int Height, F&& Test) {
    // The bounds start inside out, so the first hit sets all four sides. A single hit at X 3, Y 5
    // gives {3, 5, 4, 6}, right and bottom being exclusive; without a hit they stay inside out and
    // become the zero rectangle.
    TRect R{Width, Height, 0, 0};
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            if (Test((size_t(Y) * size_t(Width) + size_t(X)) * PixelBytes)) {
                R.Left = std::min(R.Left, X);
                R.Right = std::max(R.Right, X + 1);
                R.Top = std::min(R.Top, Y);
                R.Bottom = std::max(R.Bottom, Y + 1);
            }
    return IsEmptyRect(R) ? TRect{0, 0, 0, 0} : R;
}

// ---------------------------------------------------------------------------------------------
// Palettes for colours a frame table cannot hold

// Colours with their counts, exact while there are few enough, else boxed as the quantizer's
// histogram boxes them (4 levels a channel, each box its pixels' rounded mean).
class THistogramBuilder {
public:
    void Add(uint32_t Color) {
        // The switch from exact counts to boxes happens once and is not undone. The colour that
        // exceeds the limit is already in FCounts, so it moves over with the rest and the function
        // returns before it could be counted a second time.
        if (FExact) {
            ++FCounts[Color];
            if (FCounts.size() <= TColorHistogram::MaxExactColors) return;
            FExact = false;
            // Six bits for each of three channels make 2^18 boxes, allocated only when a picture
            // turns out to need them.
            FBoxes.assign(size_t(1) << 18, {});
            for (const auto& [C, N] : FCounts)
                AddBoxed(C, N);
            FCounts.clear();
            return;
        }
        AddBoxed(Color, 1);
    }

    TColorHistogram Histogram() const {
        TColorHistogram H;
        H.Exact = FExact;
        if (FExact) {
            for (const auto& [C, N] : FCounts)
                H.Colors.push_back(C);
            // The map's iteration order is unspecified; sorting makes the histogram, and so the
            // palette built from it, independent of that order. Counts are then looked up in the
            // same order, so that Counts[i] belongs to Colors[i].
            std::sort(H.Colors.begin(), H.Colors.end());
            for (uint32_t C : H.Colors)
                H.Counts.push_back(FCounts.at(C));
            return H;
        }
        std::vector<std::pair<uint32_t, uint64_t>> Means;
        for (const TBox& B : FBoxes) {
            if (B.Count == 0) continue;
            // Adding half the count rounds to the nearest whole number: a sum of 10 over 4 pixels
            // gives (10 + 2) / 4 = 3, where plain division would give 2.
            auto Mean = [&](uint64_t Sum) { return uint32_t((Sum + B.Count / 2) / B.Count); };
            Means.push_back({Mean(B.Red) << 16 | Mean(B.Green) << 8 | Mean(B.Blue), B.Count});
        }
        std::sort(Means.begin(), Means.end());
        for (const auto& [C, N] : Means) {
            if (!H.Colors.empty() && H.Colors.back() == C) {
                H.Counts.back() += N;
                continue;
            }
            H.Colors.push_back(C);
            H.Counts.push_back(N);
        }
        return H;
    }

private:
    struct TBox {
        uint64_t Red = 0, Green = 0, Blue = 0, Count = 0;
    };
    void AddBoxed(uint32_t C, uint64_t N) {
        // The index joins the top six bits of red, green and blue. 0xFF8040 has 63, 32 and 16
        // there, giving 63 * 4096 + 32 * 64 + 16 = 260112.
        TBox& B = FBoxes[(C >> 18 & 0x3F) << 12 | (C >> 10 & 0x3F) << 6 | (C >> 2 & 0x3F)];
        B.Red += (C >> 16 & 255) * N;
        B.Green += (C >> 8 & 255) * N;
        B.Blue += (C & 255) * N;
        B.Count += N;
    }

    bool FExact = true;
    // Holds the counts while FExact is true and is emptied on the switch; FBoxes is empty until
    // then and holds them afterwards.
    std::unordered_map<uint32_t, uint64_t> FCounts;
    std::vector<TBox> FBoxes;
};

std::vector<uint32_t> RefinedPalette(const THistogramBuilder& Builder, int Colors) {
    // The histogram is built once and used twice: median cut picks the starting palette from it,
    // and the refinement improves that palette against the same counts.
    const TColorHistogram Histogram = Builder.Histogram();
    return RefinePalette(Histogram, MedianCutPalette(Histogram, Colors));
}

// The nearest palette colour of each colour asked, remembering recent answers.
class TPaletteMapper {
public:
    explicit TPaletteMapper(const std::vector<uint32_t>& APalette)
        : Palette(APalette), Search(APalette) {
        // Colours asked for have 24 bits, so this key matches none of them and an unused slot
        // cannot pass for an answer.
        Cache.fill({0xFFFFFFFF, 0});
    }
    int IndexOf(uint32_t Color) {
        // The multiplication wraps at 32 bits and its top 12 bits choose one of the 4096 slots.
        // Two colours that share a slot simply displace each other, which costs a new search but
        // never gives a wrong index, as the full colour is compared.
        auto& Slot = Cache[(Color * 2654435761u) >> 20];
        if (Slot.first != Color) Slot = {Color, Search.Nearest(Color)};
        return Slot.second;
    }
    uint32_t ColorOf(uint32_t Color) { return Palette[size_t(IndexOf(Color))]; }

private:
    std::vector<uint32_t> Palette;
    TWeightedNearestSearch Search;
    std::array<std::pair<uint32_t, int>, 4096> Cache;
};

// ---------------------------------------------------------------------------------------------
// Resampling

double Lanczos3(double X) {
    // The kernel is sinc(x) * sinc(x / 3), cut off at 3. The formula would be 0 / 0 at the centre,
    // hence the early return of 1. It dips below zero, for instance to about -0.135 at 1.5, which
    // sharpens edges but lets sums overshoot the range of a channel.
    X = std::fabs(X);
    if (X < 1e-9) return 1.0;
    if (X >= 3.0) return 0.0;
    const double Pi = 3.14159265358979323846;
    return 3.0 * std::sin(Pi * X) * std::sin(Pi * X / 3.0) / (Pi * Pi * X * X);
}

// The source pixels one new pixel along an axis is made of, and their weights.
struct TTaps {
    // Weights[k] belongs to source pixel First + k, so the pixels used are consecutive.
    int First = 0;
    std::vector<float> Weights;
};

// Pixel centres line up as (i + 0.5) * scale; a reduction widens the filter to cover every
// source pixel, and the edges renormalize what lies within the picture.
std::vector<TTaps> AxisTaps(int From, int To) {
    // Halving 100 pixels to 50 gives Scale 2, Stretch 2 and Support 6. New pixel 10 then has its
    // centre at 21 and takes source pixels 15 to 26, twelve in all. Doubling 50 to 100 keeps
    // Stretch at 1, so pixel 10, centred at 5.25, takes the six pixels 2 to 7.
    const double Scale = double(From) / double(To);
    const double Stretch = std::max(Scale, 1.0);
    const double Support = 3.0 * Stretch;
    std::vector<TTaps> Result(static_cast<size_t>(To));
    for (int i = 0; i < To; ++i) {
        const double Centre = (i + 0.5) * Scale;
        // Low is inclusive and High exclusive. Both are clamped to the picture, so pixels near an
        // edge get fewer weights and depend on the division by Sum below to add up to 1 again.
        const int Low = std::max(int(std::floor(Centre - Support + 0.5)), 0);
        const int High = std::min(int(std::floor(Centre + Support + 0.5)), From);
        TTaps& T = Result[size_t(i)];
        T.First = Low;
        double Sum = 0;
        std::vector<double> W;
        for (int s = Low; s < High; ++s) {
            W.push_back(Lanczos3((s + 0.5 - Centre) / Stretch));
            Sum += W.back();
        }
        for (double V : W)
            T.Weights.push_back(float(Sum != 0 ? V / Sum : 0));
        if (T.Weights.empty()) { // cannot happen for sizes of at least 1; kept safe
            T.First = std::min(int(Centre), From - 1);
            T.Weights.push_back(1.0f);
        }
    }
    return Result;
}

// Colours weighed by alpha (0 to 1), so that what does not show lends no colour to its
// neighbours.
std::vector<uint8_t> ResizeLanczos(const std::vector<uint8_t>& Source, int Width, int Height,
                                   int NewWidth, int NewHeight, const std::vector<TTaps>& Across,
                                   const std::vector<TTaps>& Down) {
    // Colour is multiplied by alpha before filtering and divided by the filtered alpha at the end.
    // A red pixel of 255 mixed half and half with a transparent one sums to 127.5 with alpha 0.5,
    // which divides back to 255 instead of darkening.
    std::vector<float> Weighted(size_t(Width) * size_t(Height) * 4);
    for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) {
        const float A = Source[i * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; ++c)
            Weighted[i * 4 + size_t(c)] = Source[i * 4 + size_t(c)] * A;
        Weighted[i * 4 + 3] = A;
    }
    // The filter is separable, so rows are resampled first into a picture of the new width and the
    // old height, and columns are then resampled from that. This costs the sum of the two tap
    // counts per pixel rather than their product.
    std::vector<float> Rows(size_t(NewWidth) * size_t(Height) * 4);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < NewWidth; ++X) {
            const TTaps& T = Across[size_t(X)];
            float Sum[4] = {0, 0, 0, 0};
            const float* P = &Weighted[(size_t(Y) * size_t(Width) + size_t(T.First)) * 4];
            for (float W : T.Weights) {
                for (int c = 0; c < 4; ++c)
                    Sum[c] += P[c] * W;
                P += 4;
            }
            std::memcpy(&Rows[(size_t(Y) * size_t(NewWidth) + size_t(X)) * 4], Sum, sizeof Sum);
        }
    // Starts out all zero, so a pixel skipped below as not covered enough already has the form
    // SamePixel expects of a transparent one.
    std::vector<uint8_t> Result(size_t(NewWidth) * size_t(NewHeight) * PixelBytes);
    for (int Y = 0; Y < NewHeight; ++Y) {
        const TTaps& T = Down[size_t(Y)];
        for (int X = 0; X < NewWidth; ++X) {
            float Sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < T.Weights.size(); ++k) {
                const float* P = &Rows[((size_t(T.First) + k) * size_t(NewWidth) + size_t(X)) * 4];
                for (int c = 0; c < 4; ++c)
                    Sum[c] += P[c] * T.Weights[k];
            }
            uint8_t* Out = &Result[(size_t(Y) * size_t(NewWidth) + size_t(X)) * PixelBytes];
            // GIF pixels show or do not: a pixel shows when at least half of it is covered.
            if (Sum[3] < 0.5f) continue;
            // Sum[3] is at least 0.5 here, so the division is well behaved. The clamp is needed
            // because negative weights can push a channel below 0 or above 255.
            for (int c = 0; c < 3; ++c)
                Out[c] = uint8_t(std::clamp(std::lround(Sum[c] / Sum[3]), 0L, 255L));
            Out[3] = Opaque;
        }
    }
    return Result;
}

std::vector<uint8_t> ResizeNearest(const std::vector<uint8_t>& Source, int Width, int Height,
                                   int NewWidth, int NewHeight) {
    std::vector<uint8_t> Result(size_t(NewWidth) * size_t(NewHeight) * PixelBytes);
    std::vector<int> Column(static_cast<size_t>(NewWidth));
    // Maps the centre of each new column to the source column that contains it, in whole numbers.
    // Going from 10 columns to 4 picks columns 1, 3, 6 and 8. As 2 * X + 1 is less than 2 *
    // NewWidth, the result stays below Width.
    for (int X = 0; X < NewWidth; ++X)
        Column[size_t(X)] = int((int64_t(2 * X + 1) * Width) / (int64_t(2) * NewWidth));
    for (int Y = 0; Y < NewHeight; ++Y) {
        const int SourceY = int((int64_t(2 * Y + 1) * Height) / (int64_t(2) * NewHeight));
        // All four bytes are copied, so transparency comes along and no colour arises that the
        // source did not have. That is why this method needs no palette afterwards.
        for (int X = 0; X < NewWidth; ++X)
            std::memcpy(
                &Result[(size_t(Y) * size_t(NewWidth) + size_t(X)) * PixelBytes],
                &Source[(size_t(SourceY) * size_t(Width) + size_t(Column[size_t(X)])) * PixelBytes],
                PixelBytes);
    }
    return Result;
}

// How many colours the screens show, counting no further than Limit.
int CountColors(const TEditScreens& Screens, int Limit) {
    // One flag for each 24-bit colour, so the cost of a lookup does not grow with the number of
    // colours found.
    std::vector<bool> Seen(size_t(1) << 24);
    int Count = 0;
    for (const TEditScreen& S : Screens.Screens)
        for (size_t i = 0; i < S.Pixels.size(); i += PixelBytes) {
            if (!IsOpaque(&S.Pixels[i])) continue;
            // With std::vector<bool>, auto yields a proxy for the stored bit rather than a copy,
            // so the assignment below does mark the colour in Seen.
            auto Bit = Seen[LoadLE24(&S.Pixels[i])];
            if (Bit) continue;
            Bit = true;
            if (++Count >= Limit) return Limit;
        }
    return Count;
}

// One palette of Colors for all screens, so that what stays the same keeps its colours from
// frame to frame.
void MapToOnePalette(TEditScreens& Screens, int Colors) {
    // The first pass gathers the opaque pixels of every screen before any is changed; the second
    // replaces them. Mapping depends on the colour alone, so a pixel equal in two screens is still
    // equal afterwards and needs no drawing in the later frame.
    THistogramBuilder Builder;
    for (const TEditScreen& S : Screens.Screens)
        for (size_t i = 0; i < S.Pixels.size(); i += PixelBytes)
            if (IsOpaque(&S.Pixels[i])) Builder.Add(LoadLE24(&S.Pixels[i]));
    const std::vector<uint32_t> Palette = RefinedPalette(Builder, Colors);
    // Without a palette entry there is nothing for the mapper to return, so the screens are left
    // as they are.
    if (Palette.empty()) return;
    TPaletteMapper Mapper(Palette);
    for (TEditScreen& S : Screens.Screens)
        for (size_t i = 0; i < S.Pixels.size(); i += PixelBytes)
            if (IsOpaque(&S.Pixels[i]))
                StoreLE24(&S.Pixels[i], Mapper.ColorOf(LoadLE24(&S.Pixels[i])));
}

// ---------------------------------------------------------------------------------------------
// Frames from screens

TColor ColorOfKey(uint32_t Key) {
    return TGIFColorMap::TripleToColor(uint8_t(Key >> 16), uint8_t(Key >> 8), uint8_t(Key));
}

uint32_t UnusedColor(const std::vector<uint32_t>& Sorted) {
    // Finds the smallest key not in the list, which must be in ascending order for the binary
    // search: {0, 1, 5} gives 2. Among at most 255 colours the answer cannot exceed 255, so it
    // remains a valid 24-bit key.
    uint32_t Color = 0;
    while (std::binary_search(Sorted.begin(), Sorted.end(), Color))
        ++Color;
    return Color;
}

// What a frame of Area holds: an index per pixel (Transparent for one that shows what is
// beneath), and its table.
struct TFramePixels {
    std::vector<uint8_t> Indices;
    std::vector<uint32_t> Colors;
    // Either -1 for no hidden pixel, or Colors.size(), one past the last colour. The entry itself
    // is not in Colors; AddFrame appends it to the table.
    int Transparent = -1;
};

// Draws Target's pixels in Area that differ from Beneath; Shown gets what the frame shows.
TFramePixels FramePixels(const TEditScreens& Screens, const std::vector<uint8_t>& Target,
                         const std::vector<uint8_t>& Beneath, const TRect& Area,
                         std::vector<uint8_t>& Shown) {
    // Shown must come in as a copy of Beneath, because hidden pixels are not written to it. A
    // pixel that is transparent in Target is hidden as well, so whatever was there before must
    // have been cleared by the previous frame's disposal.
    const size_t Width = size_t(Screens.Width);
    auto Offset = [&](int X, int Y) { return (size_t(Y) * Width + size_t(X)) * PixelBytes; };
    THistogramBuilder Builder;
    std::vector<uint32_t> Colors;
    bool AnyHidden = false;
    for (int Y = Area.Top; Y < Area.Bottom; ++Y)
        for (int X = Area.Left; X < Area.Right; ++X) {
            const size_t o = Offset(X, Y);
            if (!IsOpaque(&Target[o]) || SamePixel(&Target[o], &Beneath[o])) {
                AnyHidden = true;
                continue;
            }
            Colors.push_back(LoadLE24(&Target[o]));
        }
    // Sorted and without duplicates, the list gives the exact number of colours to be stored, and
    // in the exact case the position found by lower_bound is the table index.
    std::sort(Colors.begin(), Colors.end());
    Colors.erase(std::unique(Colors.begin(), Colors.end()), Colors.end());
    TFramePixels F;
    std::unique_ptr<TPaletteMapper> Mapper;
    if (int(Colors.size()) > FrameColors) {
        // More colours changed at once than a table holds: a palette refined for them.
        for (int Y = Area.Top; Y < Area.Bottom; ++Y)
            for (int X = Area.Left; X < Area.Right; ++X) {
                const size_t o = Offset(X, Y);
                if (IsOpaque(&Target[o]) && !SamePixel(&Target[o], &Beneath[o]))
                    Builder.Add(LoadLE24(&Target[o]));
            }
        F.Colors = RefinedPalette(Builder, FrameColors);
        Mapper = std::make_unique<TPaletteMapper>(F.Colors);
    } else {
        F.Colors = Colors;
    }
    // With at most 255 colours the transparent index is at most 255 and still fits the byte each
    // pixel is stored in.
    if (AnyHidden) F.Transparent = int(F.Colors.size());
    F.Indices.reserve(size_t(Area.Width()) * size_t(Area.Height()));
    for (int Y = Area.Top; Y < Area.Bottom; ++Y)
        for (int X = Area.Left; X < Area.Right; ++X) {
            const size_t o = Offset(X, Y);
            if (!IsOpaque(&Target[o]) || SamePixel(&Target[o], &Beneath[o])) {
                // Transparent is set by now: this is the same test that set AnyHidden in the first
                // pass.
                F.Indices.push_back(uint8_t(F.Transparent));
                continue;
            }
            const uint32_t Color = LoadLE24(&Target[o]);
            const int Index =
                Mapper != nullptr
                    ? Mapper->IndexOf(Color)
                    : int(std::lower_bound(Colors.begin(), Colors.end(), Color) - Colors.begin());
            F.Indices.push_back(uint8_t(Index));
            // Records the table's colour rather than the one wanted. After a refined palette the
            // two may differ, and the next frame, compared with what is really on show, then draws
            // the pixel again instead of taking it for unchanged.
            StoreLE24(&Shown[o], F.Colors[size_t(Index)]);
            Shown[o + 3] = Opaque;
        }
    return F;
}

void AddFrame(TGIFImage& Image, const TRect& Area, const TFramePixels& F, int Delay,
              TFrameDisposal Disposal) {
    // The image takes ownership on release; Frame remains as a plain pointer for filling the frame
    // in afterwards.
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = Owned.get();
    Image.AddFrame(Owned.release());
    // The bounds have to be set before the indices are copied, as the pixel buffer must hold one
    // byte for each pixel of Area.
    Frame->UpdateBounds(Area.Left, Area.Top, Area.Width(), Area.Height());
    std::memcpy(Frame->PixelData.get(), F.Indices.data(), F.Indices.size());
    for (uint32_t C : F.Colors)
        Frame->ColorTable->AppendColor(ColorOfKey(C));
    // Appended after the colours, so that its position is F.Transparent. It gets a key that no
    // visible colour uses, searched for in a sorted copy because a refined palette need not be in
    // ascending order.
    if (F.Transparent >= 0) {
        std::vector<uint32_t> Sorted = F.Colors;
        std::sort(Sorted.begin(), Sorted.end());
        Frame->ColorTable->AppendColor(ColorOfKey(UnusedColor(Sorted)));
    }
    TGIFGraphicControlExtension* Control = ObtainControlExtension(*Frame);
    // The stored delay has 16 bits; clamping keeps a larger value from wrapping round to a short
    // one.
    Control->SetDelayHundredths(uint16_t(std::clamp(Delay, 0, 65535)));
    Control->SetDisposalMethod(Disposal);
    if (F.Transparent >= 0) {
        Control->SetHasTransparency(true);
        Control->SetTransparentIndex(uint8_t(F.Transparent));
    }
}

bool CarriesWordsOrData(const TGIFExtension* Extension) {
    return dynamic_cast<const TGIFCommentExtension*>(Extension) != nullptr ||
           dynamic_cast<const TGIFUnknownAppExtension*>(Extension) != nullptr;
}

} // namespace

TEditScreens ComposeScreens(TGIFImage& Image) {
    TEditScreens Result;
    Result.Width = Image.GetWidth();
    Result.Height = Image.GetHeight();
    const int64_t Pixels = int64_t(Result.Width) * Result.Height;
    CheckEditSize(Pixels, 1);
    // An image without area or frames yields its size and no screens, which MakeFramesFromScreens
    // accepts as nothing to do.
    if (Pixels == 0 || Image.FrameCount() == 0) return Result;
    TQuietRendering Quiet(Image);
    // Over backdrops that differ in every channel, a pixel no frame shows differs too.
    TGIFComposer Dark(Image, RGB(0, 0, 0)), Light(Image, RGB(255, 255, 255));
    // The two composers advance in step, so both pictures show the same frame. A pixel no frame
    // has drawn is 0, 0, 0 in one and 255, 255, 255 in the other and counts as transparent, while
    // a pixel drawn black is equal in both and counts as opaque.
    while (Dark.Next() && Light.Next()) {
        // The number of screens is checked as it grows, before the next one is allocated.
        CheckEditSize(Pixels, Result.Screens.size() + 1);
        TEditScreen& S = Result.Screens.emplace_back();
        S.Delay = StoredDelay(*Image.FrameAt(Dark.FrameIndex()));
        S.Pixels =
            GuardAllocation([&] { return std::vector<uint8_t>(size_t(Pixels) * PixelBytes); });
        uint8_t* Out = S.Pixels.data();
        for (int Y = 0; Y < Result.Height; ++Y) {
            const uint8_t* D = Dark.Picture().ScanLine(Y);
            const uint8_t* L = Light.Picture().ScanLine(Y);
            for (int X = 0; X < Result.Width; ++X, D += 3, L += 3, Out += PixelBytes) {
                if (std::memcmp(D, L, 3) != 0) continue; // stays all zero
                std::memcpy(Out, D, 3);
                Out[3] = Opaque;
            }
        }
    }
    return Result;
}

void SelectScreens(TEditScreens& Screens, const std::vector<int>& Order) {
    std::vector<TEditScreen> Chosen;
    // An order may name a screen repeatedly, so the result can be larger than the input and is
    // checked first. For the same reason screens are copied, not moved: {2, 0, 0} yields three
    // screens. An index out of range, negative ones included, throws from at() while Screens is
    // still unchanged.
    CheckEditSize(int64_t(Screens.Width) * Screens.Height, Order.size());
    for (int Index : Order)
        Chosen.push_back(Screens.Screens.at(size_t(Index)));
    Screens.Screens = std::move(Chosen);
}

void ReverseScreens(TEditScreens& Screens) {
    // Each delay moves together with its pixels, so a screen is shown as long as before.
    std::reverse(Screens.Screens.begin(), Screens.Screens.end());
}

void CropScreens(TEditScreens& Screens, const TRect& Area) {
    // The area must lie wholly inside the screen and hold at least one pixel; it is rejected
    // rather than trimmed. The row copies below depend on this to stay within the buffers.
    if (Area.Left < 0 || Area.Top < 0 || Area.Right > Screens.Width ||
        Area.Bottom > Screens.Height || IsEmptyRect(Area))
        RaiseGIFError("Crop area outside the screen");
    const size_t Row = size_t(Area.Width()) * PixelBytes;
    for (TEditScreen& S : Screens.Screens) {
        std::vector<uint8_t> Kept(Row * size_t(Area.Height()));
        for (int Y = Area.Top; Y < Area.Bottom; ++Y)
            std::memcpy(
                &Kept[size_t(Y - Area.Top) * Row],
                &S.Pixels[(size_t(Y) * size_t(Screens.Width) + size_t(Area.Left)) * PixelBytes],
                Row);
        S.Pixels = std::move(Kept);
    }
    // Changed only after the loop, which needs the old width to find the rows: with a width of
    // 100, the area at left 10, top 5 starts at byte (5 * 100 + 10) * 4 = 2040.
    Screens.Width = Area.Width();
    Screens.Height = Area.Height();
}

void ResizeScreens(TEditScreens& Screens, int Width, int Height, TResampleMethod Method) {
    if (Width < 1 || Height < 1 || Width > MaxScreenExtent || Height > MaxScreenExtent)
        RaiseGIFError("Invalid screen size");
    // Checks the size after resizing, with all screens counted, before any of the new buffers is
    // allocated.
    CheckEditSize(int64_t(Width) * Height, Screens.Screens.size());
    if (Screens.Width == 0 || Screens.Height == 0) RaiseGIFError("Invalid screen size");
    // As many colours as the input shows: blends need new ones, but a larger table than the
    // input's costs more in the image data than it gains.
    const int Colors = Method == smLanczos3 ? std::max(CountColors(Screens, FrameColors), 1) : 0;
    // The colours were counted above because both branches overwrite the pixels they were counted
    // from.
    if (Method == smNearest) {
        for (TEditScreen& S : Screens.Screens)
            S.Pixels = ResizeNearest(S.Pixels, Screens.Width, Screens.Height, Width, Height);
    } else {
        // The taps depend on the sizes alone, so they are worked out once for each axis and shared
        // by all screens.
        const std::vector<TTaps> Across = AxisTaps(Screens.Width, Width);
        const std::vector<TTaps> Down = AxisTaps(Screens.Height, Height);
        for (TEditScreen& S : Screens.Screens)
            S.Pixels =
                ResizeLanczos(S.Pixels, Screens.Width, Screens.Height, Width, Height, Across, Down);
    }
    Screens.Width = Width;
    Screens.Height = Height;
    // Runs after the new size is in place and over all screens together. Colors was capped at
    // FrameColors, so no more colours are asked for than FramePixels can index without refining
    // again.
    if (Method == smLanczos3) MapToOnePalette(Screens, Colors);
}

std::pair<int, int> KeptAspectSize(int Width, int Height, int NewWidth, int NewHeight) {
    // A side of 0 or less means that it follows from the other: 320 by 200 with a new width of 160
    // gives 200 * 160 / 320 = 100 for the height. Derived sides are rounded and clamped, while
    // given ones pass through as they are and are left for ResizeScreens to check.
    if (Width <= 0 || Height <= 0) return {std::max(NewWidth, 1), std::max(NewHeight, 1)};
    auto Side = [](double V) { return int(std::clamp(std::lround(V), 1L, long(MaxScreenExtent))); };
    if (NewWidth <= 0 && NewHeight <= 0) return {Width, Height};
    if (NewWidth <= 0) return {Side(double(Width) * NewHeight / Height), NewHeight};
    if (NewHeight <= 0) return {NewWidth, Side(double(Height) * NewWidth / Width)};
    return {NewWidth, NewHeight};
}

std::pair<int, int> ScaledSize(int Width, int Height, double Factor) {
    auto Side = [&](int V) {
        // Clamped while still a double, so that a huge factor cannot overflow the conversion to
        // int. A side never vanishes: 3 pixels at a factor of 0.1 round to 0 and become 1.
        return int(std::clamp(std::round(double(V) * Factor), 1.0, double(MaxScreenExtent)));
    };
    return {Side(Width), Side(Height)};
}

namespace {

int ShownDelay(int Stored) {
    // A stored 0 stands for the default delay, not for the shortest one; other values are raised
    // to the minimum.
    return Stored == 0 ? DefaultFrameDelay : std::max(Stored, MinimumFrameDelay);
}

// Consecutive equal screens as one, for the time they show together as the painter counts it:
// a frame for each would need a disposal fit for the screen after the last of them.
std::vector<std::pair<const TEditScreen*, int>> DistinctScreens(const TEditScreens& Screens) {
    // The pointers refer into Screens, which must outlive the result and stay unmodified while it
    // is used.
    std::vector<std::pair<const TEditScreen*, int>> Result;
    bool Merged = false;
    for (const TEditScreen& S : Screens.Screens) {
        if (!Result.empty() && Result.back().first->Pixels == S.Pixels) {
            // Stored delays cannot be added as they are, since a 0 is shown for the default time:
            // two equal screens stored with 0 last twice DefaultFrameDelay. The first delay is
            // converted when its first duplicate turns up, so a screen without duplicates keeps
            // its stored value. The total stops at 65535, the most a frame can store.
            if (!Merged) Result.back().second = ShownDelay(Result.back().second);
            Result.back().second = std::min(Result.back().second + ShownDelay(S.Delay), 65535);
            Merged = true;
            continue;
        }
        Result.push_back({&S, S.Delay});
        Merged = false;
    }
    return Result;
}

} // namespace

void MakeFramesFromScreens(TGIFImage& Image, const TEditScreens& AllScreens) {
    // Without screens the image is left untouched, its size included. The frames are appended and
    // the first is worked out against an empty screen, so Image should hold no frames beforehand.
    const auto Distinct = DistinctScreens(AllScreens);
    if (Distinct.empty()) return;
    const TEditScreens& Screens = AllScreens;
    Image.SetWidth(Screens.Width);
    Image.SetHeight(Screens.Height);
    const int W = Screens.Width, H = Screens.Height;
    // What the image shows before the next frame is drawn: nothing, at first.
    std::vector<uint8_t> Beneath(size_t(W) * size_t(H) * PixelBytes, 0);
    for (size_t i = 0; i < Distinct.size(); ++i) {
        const std::vector<uint8_t>& Target = Distinct[i].first->Pixels;
        // Compared with what is really on show, not with the previous screen. This takes in both
        // areas the last disposal cleared and colours that a refined table could not match.
        const TRect Changed =
            BoundsWhere(W, H, [&](size_t o) { return !SamePixel(&Target[o], &Beneath[o]); });
        // Where the next screen turns transparent, this frame's disposal must clear.
        TRect Clears{0, 0, 0, 0};
        // The last frame has no successor to clear for, so its disposal is to keep.
        if (i + 1 < Distinct.size()) {
            const std::vector<uint8_t>& Next = Distinct[i + 1].first->Pixels;
            Clears = BoundsWhere(
                W, H, [&](size_t o) { return IsOpaque(&Target[o]) && !IsOpaque(&Next[o]); });
        }
        // Disposal acts on the frame's own rectangle, so the frame must also cover the pixels to
        // be cleared, even where it draws nothing new. Those pixels are hidden ones in the frame.
        TRect Area = Union(Changed, Clears);
        if (IsEmptyRect(Area)) Area = {0, 0, 1, 1}; // a frame of one hidden pixel keeps the time
        std::vector<uint8_t> Shown = Beneath;
        const TFramePixels F = FramePixels(Screens, Target, Beneath, Area, Shown);
        const bool Restore = !IsEmptyRect(Clears);
        AddFrame(Image, Area, F, Distinct[i].second, Restore ? fdRestoreBackground : fdKeep);
        // Restoring clears the whole of Area, including pixels the next screen still shows.
        // Clearing the same rectangle in Shown makes those differ from the next Target, so the
        // next frame draws them again.
        if (Restore)
            for (int Y = Area.Top; Y < Area.Bottom; ++Y)
                std::memset(&Shown[(size_t(Y) * size_t(W) + size_t(Area.Left)) * PixelBytes], 0,
                            size_t(Area.Width()) * PixelBytes);
        Beneath = std::move(Shown);
    }
}

void CarryExtensions(TGIFImage& From, TGIFImage& To) {
    if (To.FrameCount() == 0) return;
    TGIFSubImage& First = *To.FrameAt(0);
    TGIFExtensionList& List = *First.ExtensionList;
    // Where the next extension goes in the first frame's list. Advancing it keeps the order in
    // which they are found; a loop extension put in at 0 shifts the rest, so after two comments
    // the position becomes 3 and a third comment still lands behind them.
    int Insert = 0;
    for (int f = 0; f < From.FrameCount(); ++f) {
        TGIFExtensionList& Source = *From.FrameAt(f)->ExtensionList;
        for (int e = 0; e < Source.ItemCount();) {
            TGIFExtension* Extension = Source.ExtensionAt(e);
            if (auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(Extension); Loop != nullptr) {
                bool Have = false;
                // The search includes a copy made earlier in this run, so the first loop extension
                // found in From decides the count and later ones are passed over. One that To
                // already has takes precedence over them all.
                for (int k = 0; k < List.ItemCount(); ++k)
                    Have = Have || dynamic_cast<TGIFAppExtNSLoop*>(List.ExtensionAt(k)) != nullptr;
                if (!Have) {
                    // The loop extension is copied, leaving the original with From, whereas
                    // comments and application data are moved out of From.
                    auto Copy = std::make_unique<TGIFAppExtNSLoop>(&First);
                    Copy->LoopCount = Loop->LoopCount;
                    List.Entries.Insert(0, Copy.release());
                    ++Insert;
                }
            }
            if (!CarriesWordsOrData(Extension)) {
                ++e;
                continue;
            }
            // Detaching closes the gap in Source, so the next extension is now at index e; that is
            // why e advances only past extensions that stay. The owner is updated before the
            // extension enters its new list.
            Source.Detach(Extension);
            Extension->OwnerFrame = &First;
            List.Entries.Insert(Insert++, Extension);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Extensions edited in the file's bytes

namespace {

constexpr uint8_t ControlLabel = 0xF9;
constexpr uint8_t CommentLabel = 0xFE;
constexpr uint8_t PlainTextLabel = 0x01;
constexpr uint8_t ApplicationLabel = 0xFF;

// A block of the file: an extension (its label), an image, or the trailer.
struct TFileBlock {
    // A block covers the bytes from Start up to but not including End. Label is 0 for images and
    // the trailer.
    size_t Start;
    size_t End;
    uint8_t Introducer;
    uint8_t Label;
};

[[noreturn]] void RaiseDamaged() {
    RaiseGIFError("Damaged file: its blocks cannot be edited in place");
}

// At must point to a length byte; the result is the position after the terminating zero. The bytes
// 3, a, b, c, 0 at 20 give 25. A length that leads past the end is caught by the size check on the
// next round.
size_t SkipSubBlocks(const std::vector<uint8_t>& F, size_t At) {
    for (;;) {
        if (At >= F.size()) RaiseDamaged();
        const size_t Length = F[At++];
        if (Length == 0) return At;
        At += Length;
    }
}

bool IsLoopExtension(const std::vector<uint8_t>& F, const TFileBlock& B) {
    if (B.Introducer != bsExtensionIntroducer || B.Label != ApplicationLabel) return false;
    // The 14 bytes are the introducer, the label, the length 11 and the identifier of 11
    // characters, so the comparison below stays inside the block.
    if (B.End - B.Start < 14 || F[B.Start + 2] != 11) return false;
    const char* Ident = reinterpret_cast<const char*>(&F[B.Start + 3]);
    return std::memcmp(Ident, "NETSCAPE2.0", 11) == 0 || std::memcmp(Ident, "ANIMEXTS1.0", 11) == 0;
}

std::vector<uint8_t> LoopBlock(int Count) {
    std::vector<uint8_t> B = {bsExtensionIntroducer, ApplicationLabel, 11};
    for (char C : std::string("NETSCAPE2.0"))
        B.push_back(uint8_t(C));
    // The count is stored low byte first: 300 becomes 44, 1.
    B.insert(B.end(), {3, nsLoop, uint8_t(Count), uint8_t(Count >> 8), 0});
    return B;
}

std::vector<uint8_t> CommentBlock(const std::string& Text) {
    std::vector<uint8_t> B = {bsExtensionIntroducer, CommentLabel};
    // A sub-block holds at most 255 bytes, so 300 characters become one of 255 and one of 45. An
    // empty text gives a comment with just the terminator.
    for (size_t At = 0; At < Text.size(); At += 255) {
        const size_t Length = std::min<size_t>(255, Text.size() - At);
        B.push_back(uint8_t(Length));
        B.insert(B.end(), Text.begin() + long(At), Text.begin() + long(At + Length));
    }
    B.push_back(0);
    return B;
}

std::vector<uint8_t> ControlBlock(int Delay) {
    // The flags are 0, meaning no transparency and no disposal asked for. The delay is in bytes 4
    // and 5, low byte first, the same place EditExtensions writes to in an existing block.
    return {bsExtensionIntroducer, ControlLabel, 4, 0, uint8_t(Delay), uint8_t(Delay >> 8), 0, 0};
}

} // namespace

bool IsEmptyEdit(const TExtensionEdit& Edit) {
    // Delay is tested for being present, not for its value, so setting a delay of 0 is still an
    // edit.
    return !Edit.Delay && Edit.Loop == lcKeep && !Edit.Strip && Edit.Comments.empty();
}

std::vector<uint8_t> EditExtensions(const std::vector<uint8_t>& File, const TExtensionEdit& Edit) {
    // The signature and version take 6 bytes and the screen descriptor 7.
    if (File.size() < 13 || std::memcmp(File.data(), "GIF", 3) != 0) RaiseDamaged();
    size_t At = 13;
    // The low three bits n of the flags mean 2^(n + 1) colours of three bytes: 7 gives 3 << 8 =
    // 768 bytes.
    if ((File[10] & 0x80) != 0) At += size_t(3) << ((File[10] & 7) + 1);
    if (At > File.size()) RaiseDamaged();
    const size_t HeaderEnd = At;
    std::vector<TFileBlock> Blocks;
    bool Trailer = false;
    // The whole file is split up before anything is written, so damage raises an error instead of
    // producing a half-edited file. Blocks follow one another without gaps, so copying them all
    // would reproduce the input.
    while (At < File.size() && !Trailer) {
        const size_t Start = At;
        const uint8_t Introducer = File[At++];
        uint8_t Label = 0;
        if (Introducer == bsExtensionIntroducer) {
            if (At >= File.size()) RaiseDamaged();
            Label = File[At++];
            At = SkipSubBlocks(File, At);
        } else if (Introducer == bsImageIntroducer) {
            // An image descriptor has 9 bytes after its introducer: four 16-bit numbers for
            // position and size, then the flags at offset 8. A local colour table, when flagged,
            // comes before the compressed data.
            if (At + 9 > File.size()) RaiseDamaged();
            const uint8_t Flags = File[At + 8];
            At += 9;
            if ((Flags & idLocalTable) != 0) At += size_t(3) << ((Flags & idTableSize) + 1);
            At = SkipSubBlocks(File, At + 1); // past the minimum code size
        } else if (Introducer == bsTrailer) {
            Trailer = true;
        } else {
            RaiseDamaged();
        }
        if (At > File.size()) RaiseDamaged();
        Blocks.push_back({Start, At, Introducer, Label});
    }
    const size_t BodyEnd = At; // what follows the trailer stays as it is

    auto IsControl = [&](size_t i) {
        return Blocks[i].Introducer == bsExtensionIntroducer && Blocks[i].Label == ControlLabel;
    };
    auto IsImage = [&](size_t i) { return Blocks[i].Introducer == bsImageIntroducer; };
    // Which blocks are dropped, and what goes in front of a block (index Blocks.size(): at the
    // end).
    std::vector<bool> Dropped(Blocks.size(), false);
    // An entry of Replaced that is empty means that the block is copied from the file. The output
    // takes InFront[i] first, then block i or its replacement.
    std::vector<std::vector<uint8_t>> InFront(Blocks.size() + 1);
    std::vector<std::vector<uint8_t>> Replaced(Blocks.size());
    bool Added = false;

    if (Edit.Strip)
        for (size_t i = 0; i < Blocks.size(); ++i) {
            const TFileBlock& B = Blocks[i];
            if (B.Introducer != bsExtensionIntroducer) continue;
            if (B.Label == CommentLabel ||
                (B.Label == ApplicationLabel && !IsLoopExtension(File, B)))
                Dropped[i] = true;
            if (B.Label == PlainTextLabel) {
                Dropped[i] = true;
                // The text's own control extension goes with it, unless it is the last before
                // the image, which a reader takes for the image's.
                if (i > 0 && IsControl(i - 1)) {
                    // With control, text, control, image, the first control is dropped. With
                    // control, text, image it stays, as it is the only one the image has.
                    bool LaterControl = false;
                    for (size_t k = i + 1; k < Blocks.size() && !IsImage(k); ++k)
                        LaterControl = LaterControl || IsControl(k);
                    if (LaterControl) Dropped[i - 1] = true;
                }
            }
        }

    // Where the loop extension stands, and the comments after it.
    size_t FirstImage = Blocks.size();
    // The trailer counts as well, so in a file without images the header part still ends there.
    for (size_t i = 0; i < Blocks.size(); ++i)
        if (IsImage(i) || Blocks[i].Introducer == bsTrailer) {
            FirstImage = i;
            break;
        }
    std::optional<size_t> Loop;
    for (size_t i = 0; i < Blocks.size(); ++i) {
        if (!IsLoopExtension(File, Blocks[i])) continue;
        // Removing drops every loop extension. Setting rewrites the first and drops the others,
        // which is why Loop is tested before it is set below. Keeping leaves them all alone.
        if (Edit.Loop == lcRemove || (Edit.Loop == lcSet && Loop)) Dropped[i] = true;
        if (Loop) continue;
        Loop = i;
        if (Edit.Loop == lcSet) Replaced[i] = LoopBlock(Edit.LoopCount);
    }
    size_t CommentsAt = 0; // in front of this block
    // A new loop extension goes in front of everything. The comments below are appended to the
    // same slot and so follow it; with an existing one ahead of the first image they go right
    // behind that instead, and otherwise to the very front.
    if (Edit.Loop == lcSet && !Loop) {
        InFront[0] = LoopBlock(Edit.LoopCount);
        Added = true;
    } else if (Loop && *Loop < FirstImage && Edit.Loop != lcRemove) {
        CommentsAt = *Loop + 1;
    }
    for (const std::string& Text : Edit.Comments) {
        const std::vector<uint8_t> B = CommentBlock(Text);
        InFront[CommentsAt].insert(InFront[CommentsAt].end(), B.begin(), B.end());
        Added = true;
    }

    if (Edit.Delay) {
        std::optional<size_t> Control;
        for (size_t i = 0; i < Blocks.size(); ++i) {
            // The last control extension before an image is the one that counts. Those dropped
            // with their plain text are skipped, as a delay written there would be lost.
            if (IsControl(i) && !Dropped[i]) Control = i;
            if (!IsImage(i)) continue;
            const TFileBlock* C = Control ? &Blocks[*Control] : nullptr;
            if (C != nullptr && C->End - C->Start >= 8 && File[C->Start + 2] >= 4) {
                // Only the two delay bytes change, so disposal, transparency and the transparent
                // index keep their values. The test above requires 8 bytes in the block and 4 in
                // its data, which covers both.
                Replaced[*Control].assign(File.begin() + long(C->Start),
                                          File.begin() + long(C->End));
                StoreLE16(&Replaced[*Control][4], uint32_t(*Edit.Delay));
            } else {
                // No control extension, or one too short to hold a delay.
                if (Control) Dropped[*Control] = true;
                const std::vector<uint8_t> B = ControlBlock(*Edit.Delay);
                // Appended last in this slot, behind any comments put there, so that the control
                // extension stands directly before its image.
                InFront[i].insert(InFront[i].end(), B.begin(), B.end());
                Added = true;
            }
            // A control extension applies to one image; without the reset, the next image lacking
            // its own would change this one again.
            Control.reset();
        }
    }

    std::vector<uint8_t> Out(File.begin(), File.begin() + long(HeaderEnd));
    // Extension blocks belong to version 89a, so a file marked 87a is raised when a block was
    // added. Dropping or rewriting blocks leaves the version alone.
    if (Added && std::memcmp(&Out[3], "87a", 3) == 0) std::memcpy(&Out[3], "89a", 3);
    // Runs one past the last block to write what was put at the end. InFront is written before the
    // test for dropped blocks, so insertions survive when the block behind them is removed.
    for (size_t i = 0; i <= Blocks.size(); ++i) {
        Out.insert(Out.end(), InFront[i].begin(), InFront[i].end());
        if (i == Blocks.size()) break;
        if (Dropped[i]) continue;
        if (!Replaced[i].empty())
            Out.insert(Out.end(), Replaced[i].begin(), Replaced[i].end());
        else
            Out.insert(Out.end(), File.begin() + long(Blocks[i].Start),
                       File.begin() + long(Blocks[i].End));
    }
    // A file that ends without a trailer gets one. BodyEnd is then the end of the file, so nothing
    // is copied after it.
    if (!Trailer) Out.push_back(bsTrailer);
    Out.insert(Out.end(), File.begin() + long(BodyEnd), File.end());
    return Out;
}
