// The logical screen header: signature, screen descriptor and global colour table.
#pragma once

#include "gif/document/TGIFColorMap.h"
#include "gif/document/TGIFItem.h"

#include <memory>

// The 7-byte logical screen descriptor, field for field as in the file.
#pragma pack(push, 1)
struct TScreenDescriptor {
    uint16_t LogicalWidth = 0;
    uint16_t LogicalHeight = 0;
    uint8_t ScreenFlags = 0;
    uint8_t BackgroundIndex = 0;
    uint8_t PixelAspect = 0;
};
#pragma pack(pop)
static_assert(sizeof(TScreenDescriptor) == 7);

// Screen flag bits.
inline constexpr uint8_t sfGlobalTable = 0x80;
inline constexpr uint8_t sfColorResolution = 0x70;
inline constexpr uint8_t sfSorted = 0x08;
inline constexpr uint8_t sfTableSize = 0x07;

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* AOwnerImage);
    ~TGIFHeader() override;

    void Assign(TPersistent* Source) override;
    TFormatVersion RequiredVersion() override { return fv87a; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;

    void Reset();
    void ComputeScreenFlags();
    TColor ScreenBackground() { return GlobalTable->ColorAt(ScreenDescriptor.BackgroundIndex); }
    int ColorDepth() const { return GlobalTable->ColorDepth(); }
    int ColorResolutionBits() const { return GlobalTable->ColorDepth() - 1; }

    TScreenDescriptor ScreenDescriptor;
    std::unique_ptr<TGIFGlobalColorMap> GlobalTable;
};
