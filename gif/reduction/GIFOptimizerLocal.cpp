// The local-table step. A full table leaves a frame no index for transparency, so the pixels
// that repeat the picture beneath must be drawn again. An index of its table that the frame no
// longer draws, or a local table of the colours it still needs with one entry to spare, lets
// them go transparent; when the frame needs few colours the table is short and every code is
// narrower too. Each frame takes whichever of these encodes smallest, or stays as it is.
#include "gif/reduction/GIFOptimizerLocal.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include "gif/encoding/TStringTable.h"

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFComposer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A colour as one number, for finding equal entries.
uint32_t ColorKey(const TGIFColorMap& Table, int Index) {
    const uint8_t* T = Table.Triples() + 3 * Index;
    return uint32_t(T[0]) << 16 | uint32_t(T[1]) << 8 | T[2];
}

// A candidate for the frame: its pixels on a table of Colors, and the index of the transparent
// entry (-1 for none), which then is the table's last. With KeepTable the frame keeps its table
// and Transparent is one of its indices that the pixels still drawn do not use.
struct TCandidate {
    std::vector<uint8_t> Pixels;
    std::vector<uint32_t> Colors;
    int Transparent = -1;
    bool KeepTable = false;

    int EntryCount() const { return int(Colors.size()) + (Transparent >= 0 ? 1 : 0); }
};

// A hidden pixel shows the same whether it is transparent or keeps its own colour: Source holds
// its index before, AltOf maps that to the new table (-1 when the table lacks it). The choices
// are made as a greedy LZW encoder with a dictionary like the encoder's would want them: each
// string is the longest the dictionary holds for any choice of the hidden pixels it covers, and
// the pixel after it, which starts the next string, takes the value that lets that one go
// further. Pixels is in row order; an interlaced frame is encoded in another order, so its
// hidden pixels all stay transparent.
// The dictionary's strings, in a string table of the thread's own.
struct THiddenFillTable;
class TChildren {
public:
    TChildren() : Table(TStringTable::ForThread<THiddenFillTable>()) { Table.Wipe(); }
    ~TChildren() { Table.Wipe(); }
    TChildren(const TChildren&) = delete;
    TChildren& operator=(const TChildren&) = delete;

    int Find(int Node, int Value) const { return Table.Find(Node, Value); }
    void Add(int Node, int Value, uint16_t Code) { Table.Add(Node, Value, Code); }
    void Clear() { Table.Wipe(); }

private:
    TStringTable& Table;
};

class THiddenFill {
public:
    THiddenFill(std::vector<uint8_t>& APixels, const uint8_t* ASource,
                const std::vector<bool>& AHidden, const std::array<int, 256>& AAltOf,
                int ATransparent)
        : Pixels(APixels), Source(ASource), Hidden(AHidden), AltOf(AAltOf),
          Transparent(ATransparent) {}

    void Run(int Depth) {
        const int FirstFree = (1 << std::max(Depth, 2)) + 2;
        int NextCode = FirstFree;
        const size_t N = Pixels.size();
        int Roots[2];
        int RootCount = OptionsAt(0, Roots);
        for (size_t I = 0; I < N;) {
            Search(I, Roots, RootCount);
            std::copy(Best.begin(), Best.end(), Pixels.begin() + std::ptrdiff_t(I));
            const size_t End = I + Best.size();
            const int Node = BestNode;
            if (End >= N) break;
            // The pixel that ends the string starts the next one: of its two values, the one
            // whose string goes further.
            int Options[2];
            int Next = OptionsAt(End, Options) == 2 ? Further(End, Options) : -1;
            if (Next < 0) Next = Options[0];
            if (NextCode < 4096) {
                Children.Add(Node, Next, uint16_t(NextCode++));
            } else {
                Children.Clear(); // the encoder's table is full: it clears
                NextCode = FirstFree;
            }
            Pixels[End] = uint8_t(Next);
            Roots[0] = Next;
            RootCount = 1;
            I = End;
        }
    }

private:
    // The most dictionary nodes one string's search visits; past it the longest so far stands.
    static constexpr int SearchLimit = 512;

    struct TStep {
        uint16_t Node;
        size_t Pos;
        int Tried;
    };

    int OptionsAt(size_t I, int (&Options)[2]) const {
        if (!Hidden[I]) {
            Options[0] = Pixels[I];
            return 1;
        }
        Options[0] = Transparent;
        const int Alt = AltOf[Source[I]];
        if (Alt < 0 || Alt == Transparent) return 1;
        Options[1] = Alt;
        return 2;
    }

    // Of the two Options at I, the one whose string goes further; transparency on a tie.
    int Further(size_t I, const int (&Options)[2]) {
        Search(I, Options, 1);
        const size_t First = Best.size();
        Search(I, Options + 1, 1);
        return Best.size() > First ? Options[1] : Options[0];
    }

    // The longest string the dictionary holds from I, starting with one of Roots: its pixels in
    // Best, its code in BestNode.
    void Search(size_t I, const int* Roots, int RootCount) {
        Best.clear();
        int Visits = 0;
        for (int r = 0; r < RootCount; ++r) {
            Path.assign(1, uint8_t(Roots[r]));
            Common = 0;
            if (Best.empty()) {
                Best = Path;
                BestNode = Roots[r];
            }
            if (Best[0] == Path[0]) Common = 1;
            Stack.assign(1, TStep{uint16_t(Roots[r]), I + 1, 0});
            while (!Stack.empty() && Visits < SearchLimit) {
                TStep& Step = Stack.back();
                int Options[2];
                const int Count = Step.Pos < Pixels.size() ? OptionsAt(Step.Pos, Options) : 0;
                if (Step.Tried >= Count) {
                    Stack.pop_back();
                    Path.pop_back();
                    Common = std::min(Common, Path.size());
                    continue;
                }
                const int Value = Options[Step.Tried++];
                const int Child = Children.Find(Step.Node, Value);
                if (Child < 0) continue;
                ++Visits;
                const size_t Pos = Step.Pos + 1;
                Path.push_back(uint8_t(Value));
                Stack.push_back(TStep{uint16_t(Child), Pos, 0});
                if (Path.size() > Best.size()) {
                    // Only what differs from the best so far is copied: a string that grows
                    // pixel by pixel costs no copy of itself each time.
                    Best.resize(Common);
                    Best.insert(Best.end(), Path.begin() + std::ptrdiff_t(Common), Path.end());
                    Common = Path.size();
                    BestNode = Child;
                }
            }
        }
    }

    std::vector<uint8_t>& Pixels;
    const uint8_t* Source;
    const std::vector<bool>& Hidden;
    const std::array<int, 256>& AltOf;
    const int Transparent;
    TChildren Children;
    std::vector<TStep> Stack;
    std::vector<uint8_t> Path, Best;
    size_t Common = 0; // Path and Best agree on their first Common pixels
    int BestNode = 0;
};

void FillHidden(std::vector<uint8_t>& Pixels, const uint8_t* Source,
                const std::vector<bool>& Hidden, const std::array<int, 256>& AltOf, int Transparent,
                int Depth, bool Interlaced) {
    if (Interlaced) return;
    THiddenFill(Pixels, Source, Hidden, AltOf, Transparent).Run(Depth);
}

// Maps the frame's pixels to a table of the distinct colours they show, leaving the pixels
// Hidden marks to a transparent entry when Hide is set. Answers false when more than Limit
// entries would be needed.
bool MakeCandidate(const TGIFSubImage& Frame, const TGIFColorMap& Table,
                   const std::vector<bool>& Hidden, bool Hide, int Limit, TCandidate& Out) {
    std::array<int, 256> NewIndex;
    NewIndex.fill(-1);
    const size_t Count = size_t(Frame.Width()) * size_t(Frame.Height());
    GuardAllocation([&] { Out.Pixels.resize(Count); });
    Out.Colors.clear();
    Out.KeepTable = false;
    const uint8_t* P = Frame.PixelData.get();
    bool AnyHidden = false;
    for (size_t i = 0; i < Count; ++i) {
        if (Hide && Hidden[i]) {
            AnyHidden = true;
            continue;
        }
        int& N = NewIndex[P[i]];
        if (N < 0) {
            const uint32_t Color = ColorKey(Table, P[i]);
            const auto Found = std::find(Out.Colors.begin(), Out.Colors.end(), Color);
            N = int(Found - Out.Colors.begin());
            if (Found == Out.Colors.end()) Out.Colors.push_back(Color);
        }
        Out.Pixels[i] = uint8_t(N);
    }
    Out.Transparent = AnyHidden ? int(Out.Colors.size()) : -1;
    if (Out.EntryCount() > Limit || Out.EntryCount() == 0) return false;
    if (AnyHidden)
        for (size_t i = 0; i < Count; ++i)
            if (Hidden[i]) Out.Pixels[i] = uint8_t(Out.Transparent);
    if (Out.Transparent >= 0) {
        // A hidden pixel whose colour the table keeps may show it instead.
        std::array<int, 256> AltOf;
        for (int j = 0; j < 256; ++j) {
            const auto Found =
                j < Table.EntryCount
                    ? std::find(Out.Colors.begin(), Out.Colors.end(), ColorKey(Table, j))
                    : Out.Colors.end();
            AltOf[j] = Found != Out.Colors.end() ? int(Found - Out.Colors.begin()) : -1;
        }
        FillHidden(Out.Pixels, P, Hidden, AltOf, Out.Transparent, BitsForColors(Out.EntryCount()),
                   Frame.IsInterlaced());
    }
    return true;
}

// Keeps the frame's table and makes the pixels Hidden marks transparent through an index of it
// that no other pixel uses; answers false when every index is still needed.
bool BorrowIndex(const TGIFSubImage& Frame, int Entries, int Depth, const std::vector<bool>& Hidden,
                 TCandidate& Out) {
    std::array<bool, 256> Used{};
    const size_t Count = size_t(Frame.Width()) * size_t(Frame.Height());
    const uint8_t* P = Frame.PixelData.get();
    for (size_t i = 0; i < Count; ++i)
        if (!Hidden[i]) Used[P[i]] = true;
    const auto Free = std::find(Used.begin(), Used.begin() + Entries, false);
    if (Free == Used.begin() + Entries) return false;
    Out.Transparent = int(Free - Used.begin());
    Out.KeepTable = true;
    Out.Colors.clear();
    GuardAllocation([&] { Out.Pixels.assign(P, P + Count); });
    for (size_t i = 0; i < Count; ++i)
        if (Hidden[i]) Out.Pixels[i] = uint8_t(Out.Transparent);
    std::array<int, 256> Same;
    for (int j = 0; j < 256; ++j)
        Same[j] = j;
    FillHidden(Out.Pixels, P, Hidden, Same, Out.Transparent, Depth, Frame.IsInterlaced());
    return true;
}

int64_t CandidateSize(TGIFImage& Image, const TGIFSubImage& Frame, const TCandidate& C) {
    const int Entries = C.EntryCount();
    return TableBytes(Entries) +
           EncodedSize(Image, Frame, C.Pixels.data(), BitsForColors(Entries), Entries);
}

// A colour for the transparent entry that no other entry has: it never shows, and a reader that
// goes by colours cannot mistake it for one that does.
uint32_t UnusedColor(const std::vector<uint32_t>& Colors) {
    uint32_t Color = 0;
    while (std::find(Colors.begin(), Colors.end(), Color) != Colors.end())
        ++Color;
    return Color;
}

TColor ColorOf(uint32_t Key) {
    return TGIFColorMap::TripleToColor(uint8_t(Key >> 16), uint8_t(Key >> 8), uint8_t(Key));
}

void SetTable(TGIFColorMap& Table, const TCandidate& C) {
    Table.Reset();
    for (uint32_t Color : C.Colors)
        Table.AppendColor(ColorOf(Color));
    if (C.Transparent >= 0) Table.AppendColor(ColorOf(UnusedColor(C.Colors)));
}

void Apply(TGIFSubImage& Frame, TCandidate& C) {
    auto Pixels = GuardAllocation([&] { return std::make_unique<uint8_t[]>(C.Pixels.size()); });
    std::memcpy(Pixels.get(), C.Pixels.data(), C.Pixels.size());
    auto Guard = LockRendering(Frame.OwnerImage);
    Frame.PixelData = std::move(Pixels);
    if (!C.KeepTable) SetTable(*Frame.ColorTable, C);
    if (C.Transparent >= 0) {
        TGIFGraphicControlExtension* Control = ObtainControlExtension(Frame);
        Control->SetHasTransparency(true);
        Control->SetTransparentIndex(uint8_t(C.Transparent));
    }
    Frame.DiscardRenderedBitmap();
    Frame.DiscardMask();
}

// Whether the step may work on the frame: it shows pixels, has no transparency and no room to
// gain one, every pixel has a colour, and its disposal keeps what it drew or brings back the
// picture before it (a restore to the background and the undefined values are left alone).
bool Eligible(TGIFSubImage& Frame) {
    if (Frame.IsEmpty() || Frame.PixelData == nullptr || Frame.UsesTransparency) return false;
    if (int64_t(Frame.PixelDataSize) < int64_t(Frame.Width()) * Frame.Height()) return false;
    const TFrameDisposal Disposal = DisposalOf(Frame);
    if (Disposal != fdUnspecified && Disposal != fdKeep && Disposal != fdRestorePrevious)
        return false;
    if (Frame.CanGainTransparency()) return false;
    const int Entries = Frame.EffectiveColorTable()->EntryCount;
    const uint8_t* P = Frame.PixelData.get();
    return Entries > 0 &&
           std::all_of(P, P + Frame.PixelDataSize, [Entries](uint8_t V) { return V < Entries; });
}

// A control extension's bytes in the file.
constexpr int64_t ControlBytes = 8;

// Whether giving the frame transparency adds a control extension to the file: it has none, or
// one that the cleanup drops while it carries nothing but a zero delay.
bool ControlNeeded(const TGIFSubImage& Frame) {
    const TGIFGraphicControlExtension* Control = Frame.ControlExtension;
    if (Control == nullptr) return true;
    const TFrameDisposal Disposal = Control->DisposalMethod();
    return Control->DelayHundredths() == 0 && !Control->WaitForInput() &&
           (Disposal == fdUnspecified || Disposal == fdKeep);
}

// A still (an image of one frame) is painted by Draw, not composed: it hides nothing.
void ImproveFrame(TGIFImage& Image, TGIFSubImage& Frame, const TRect& Screen, TComposedView& A,
                  TComposedView& B, bool Still) {
    TGIFColorMap& Table = *Frame.EffectiveColorTable();
    const int W = Frame.Width(), H = Frame.Height();
    // A pixel that changes neither composition repeats a known picture, or lies off the screen.
    std::vector<bool> Hidden;
    GuardAllocation([&] { Hidden.assign(size_t(W) * size_t(H), false); });
    bool AnyHidden = false;
    for (int Y = 0; Y < H; ++Y) {
        const int SY = Frame.Top() + Y;
        for (int X = 0; X < W; ++X) {
            const int SX = Frame.Left() + X;
            const bool OnScreen = SX < Screen.Right && SY < Screen.Bottom;
            if (Still || (OnScreen && (A.Changed(SX, SY) || B.Changed(SX, SY)))) continue;
            Hidden[size_t(Y) * size_t(W) + size_t(X)] = true;
            AnyHidden = true;
        }
    }
    const bool Local = Frame.ColorTable->EntryCount > 0;
    const int Depth = Local ? Table.ColorDepth() : Image.ColorDepth();
    const int Limit = Local ? Table.EntryCount : 1 << Depth;
    const int64_t OwnTable = Local ? TableBytes(Table.EntryCount) : 0;
    int64_t Best = OwnTable + EncodedSize(Image, Frame, Frame.PixelData.get(), Depth, Limit);
    // Transparency may need a control extension the frame would otherwise do without.
    const int64_t Control = ControlNeeded(Frame) ? ControlBytes : 0;
    TCandidate Chosen, Trial;
    bool Found = false;
    const auto Consider = [&](int64_t Size) {
        if (Trial.Transparent >= 0) Size += Control;
        if (Size >= Best) return;
        Best = Size;
        std::swap(Chosen, Trial);
        Found = true;
    };
    // An index of its own table that the frame no longer shows costs no table at all.
    if (AnyHidden && BorrowIndex(Frame, Table.EntryCount, Depth, Hidden, Trial))
        Consider(OwnTable + EncodedSize(Image, Frame, Trial.Pixels.data(), Depth, Limit));
    for (const bool Hide : {true, false}) {
        if (Hide && !AnyHidden) continue;
        if (!MakeCandidate(Frame, Table, Hidden, Hide, 256, Trial)) continue;
        // Without hidden pixels a local table pays only with narrower codes.
        if (!Hide && BitsForColors(Trial.EntryCount()) >= Depth) continue;
        Consider(CandidateSize(Image, Frame, Trial));
    }
    if (Found) Apply(Frame, Chosen);
}

} // namespace

void GiveLocalTables(TGIFImage& Image, const std::function<void()>& FrameDone) {
    const TRect Screen{0, 0, Image.GetWidth(), Image.GetHeight()};
    const int64_t Pixels = int64_t(Screen.Right) * Screen.Bottom;
    if (Pixels <= 0 || Pixels > std::min(MaxImagePixels, OptimizeScreenPixels)) return;
    if (HoldsUndefinedIndices(Image)) return;
    // A frame's eligibility is its own, and improving it changes no other frame: the animation
    // is composed only as far as the last frame the step may work on.
    int Last = Image.FrameCount() - 1;
    while (Last >= 0 && !Eligible(*Image.FrameAt(Last)))
        --Last;
    if (Last < 0) return;
    TComposedView A(Image, RGB(0, 0, 0)), B(Image, RGB(255, 255, 255));
    try {
        TCompositionPair Pair(Image);
        const auto ComposeViews = [&] {
            return Pair.Compose(
                A.Composer.FrameIndex(), [&] { return A.Next(); }, [&] { return B.Next(); });
        };
        for (int k = 0; k <= Last && ComposeViews(); ++k) {
            TGIFSubImage& Frame = *Image.FrameAt(k);
            if (Eligible(Frame)) ImproveFrame(Image, Frame, Screen, A, B, Image.FrameCount() == 1);
            FrameDone();
        }
    } catch (const GIFException&) {
        // A frame that cannot be drawn stops a painter as well; it and what follows stay.
    }
}
