// The lossy steps of the optimizer. Both compare with what the image showed as the step began,
// never with what an earlier frame's output shows, so that errors cannot build up over frames:
// a pixel that persists on screen while no frame draws it keeps both the image's colour and the
// output's, and they stay within the bound of each other.
#include "gif/reduction/GIFOptimizerLossy.h"

#include "gif/encoding/TLZWEncoder.h"
#include "gif/frames/Interlace.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

int LossyBound(int Level) {
    // Quarter steps at the levels between which the bound grows in a straight line, chosen so
    // that a level gives about the errors of gifsicle's --lossy at the same level.
    struct TPoint {
        int Level, Bound;
    };
    static constexpr TPoint Points[] = {{0, 0}, {20, 28}, {60, 56}, {120, 104}, {200, 160}};
    Level = std::clamp(Level, 0, MaxLossyLevel);
    size_t i = 1;
    while (Points[i].Level < Level)
        ++i;
    const TPoint &A = Points[i - 1], &B = Points[i];
    return A.Bound + (B.Bound - A.Bound) * (Level - A.Level) / (B.Level - A.Level);
}

int LossyUnchangedBound(int Level, bool StringsToo) {
    const int Bound = LossyBound(Level);
    // Hiding leaves pixels at the colour beneath for as long as they stay, however far the
    // picture drifts within the bound; strings move pixels to the nearest colour that serves.
    // Measured on ten animations, a tenth for hiding gave the fewest bytes at the same errors.
    return StringsToo ? Bound / 10 : Bound;
}

namespace {

// Whether the steps may follow what the image shows in a screen of their own: every frame
// stays on screen as drawn (disposal 0 or 1), untiled, and the screen is of a size the
// composing steps work on.
bool Followable(TGIFImage& Image) {
    if (DefaultPaintOptions.Contains(poTiled)) return false;
    const int64_t Pixels = int64_t(Image.GetWidth()) * Image.GetHeight();
    if (Pixels <= 0 || Pixels > std::min(MaxImagePixels, OptimizeScreenPixels)) return false;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        const TFrameDisposal Disposal = DisposalOf(*Image.FrameAt(i));
        if (Disposal != fdUnspecified && Disposal != fdKeep) return false;
    }
    return true;
}

// The logical screen as the frames leave it, pixel by pixel: red, green, blue, and whether a
// frame drew it (where none did, what shows depends on the host).
class TScreen {
public:
    TScreen(int AWidth, int AHeight)
        : Width(AWidth), Height(AHeight), Colors(size_t(AWidth) * size_t(AHeight) * 3),
          Known(size_t(AWidth) * size_t(AHeight)) {}

    const int Width, Height;

    // Null where no frame drew the pixel.
    const uint8_t* At(int X, int Y) const {
        const size_t I = size_t(Y) * size_t(Width) + size_t(X);
        return Known[I] ? &Colors[I * 3] : nullptr;
    }
    // Draws Frame as the painter does: its transparent pixels leave what lies beneath. A pixel
    // beyond its table shows nothing known. Answers whether the screen changed.
    bool Paint(TGIFSubImage& Frame, const uint8_t* Table, int Entries) {
        bool Changed = false;
        const int T = TransparentIndexOf(Frame);
        // A transparency flag without an index of its own: what shows is left unknown.
        const bool Unsure = Frame.UsesTransparency && T < 0;
        for (int Y = 0; Y < Frame.Height() && Frame.Top() + Y < Height; ++Y) {
            const uint8_t* Row = Frame.PixelData.get() + size_t(Y) * size_t(Frame.Width());
            for (int X = 0; X < Frame.Width() && Frame.Left() + X < Width; ++X) {
                const int V = Row[X];
                if (V == T) continue;
                const size_t I = size_t(Frame.Top() + Y) * size_t(Width) + size_t(Frame.Left() + X);
                const bool Now = !Unsure && V < Entries;
                Changed |= Now != bool(Known[I]) ||
                           (Now && std::memcmp(&Colors[I * 3], Table + size_t(V) * 3, 3) != 0);
                Known[I] = Now;
                if (Now) std::memcpy(&Colors[I * 3], Table + size_t(V) * 3, 3);
            }
        }
        return Changed;
    }

private:
    std::vector<uint8_t> Colors;
    std::vector<uint8_t> Known;
};

// Whether the pixel sits in a dither pattern: along its row or its column it differs from its
// neighbours, which are alike (at the edge, the neighbour differs and the next is alike again).
// Moved onto one colour, such pixels would leave flat bands where the pattern blended two;
// they move only half as far. Colours are compared as shown, so that transparent pixels over
// what they repeat make no pattern. Colour(X, Y) answers a pixel's colour, null where unknown.
template <class F> bool InDither(int Width, int Height, int X, int Y, F&& Colour) {
    auto Alike = [](const uint8_t* A, const uint8_t* B) {
        return A != nullptr && B != nullptr && std::memcmp(A, B, 3) == 0;
    };
    // Along one direction: the pixel at Position of Length, At(i) the colour i pixels on.
    auto Alternates = [&](int Position, int Length, auto&& At) {
        if (Length < 3) return false;
        const uint8_t* Self = At(0);
        if (Position == 0) return !Alike(At(1), Self) && Alike(At(2), Self);
        if (Position == Length - 1) return !Alike(At(-1), Self) && Alike(At(-2), Self);
        return Alike(At(-1), At(1)) && !Alike(At(1), Self);
    };
    return Alternates(X, Width, [&](int i) { return Colour(X + i, Y); }) ||
           Alternates(Y, Height, [&](int i) { return Colour(X, Y + i); });
}

int DitherBound(int Bound, bool Dithered) {
    return Dithered ? Bound / 2 : Bound;
}

// The distance of two colours in quarter steps, rounded down.
int LossyDistance(const uint8_t* A, const uint8_t* B) {
    const int R = A[0] - B[0], G = A[1] - B[1], Bl = A[2] - B[2];
    return int(std::sqrt(16.0 * (2 * R * R + 4 * G * G + 3 * Bl * Bl) / 9));
}

// How far the pixel at X, Y may move. An error is seen less among pixels that differ from
// each other than in a smooth area, where it shows as a band: the bound shrinks with the
// largest difference to the four neighbours, to a tenth of it (at least a step) in a flat area; in
// a dither pattern, to half of that. Colour(X, Y) answers a pixel's colour, null where unknown.
template <class F> int MaskedBound(int Bound, int W, int H, int X, int Y, F&& Colour) {

    const uint8_t* Self = Colour(X, Y);
    int Activity = 0;
    if (Self != nullptr) {
        const int Around[4][2] = {{X - 1, Y}, {X + 1, Y}, {X, Y - 1}, {X, Y + 1}};
        for (const auto& N : Around)
            if (N[0] >= 0 && N[0] < W && N[1] >= 0 && N[1] < H)
                if (const uint8_t* Other = Colour(N[0], N[1]))
                    Activity = std::max(Activity, LossyDistance(Self, Other));
    }
    const int Floor = std::max(Bound / 10, std::min(Bound, 4));
    const int Masked = std::clamp(Activity, Floor, Bound);
    return DitherBound(Masked, InDither(W, H, X, Y, Colour));
}

// The frame's table as red, green, blue triples, 256 entries whatever its size.
std::array<uint8_t, 768> TableColors(TGIFSubImage& Frame) {
    std::array<uint8_t, 768> Colors{};
    const TGIFColorMap* Table = Frame.EffectiveColorTable();
    std::memcpy(Colors.data(), Table->Triples(), size_t(Table->EntryCount) * 3);
    return Colors;
}

// How far the pixels of a frame on this table may move. In a table whose colours lie a coarse
// step apart (a fixed colour cube), a move onto another entry is a change of level that shows,
// never noise among near shades: the bound shrinks as the spacing grows beyond CoarseSpacing,
// so that such tables stay as they are at middle levels. The spacing is the distance within
// which a quarter of the entries have their nearest other entry.
int TableBound(const std::array<uint8_t, 768>& Colors, int Entries, int Transparent, int Bound) {
    constexpr int CoarseSpacing = 40; // quarter steps
    std::vector<const uint8_t*> Distinct;
    for (int c = 0; c < Entries; ++c) {
        const uint8_t* C = &Colors[size_t(c) * 3];
        if (c != Transparent &&
            std::none_of(Distinct.begin(), Distinct.end(),
                         [C](const uint8_t* D) { return std::memcmp(C, D, 3) == 0; }))
            Distinct.push_back(C);
    }
    if (Distinct.size() < 2) return Bound;
    // Squares of the weighted distance, which order as the distances do.
    std::vector<int> Nearest;
    for (const uint8_t* A : Distinct) {
        int Best = std::numeric_limits<int>::max();
        for (const uint8_t* B : Distinct) {
            const int R = A[0] - B[0], G = A[1] - B[1], Bl = A[2] - B[2];
            if (A != B) Best = std::min(Best, 2 * R * R + 4 * G * G + 3 * Bl * Bl);
        }
        Nearest.push_back(Best);
    }
    const auto Quarter = Nearest.begin() + ptrdiff_t(Nearest.size() / 4);
    std::nth_element(Nearest.begin(), Quarter, Nearest.end());
    const int Spacing = int(std::sqrt(16.0 * *Quarter / 9));
    return Spacing <= CoarseSpacing ? Bound : int(int64_t(Bound) * CoarseSpacing / Spacing);
}

// TableBound of the last table met, as most frames share one.
class TTableBounds {
public:
    int Of(const std::array<uint8_t, 768>& Colors, int Entries, int Transparent, int Bound) {
        if (Entries != LastEntries || Transparent != LastTransparent || Bound != LastBound ||
            Colors != LastColors) {
            LastColors = Colors;
            LastEntries = Entries;
            LastTransparent = Transparent;
            LastBound = Bound;
            Result = TableBound(Colors, Entries, Transparent, Bound);
        }
        return Result;
    }

private:
    std::array<uint8_t, 768> LastColors{};
    int LastEntries = -1, LastTransparent = -1, LastBound = -1, Result = 0;
};

// A pixel that must keep its colour so that the frame still changes the screen: the first one
// the frame draws that differs from what was shown before it. -1 when there is none.
int64_t AnchorPixel(TGIFSubImage& Frame, const std::array<uint8_t, 768>& Colors, int Entries,
                    int Transparent, const TScreen& Shown) {
    const int W = Frame.Width(), H = Frame.Height();
    for (int Y = 0; Y < H && Frame.Top() + Y < Shown.Height; ++Y)
        for (int X = 0; X < W && Frame.Left() + X < Shown.Width; ++X) {
            const int64_t At = int64_t(Y) * W + X;
            const int V = Frame.PixelData[size_t(At)];
            if (V == Transparent || V >= Entries) continue;
            const uint8_t* Before = Shown.At(Frame.Left() + X, Frame.Top() + Y);
            if (Before == nullptr || std::memcmp(Before, &Colors[size_t(V) * 3], 3) != 0) return At;
        }
    return -1;
}

void PixelsChanged(TGIFSubImage& Frame) {
    Frame.DiscardRenderedBitmap();
    Frame.DiscardMask();
}

// ---------------------------------------------------------------------------------------------
// In the encoder's strings

// The strings TLZWEncoder holds while it writes given pixels, and the moments it starts afresh:
// a code for every string until code 4095, whose turn clears the table instead, and a clear
// where the dictionary's probe cycle would be full.
class TLZWShadow {
public:
    TLZWShadow() : Children(std::make_unique<uint16_t[]>(size_t(256) * TableSize)) {}

    void Begin(int MinCodeSize) {
        FirstFreeCode = (1 << std::clamp(MinCodeSize, 2, 8)) + 2;
        CountCycles = TableSize - 1 - FirstFreeCode >= TProbeCycles::CycleLength;
        Wipe();
    }
    // The code of string Match + Pixel, 0 when the table has none.
    int Child(uint32_t Match, uint32_t Pixel) const {
        return Children[size_t(Pixel) * TableSize + Match];
    }
    // Match + Pixel was not found: Match goes out and the string is added, or the table starts
    // afresh.
    void Miss(uint32_t Match, uint32_t Pixel) {
        const bool Room = !CountCycles || Cycles.Take(Match, Pixel);
        if (NextCode < TableSize - 1 && Room) {
            const size_t Index = size_t(Pixel) * TableSize + Match;
            Children[Index] = uint16_t(NextCode++);
            Added.push_back(uint32_t(Index));
        } else {
            Wipe();
        }
    }

private:
    static constexpr int TableSize = 4096;

    void Wipe() {
        for (uint32_t Index : Added)
            Children[Index] = 0;
        Added.clear();
        NextCode = FirstFreeCode;
        Cycles.Reset();
    }

    std::unique_ptr<uint16_t[]> Children;
    std::vector<uint32_t> Added;
    int FirstFreeCode = 0;
    int NextCode = 0;
    bool CountCycles = false;
    TProbeCycles Cycles;
};

// ---------------------------------------------------------------------------------------------
// Over time

// Out is the screen the output shows before the frame.
void HideFrame(TGIFSubImage& Frame, const TScreen& Out, int Bound, TTableBounds& Tables) {
    // A transparency flag on a second control extension has no index this frame could use.
    if (Frame.UsesTransparency && Frame.ControlExtension == nullptr) return;
    int D = TransparentIndexOf(Frame);
    // A new entry takes the index after the table's last, which pixels of a damaged frame may
    // already hold.
    if (D < 0 && (!Frame.CanGainTransparency() || HoldsUndefinedIndices(Frame))) return;
    const int Entries = Frame.EffectiveColorTable()->EntryCount;
    if (D >= Entries) return;
    const std::array<uint8_t, 768> Colors = TableColors(Frame);
    Bound = Tables.Of(Colors, Entries, D, Bound);
    const int64_t Anchor = AnchorPixel(Frame, Colors, Entries, D, Out);
    const int W = Frame.Width(), H = Frame.Height();
    uint8_t* Pixels = Frame.PixelData.get();
    // What the pixel shows: its colour, or where transparent what lies beneath.
    auto ColourAt = [&](int X, int Y) -> const uint8_t* {
        const int V = Pixels[size_t(Y) * size_t(W) + size_t(X)];
        if (V >= Entries) return nullptr;
        if (V != D) return &Colors[size_t(V) * 3];
        const int SX = Frame.Left() + X, SY = Frame.Top() + Y;
        return SX < Out.Width && SY < Out.Height ? Out.At(SX, SY) : nullptr;
    };
    std::vector<int64_t> Hidden;
    for (int Y = 0; Y < H && Frame.Top() + Y < Out.Height; ++Y)
        for (int X = 0; X < W && Frame.Left() + X < Out.Width; ++X) {
            const int64_t At = int64_t(Y) * W + X;
            const int V = Pixels[size_t(At)];
            if (V == D || V >= Entries || At == Anchor) continue;
            const uint8_t* Beneath = Out.At(Frame.Left() + X, Frame.Top() + Y);
            if (Beneath != nullptr && WithinLossyBound(Beneath, &Colors[size_t(V) * 3],
                                                       MaskedBound(Bound, W, H, X, Y, ColourAt)))
                Hidden.push_back(At);
        }
    if (Hidden.empty()) return;
    // The strings step takes transparency wherever the screen beneath is near enough, with
    // more room than this step has. Scattered among pixels that stay, hidden pixels cost more
    // than they save, and their pattern breaks the strings (a dithered picture drifting by a
    // shade). So this step hides near pixels only where that lets the frame be cropped: outside
    // the box of the pixels it must draw. What repeats the screen exactly it hides everywhere,
    // as the lossless step after compares with the frame before, which may now be transparent.
    std::vector<uint8_t> Near(size_t(W) * size_t(H));
    for (int64_t At : Hidden)
        Near[size_t(At)] = 1;
    int X0 = W, X1 = -1, Y0 = H, Y1 = -1;
    for (int Y = 0; Y < H && Frame.Top() + Y < Out.Height; ++Y)
        for (int X = 0; X < W && Frame.Left() + X < Out.Width; ++X) {
            const size_t At = size_t(Y) * size_t(W) + size_t(X);
            if (Near[At] || Pixels[At] == D) continue;
            X0 = std::min(X0, X);
            X1 = std::max(X1, X);
            Y0 = std::min(Y0, Y);
            Y1 = std::max(Y1, Y);
        }
    std::erase_if(Hidden, [&](int64_t At) {
        const int X = int(At % W), Y = int(At / W);
        return X >= X0 && X <= X1 && Y >= Y0 && Y <= Y1 &&
               std::memcmp(Out.At(Frame.Left() + X, Frame.Top() + Y),
                           &Colors[size_t(Pixels[size_t(At)]) * 3], 3) != 0;
    });
    if (Hidden.empty()) return;
    if (D < 0) {
        D = Frame.ObtainTransparentIndex();
        TGIFGraphicControlExtension* Control = ObtainControlExtension(Frame);
        Control->SetHasTransparency(true);
        Control->SetTransparentIndex(uint8_t(D));
    }
    for (int64_t At : Hidden)
        Pixels[size_t(At)] = uint8_t(D);
    PixelsChanged(Frame);
}

// For each pixel of a frame in the encoder's order, the values it may take, its own first.
struct TChoices {
    std::vector<uint8_t> Values;
    std::vector<uint32_t> Start; // pixel i's values are Values[Start[i]] to Values[Start[i + 1]]

    size_t Count() const { return Start.size() - 1; }
};

// Picks the frame's pixels along the strings the shadow holds: from each string start the
// longest path of allowed values the table holds, searched depth first with a few steps back.
class TStringPath {
public:
    TStringPath(const TChoices& AChoices, TLZWShadow& AShadow)
        : Choices(AChoices), Shadow(AShadow), Path(MaxDepth), BestPath(MaxDepth),
          Node(MaxDepth + 1), NextTry(MaxDepth + 1) {}

    std::vector<uint8_t> Pick() {
        const size_t N = Choices.Count();
        std::vector<uint8_t> Picked(N);
        if (N == 0) return Picked;
        uint32_t Match = PickStart(0);
        Picked[0] = uint8_t(Match);
        for (size_t I = 1; I < N;) {
            const int Length = Longest(Match, I, 16);
            std::copy_n(BestPath.begin(), Length, Picked.begin() + ptrdiff_t(I));
            Match = BestNode;
            I += size_t(Length);
            if (I == N) break;
            const uint32_t Pixel = PickStart(I);
            Shadow.Miss(Match, Pixel);
            Picked[I++] = uint8_t(Pixel);
            Match = Pixel;
        }
        return Picked;
    }

private:
    static constexpr int MaxDepth = 4096; // no string is longer than the table has codes

    // The value a new string starts with at pixel I: of its first few choices, the one that
    // leads on furthest.
    uint32_t PickStart(size_t I) {
        const uint8_t* Values = Choices.Values.data() + Choices.Start[I];
        const int Count = int(std::min<uint32_t>(Choices.Start[I + 1] - Choices.Start[I], 4));
        uint32_t Best = Values[0];
        if (Count == 1 || I + 1 == Choices.Count()) return Best;
        int BestLength = -1;
        for (int c = 0; c < Count; ++c) {
            const int Length = Longest(Values[c], I + 1, 2);
            if (Length > BestLength) {
                BestLength = Length;
                Best = Values[c];
            }
        }
        return Best;
    }

    // The most pixels from I on that continue Match through the table; BestPath holds their
    // values and BestNode the string they end.
    int Longest(uint32_t Match, size_t I, int StepsBack) {
        const size_t N = Choices.Count();
        int Depth = 0, Best = 0, Same = 0; // Path and BestPath agree below Same
        Node[0] = Match;
        NextTry[0] = 0;
        BestNode = Match;
        for (;;) {
            const size_t At = I + size_t(Depth);
            bool Deeper = false;
            if (At < N && Depth < MaxDepth) {
                const uint8_t* Values = Choices.Values.data() + Choices.Start[At];
                const int Count = int(Choices.Start[At + 1] - Choices.Start[At]);
                for (int c = NextTry[size_t(Depth)]; c < Count; ++c)
                    if (const int Code = Shadow.Child(Node[size_t(Depth)], Values[c])) {
                        NextTry[size_t(Depth)] = c + 1;
                        Path[size_t(Depth)] = Values[c];
                        Same = std::min(Same, Depth);
                        ++Depth;
                        Node[size_t(Depth)] = uint32_t(Code);
                        NextTry[size_t(Depth)] = 0;
                        Deeper = true;
                        break;
                    }
            }
            if (Deeper) {
                if (Depth > Best) {
                    std::copy(Path.begin() + Same, Path.begin() + Depth, BestPath.begin() + Same);
                    Same = Best = Depth;
                    BestNode = Node[size_t(Depth)];
                }
                continue;
            }
            if (Depth == 0 || StepsBack-- == 0) break;
            --Depth;
        }
        return Best;
    }

    const TChoices& Choices;
    TLZWShadow& Shadow;
    std::vector<uint8_t> Path, BestPath;
    std::vector<uint32_t> Node;
    std::vector<int> NextTry;
    uint32_t BestNode = 0;
};

// The most values a pixel may take besides its own.
constexpr int MaxChoices = 15;

// What the frame's pixels must stay near: the screens the image showed, before the step, after
// the frame (Shown), and the output's before it (Out). Both are null where the step cannot
// follow the frames: opaque pixels then stay near their own colours, transparent ones stay.
struct TFrameTargets {
    const TScreen* Shown = nullptr;
    const TScreen* Out = nullptr;
};

void LengthenFrame(TGIFImage& Image, TGIFSubImage& Frame, TLZWShadow& Shadow, TTableBounds& Tables,
                   int Bound, const TFrameTargets& Targets, int64_t Anchor) {
    if (Frame.IsEmpty() || Frame.PixelData == nullptr || HoldsUndefinedIndices(Frame)) return;
    const int Entries = Frame.EffectiveColorTable()->EntryCount;
    const int Depth =
        Frame.ColorTable->EntryCount > 0 ? Frame.ColorTable->ColorDepth() : Image.ColorDepth();
    int D = TransparentIndexOf(Frame);
    if (D >= Entries) D = -1;
    const std::array<uint8_t, 768> Colors = TableColors(Frame);
    Bound = Tables.Of(Colors, Entries, D, Bound);
    const int W = Frame.Width(), H = Frame.Height();
    const int SW = Image.GetWidth(), SH = Image.GetHeight();
    uint8_t* Pixels = Frame.PixelData.get();

    // The opaque values near a colour, nearest first, for each colour and bound met.
    std::unordered_map<uint64_t, std::vector<uint8_t>> Near;
    auto NearValues = [&](const uint8_t* Target, int Allowed) -> const std::vector<uint8_t>& {
        const uint64_t Key = uint64_t(Target[0]) << 40 | uint64_t(Target[1]) << 32 |
                             uint64_t(Target[2]) << 24 | uint64_t(uint32_t(Allowed));
        auto [Found, New] = Near.try_emplace(Key);
        if (!New) return Found->second;
        std::vector<std::pair<int, uint8_t>> Ranked;
        for (int c = 0; c < Entries; ++c) {
            if (c == D || !WithinLossyBound(Target, &Colors[size_t(c) * 3], Allowed)) continue;
            const uint8_t* C = &Colors[size_t(c) * 3];
            const int R = C[0] - Target[0], G = C[1] - Target[1], B = C[2] - Target[2];
            Ranked.emplace_back(2 * R * R + 4 * G * G + 3 * B * B, uint8_t(c));
        }
        std::sort(Ranked.begin(), Ranked.end());
        for (size_t i = 0; i < Ranked.size() && int(i) < MaxChoices; ++i)
            Found->second.push_back(Ranked[i].second);
        return Found->second;
    };

    std::vector<int> Rows;
    if (Frame.IsInterlaced())
        ForEachInterlacedRow(H, [&](int Row) { Rows.push_back(Row); });
    else
        for (int Row = 0; Row < H; ++Row)
            Rows.push_back(Row);

    // What the pixel showed: its colour, or where transparent what lay beneath, when known;
    // where the backdrop shows, only transparency shows it.
    auto ShownAt = [&](int X, int Y) -> const uint8_t* {
        const int V = Pixels[size_t(Y) * size_t(W) + size_t(X)];
        if (V != D) return &Colors[size_t(V) * 3];
        const int SX = Frame.Left() + X, SY = Frame.Top() + Y;
        return Targets.Shown != nullptr && SX < SW && SY < SH ? Targets.Shown->At(SX, SY) : nullptr;
    };
    TChoices Choices;
    Choices.Start.reserve(size_t(W) * size_t(H) + 1);
    for (int Y : Rows) {
        const int SY = Frame.Top() + Y;
        for (int X = 0; X < W; ++X) {
            const int64_t At = int64_t(Y) * W + X;
            const int V = Pixels[size_t(At)];
            Choices.Start.push_back(uint32_t(Choices.Values.size()));
            Choices.Values.push_back(uint8_t(V));
            const int SX = Frame.Left() + X;
            // Pixels beyond the screen are never shown, and the anchor must stay.
            if (SX >= SW || SY >= SH || At == Anchor) continue;
            const uint8_t* Target = ShownAt(X, Y);
            if (Target == nullptr) continue;
            const int Allowed = MaskedBound(Bound, W, H, X, Y, ShownAt);
            for (uint8_t C : NearValues(Target, Allowed))
                if (C != V) Choices.Values.push_back(C);
            if (V != D && D >= 0 && Targets.Out != nullptr) {
                const uint8_t* Beneath = Targets.Out->At(SX, SY);
                if (Beneath != nullptr && WithinLossyBound(Beneath, Target, Allowed))
                    Choices.Values.push_back(uint8_t(D));
            }
        }
    }
    Choices.Start.push_back(uint32_t(Choices.Values.size()));

    Shadow.Begin(Depth);
    TStringPath Path(Choices, Shadow);
    const std::vector<uint8_t> Picked = Path.Pick();
    bool Changed = false;
    size_t I = 0;
    for (int Y : Rows) {
        uint8_t* Row = Pixels + size_t(Y) * size_t(W);
        for (int X = 0; X < W; ++X, ++I) {
            Changed |= Row[X] != Picked[I];
            Row[X] = Picked[I];
        }
    }
    if (Changed) PixelsChanged(Frame);
}

// Where the frame changed what the image showed but draws only what the output already shows
// (earlier frames moved there within the bound), one pixel takes the colour nearest what the
// image shows there that differs from what the output shows, so that the picture does not
// merge with the one before. A table without such a colour cannot keep it.
void KeepAChange(TGIFSubImage& Frame, const TScreen& Shown, const TScreen& Out, int Bound) {
    const int Entries = Frame.EffectiveColorTable()->EntryCount;
    const int D = TransparentIndexOf(Frame);
    const std::array<uint8_t, 768> Colors = TableColors(Frame);
    if (AnchorPixel(Frame, Colors, Entries, D, Out) >= 0) return;
    const int W = Frame.Width();
    for (int Y = 0; Y < Frame.Height() && Frame.Top() + Y < Out.Height; ++Y)
        for (int X = 0; X < W && Frame.Left() + X < Out.Width; ++X) {
            uint8_t& Pixel = Frame.PixelData[size_t(Y) * size_t(W) + size_t(X)];
            const uint8_t* Target = Shown.At(Frame.Left() + X, Frame.Top() + Y);
            const uint8_t* Before = Out.At(Frame.Left() + X, Frame.Top() + Y);
            if (Pixel >= Entries || Target == nullptr || Before == nullptr) continue;
            int Best = -1;
            int64_t BestDistance = 0;
            for (int c = 0; c < Entries; ++c) {
                const uint8_t* C = &Colors[size_t(c) * 3];
                if (c == D || std::memcmp(C, Before, 3) == 0 || !WithinLossyBound(C, Target, Bound))
                    continue;
                const int R = C[0] - Target[0], G = C[1] - Target[1], B = C[2] - Target[2];
                const int64_t Distance = 2 * R * R + 4 * G * G + 3 * B * B;
                if (Best < 0 || Distance < BestDistance) {
                    Best = c;
                    BestDistance = Distance;
                }
            }
            if (Best < 0) continue;
            Pixel = uint8_t(Best);
            PixelsChanged(Frame);
            return;
        }
}

} // namespace

void HideNearlyUnchanged(TGIFImage& Image, int Bound, const std::function<void()>& FrameDone) {
    if (Bound <= 0 || Image.FrameCount() < 2 || !Followable(Image)) return;
    TScreen Shown(Image.GetWidth(), Image.GetHeight()), Out(Image.GetWidth(), Image.GetHeight());
    TTableBounds Tables;
    for (int k = 0; k < Image.FrameCount(); ++k) {
        TGIFSubImage& Frame = *Image.FrameAt(k);
        // An empty frame ends a painter's pass.
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) break;
        const TGIFColorMap* Table = Frame.EffectiveColorTable();
        const bool ShownChanged = Shown.Paint(Frame, Table->Triples(), Table->EntryCount);
        // Over the first frame only the backdrop lies beneath.
        if (k > 0) HideFrame(Frame, Out, Bound, Tables);
        if (k > 0 && ShownChanged) KeepAChange(Frame, Shown, Out, Bound);
        Table = Frame.EffectiveColorTable(); // a transparent entry may have been added
        Out.Paint(Frame, Table->Triples(), Table->EntryCount);
        FrameDone();
    }
}

void LengthenStrings(TGIFImage& Image, int Bound, const std::function<void()>& FrameDone) {
    if (Bound <= 0 || Image.EncodingMethod != emLZW) return;
    TLZWShadow Shadow;
    TTableBounds Tables;
    // An image of one frame is painted as a still; frames the step cannot follow keep their
    // transparent pixels, and their opaque pixels still show their own colours.
    if (Image.FrameCount() < 2 || !Followable(Image)) {
        for (int k = 0; k < Image.FrameCount(); ++k) {
            LengthenFrame(Image, *Image.FrameAt(k), Shadow, Tables, Bound, {}, -1);
            FrameDone();
        }
        return;
    }
    TScreen Shown(Image.GetWidth(), Image.GetHeight()), Out(Image.GetWidth(), Image.GetHeight());
    for (int k = 0; k < Image.FrameCount(); ++k) {
        TGIFSubImage& Frame = *Image.FrameAt(k);
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) break;
        const TGIFColorMap* Table = Frame.EffectiveColorTable();
        const bool ShownChanged = Shown.Paint(Frame, Table->Triples(), Table->EntryCount);
        const int64_t Anchor = k > 0 ? AnchorPixel(Frame, TableColors(Frame), Table->EntryCount,
                                                   TransparentIndexOf(Frame), Out)
                                     : -1;
        LengthenFrame(Image, Frame, Shadow, Tables, Bound, {&Shown, &Out}, Anchor);
        if (k > 0 && ShownChanged && Anchor < 0) KeepAChange(Frame, Shown, Out, Bound);
        Out.Paint(Frame, Table->Triples(), Table->EntryCount);
        FrameDone();
    }
}
