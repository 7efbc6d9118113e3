/*
 * Derives a palette from a picture by sorting its pixels into an octree. Each pixel walks from the
 * root, one bit of each channel choosing the child, until it reaches a leaf that sums up the
 * colours it receives. As soon as the leaves exceed the limit, the deepest interior nodes are
 * folded into leaves, so the tree stays small while the picture is read. ExtractColors then
 * averages each leaf, and QuantizedPalette places these averages in a palette, alone or between
 * the system colours.
 */
#include "gif/reduction/TColorQuantizer.h"

#include "gif/reduction/FixedPalettes.h"

#include <algorithm>

namespace {

constexpr uint8_t LevelMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
constexpr int PaletteSize = 256;
constexpr int SystemColorsAtStart = 10;
constexpr int QuantizedBesideSystemColors = 236;

// Level 0 looks at the top bit of each channel. Red 0xC0, green 0x40, blue 0x80 gives 4 + 0 + 1 =
// 5 at level 0 and 4 + 2 + 0 = 6 at level 1.
inline int ChildIndex(uint8_t Red, uint8_t Green, uint8_t Blue, int Level) {
    const uint8_t Mask = LevelMask[Level];
    return ((Red & Mask) ? 4 : 0) | ((Green & Mask) ? 2 : 0) | ((Blue & Mask) ? 1 : 0);
}

// Out is a reference, so each leaf moves it on and the next sibling continues behind it.
void ExtractLeaves(const TOctreeNode* Node, uint8_t*& Out) {
    if (Node->IsTerminal) {
        // A leaf without hits gives black.
        const int64_t Hits = Node->HitCount;
        Out[0] = Hits ? uint8_t(Node->BlueTotal / Hits) : 0;
        Out[1] = Hits ? uint8_t(Node->GreenTotal / Hits) : 0;
        Out[2] = Hits ? uint8_t(Node->RedTotal / Hits) : 0;
        Out[3] = 0;
        Out += 4;
        return;
    }
    for (const auto& Child : Node->Children)
        if (Child) ExtractLeaves(Child.get(), Out);
}

} // namespace

// At least one leaf, or merging could never bring the tree down to the limit; at most a
// palette's worth, which is what ExtractColors has room for.
TColorQuantizer::TColorQuantizer(int AMaxLeaves, int ATreeDepth)
    : MaxLeaves(std::clamp(AMaxLeaves, 1, PaletteSize)), TreeDepth(std::clamp(ATreeDepth, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() {
    FreeSubtree(Root);
}

bool TColorQuantizer::AddImage(TDIBReader* Reader) {
    const int Width = Reader->TargetBitmap->Width(), Height = Reader->TargetBitmap->Height();
    for (int Row = 0; Row < Height; ++Row) {
        const uint8_t* Pixel = Reader->RowStart(Row);
        for (int Column = 0; Column < Width; ++Column, Pixel += 3) {
            InsertColor(Root, Pixel[2], Pixel[1], Pixel[0], 0);
            // A loop, because folding a node with a single child swaps one leaf for another and
            // leaves the count as it was.
            while (LeavesInTree > MaxLeaves)
                MergeDeepest();
        }
    }
    return true;
}

// A loop rather than a call per level: this runs for every pixel of the picture.
void TColorQuantizer::InsertColor(std::unique_ptr<TOctreeNode>& NodeRef, uint8_t Red, uint8_t Green,
                                  uint8_t Blue, int Level) {
    std::unique_ptr<TOctreeNode>* Ref = &NodeRef;
    for (;; ++Level) {
        if (!*Ref) *Ref = NewNode(Level);
        TOctreeNode& Node = **Ref;
        if (Node.IsTerminal) {
            ++Node.HitCount;
            Node.RedTotal += Red;
            Node.GreenTotal += Green;
            Node.BlueTotal += Blue;
            return;
        }
        // Interior nodes lie above TreeDepth, which is at most 8, so Level is at most 7 here and
        // LevelMask is not overrun.
        Ref = &Node.Children[ChildIndex(Red, Green, Blue, Level)];
    }
}

std::unique_ptr<TOctreeNode> TColorQuantizer::NewNode(int Level) {
    auto Node = GuardAllocation([] { return std::make_unique<TOctreeNode>(); });
    if (Level == TreeDepth) {
        Node->IsTerminal = true;
        ++LeavesInTree;
    } else {
        Node->NextReducible = ReducibleLists[Level];
        ReducibleLists[Level] = Node.get();
    }
    return Node;
}

void TColorQuantizer::MergeDeepest() {
    int Level = TreeDepth - 1;
    while (Level > 0 && ReducibleLists[Level] == nullptr)
        --Level;
    // No deeper level has an interior node left, so the children of this one are all leaves and
    // freeing them leaves no dangling entry in the lists.
    TOctreeNode* Node = ReducibleLists[Level];
    // Only a tree with more leaves than wanted is merged, so some interior node exists.
    if (Node == nullptr) return;
    ReducibleLists[Level] = Node->NextReducible;
    Node->NextReducible = nullptr;

    int64_t Red = 0, Green = 0, Blue = 0;
    int Merged = 0;
    for (auto& Child : Node->Children) {
        if (!Child) continue;
        Node->HitCount += Child->HitCount;
        Red += Child->RedTotal;
        Green += Child->GreenTotal;
        Blue += Child->BlueTotal;
        FreeSubtree(Child);
        ++Merged;
    }
    Node->IsTerminal = true;
    Node->RedTotal = Red;
    Node->GreenTotal = Green;
    Node->BlueTotal = Blue;
    // Three children folded into one leaf lower the count by two.
    LeavesInTree -= Merged - 1;
}

void TColorQuantizer::ExtractColors(uint8_t* Buffer) const {
    if (Root) ExtractLeaves(Root.get(), Buffer);
}

// The reducible lists are not updated here, so an interior node has to be unlinked first unless
// the whole tree is going away.
void TColorQuantizer::FreeSubtree(std::unique_ptr<TOctreeNode>& NodeRef) {
    if (!NodeRef) return;
    for (int i = 7; i >= 0; --i)
        FreeSubtree(NodeRef->Children[i]);
    NodeRef.reset();
}

HPALETTE QuantizedPalette(TDIBReader* Reader, int Colors, int Depth, bool WithSystemColors) {
    TLogPalette Palette;
    Palette.palPalEntry.assign(PaletteSize, TPaletteEntry{0, 0, 0, PC_NOCOLLAPSE});
    Colors = std::clamp(Colors, 1, PaletteSize);
    int EntryCount = Colors;
    int FirstQuantized = 0;
    if (WithSystemColors) {
        TPaletteEntry System[20];
        int Count = GetPaletteEntries(DefaultPalette(), 0, 20, System);
        // Entries 0 to 9 keep their place; entry 10 goes to 246 and entry 19 to 255.
        for (int i = 0; i < Count; ++i)
            Palette.palPalEntry[i < SystemColorsAtStart ? i : PaletteSize - 20 + i] = System[i];
        // The caller's colour count gives way to 256 - 20 = 236 here.
        Colors = QuantizedBesideSystemColors;
        FirstQuantized = SystemColorsAtStart;
        EntryCount = PaletteSize;
    }

    uint8_t Extracted[PaletteSize * 4] = {};
    int Leaves;
    {
        TColorQuantizer Quantizer(Colors, Depth);
        Quantizer.AddImage(Reader);
        Leaves = std::min(Quantizer.LeavesInTree, Colors);
        Quantizer.ExtractColors(Extracted);
    }
    for (int i = 0; i < Leaves && FirstQuantized + i < PaletteSize; ++i)
        Palette.palPalEntry[FirstQuantized + i] = {Extracted[4 * i + 2], Extracted[4 * i + 1],
                                                   Extracted[4 * i], 0};
    // The size follows the request, not the leaves found: 16 colours for a picture with 5 give 16
    // entries, the last 11 black.
    Palette.palPalEntry.resize(size_t(EntryCount));
    return CreatePalette(Palette);
}

HPALETTE QuantizedPaletteOfBitmap(TBitmap* Bitmap, int Colors, int Depth, bool WithSystemColors) {
    TDIBReader Reader(Bitmap, pf24bit);
    return QuantizedPalette(&Reader, Colors, Depth, WithSystemColors);
}
