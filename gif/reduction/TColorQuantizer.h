// The octree colour quantizer: derives a palette of at most MaxLeaves colours from a picture.
#pragma once

#include "gif/frames/TDIB.h"

#include <cstdint>
#include <memory>

class TOctreeNode {
public:
    bool IsTerminal = false;
    int32_t HitCount = 0;
    // 64 bits: a picture of more than 8 million pixels of one colour overflows 32.
    int64_t RedTotal = 0;
    int64_t GreenTotal = 0;
    int64_t BlueTotal = 0;
    TOctreeNode* NextReducible = nullptr; // not owned; the next interior node of the same level
    std::unique_ptr<TOctreeNode> Children[8];
};

class TColorQuantizer : public TObject {
public:
    TColorQuantizer(int AMaxLeaves, int ATreeDepth);
    ~TColorQuantizer() override;
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Feeds every pixel of a 24-bit reader (blue, green, red), row 0 first.
    bool AddImage(TDIBReader* Reader);
    // One entry (blue, green, red, 0) per leaf, in tree order; Buffer has room for 256.
    void ExtractColors(uint8_t* Buffer) const;

    void InsertColor(std::unique_ptr<TOctreeNode>& NodeRef, uint8_t Red, uint8_t Green,
                     uint8_t Blue, int Level);
    // Folds the children of the most recently created interior node of the deepest level that
    // still has one into that node.
    void MergeDeepest();
    // Children 7 down to 0 first, then the node.
    void FreeSubtree(std::unique_ptr<TOctreeNode>& NodeRef);

    std::unique_ptr<TOctreeNode> Root;
    int32_t LeavesInTree = 0;
    TOctreeNode* ReducibleLists[8] = {}; // per level, the most recently created first
    int32_t MaxLeaves;
    int32_t TreeDepth;

private:
    // A node of the given level: a leaf at the tree's depth, else an interior node at the head of
    // its level's reducible list.
    std::unique_ptr<TOctreeNode> NewNode(int Level);
};

// A palette of Colors quantized colours, black where the picture has fewer; with the system
// colours, the platform's 20 static colours take positions 0 to 9 and 246 to 255 and 236
// quantized colours sit between them. Reader rows are 24 bits.
HPALETTE QuantizedPalette(TDIBReader* Reader, int Colors, int Depth, bool WithSystemColors);
// The same for a bitmap, which is converted to 24 bits per pixel on the way.
HPALETTE QuantizedPaletteOfBitmap(TBitmap* Bitmap, int Colors, int Depth, bool WithSystemColors);
