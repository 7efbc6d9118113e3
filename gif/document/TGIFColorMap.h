// Colour tables: the global table of the header and the local table of a frame.
#pragma once

#include "gif/document/GIFCommon.h"
#include "gif/document/ObjectBlocks.h"
#include "platform/Canvas.h"

#include <array>
#include <memory>

class TGIFHeader;
class TGIFSubImage;

// The sort moves both fields together, so a record's final position is the new index of entry
// OriginalIndex.
struct TColorUsage {
    int32_t Hits = 0;
    int32_t OriginalIndex = 0;
};

using TColorUsageTable = std::array<TColorUsage, 256>;
using TColorRemap = std::array<uint8_t, 256>;

// The object itself comes from the thread's kept blocks, while the triples are a separate heap
// buffer. The destructor is virtual, so deleting through a base pointer still gives operator
// delete the real object's size, by which the block finds its shelf.
class TGIFColorMap : public TPersistent, public TBlockAllocated {
public:
    TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    void Assign(TPersistent* Source) override;

    virtual void ReportIssue(TIssueLevel Level, const std::string& Message) = 0;
    virtual void CountUsage(TColorUsageTable& Usage) = 0;
    // Map is indexed by the old entry and gives the new one; slots at or beyond EntryCount mean
    // nothing.
    virtual void RemapPixels(const TColorRemap& Map) = 0;
    virtual bool ReorderByUse() = 0;
    // Also called from the subclass destructors after Reset, so an implementation must not rely on
    // entries being present.
    virtual void NotifyChanged() = 0;

    // Frees the buffer and zeroes the counts, but does not call NotifyChanged.
    void Reset();

    static void ColorToTriple(TColor Color, uint8_t& Red, uint8_t& Green, uint8_t& Blue);
    static TColor TripleToColor(uint8_t Red, uint8_t Green, uint8_t Blue);

    void WriteTable(TStream& Stream) const;
    void ReadTable(TStream& Stream, int Count);
    int ColorDepth() const { return BitsForColors(EntryCount); }

    int FindColor(TColor Color) const;
    void EnsureRoom(int Count);
    int AppendColor(TColor Color);
    int AppendUniqueColor(TColor Color);
    void RemoveAt(int Index);
    TColor ColorAt(int Index);

    void ImportLogicalPalette(const HPALETTE& Palette);
    // Four-byte records laid out blue, green, red, reserved.
    void ImportRGBQuads(const uint8_t* Quads, int Count);
    // The colour table of the bitmap selected into the device context.
    void ImportBitmapColors(HDC DC);
    HPALETTE MakeLogicalPalette() const;

    bool SortByUsage();

    // Entry i is bytes 3i (red), 3i+1 (green), 3i+2 (blue).
    const uint8_t* Triples() const { return FTriples.get(); }
    // Entries in use, from the front of the buffer; must not exceed AllocatedEntries.
    int EntryCount = 0;
    // Room counted in entries: the buffer has three times as many bytes.
    int AllocatedEntries = 0;
    // Cleared by edits that break the order of use; FindColor chooses its search direction by it.
    bool SortedByUse = false;

protected:
    std::unique_ptr<uint8_t[]> FTriples;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* AOwnerHeader) : OwnerHeader(AOwnerHeader) {}
    ~TGIFGlobalColorMap() override;

    void ReportIssue(TIssueLevel Level, const std::string& Message) override;
    void CountUsage(TColorUsageTable& Usage) override;
    void RemapPixels(const TColorRemap& Map) override;
    bool ReorderByUse() override;
    void NotifyChanged() override;

    TGIFHeader* OwnerHeader; // not owned
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* AOwnerFrame) : OwnerFrame(AOwnerFrame) {}
    ~TGIFLocalColorMap() override;

    void ReportIssue(TIssueLevel Level, const std::string& Message) override;
    void CountUsage(TColorUsageTable& Usage) override;
    void RemapPixels(const TColorRemap& Map) override;
    bool ReorderByUse() override;
    void NotifyChanged() override;

    TGIFSubImage* OwnerFrame; // not owned
};
