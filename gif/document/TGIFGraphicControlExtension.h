// The graphic control, plain text and comment extensions.
#pragma once

#include "gif/document/TGIFExtension.h"

// The disposal methods; values 4 to 7 may come from a file and are carried as they are.
enum TFrameDisposal : uint8_t {
    fdUnspecified = 0,
    fdKeep = 1,
    fdRestoreBackground = 2,
    fdRestorePrevious = 3
};

// The graphic control block after 0x21 0xF9, field for field as in the file.
#pragma pack(push, 1)
struct TControlBlock {
    uint8_t BlockLength = 4;
    uint8_t ControlFlags = 0;
    uint16_t DelayHundredths = 0;
    uint8_t TransparentIndex = 0;
    uint8_t BlockTerminator = 0;
};
#pragma pack(pop)
static_assert(sizeof(TControlBlock) == 6);

// Control flag bits.
inline constexpr uint8_t cfTransparent = 0x01;
inline constexpr uint8_t cfWaitForInput = 0x02;
inline constexpr uint8_t cfDisposal = 0x1C;
inline constexpr int cfDisposalShift = 2;

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    // Becomes the frame's control extension when the frame has none yet.
    explicit TGIFGraphicControlExtension(TGIFSubImage* AFrame);
    ~TGIFGraphicControlExtension() override;

    static TGIFExtensionClass ClassInfo();

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return 0xF9; }

    bool HasTransparency() const { return (ControlBlock.ControlFlags & cfTransparent) != 0; }
    void SetHasTransparency(bool Value);
    uint8_t TransparentIndex() const { return ControlBlock.TransparentIndex; }
    // An index outside the frame's colour table is reported and replaced by 0.
    void SetTransparentIndex(uint8_t Value);
    uint16_t DelayHundredths() const { return ControlBlock.DelayHundredths; }
    void SetDelayHundredths(uint16_t Value) { ControlBlock.DelayHundredths = Value; }
    bool WaitForInput() const { return (ControlBlock.ControlFlags & cfWaitForInput) != 0; }
    TFrameDisposal DisposalMethod() const {
        return TFrameDisposal((ControlBlock.ControlFlags & cfDisposal) >> cfDisposalShift);
    }
    void SetDisposalMethod(TFrameDisposal Value);

    TControlBlock ControlBlock;
};

// The plain text grid block after 0x21 0x01, field for field as in the file.
#pragma pack(push, 1)
struct TTextGridBlock {
    uint8_t BlockLength = 12;
    uint16_t GridLeft = 0;
    uint16_t GridTop = 0;
    uint16_t GridWidth = 0;
    uint16_t GridHeight = 0;
    uint8_t CharCellWidth = 0;
    uint8_t CharCellHeight = 0;
    uint8_t TextForeIndex = 0;
    uint8_t TextBackIndex = 0;
};
#pragma pack(pop)
static_assert(sizeof(TTextGridBlock) == 13);

// Plain text is kept and written back, never drawn.
class TGIFTextExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;

    static TGIFExtensionClass ClassInfo();

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return 0x01; }

    TStringList Lines;
    TTextGridBlock TextGrid;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;

    static TGIFExtensionClass ClassInfo();

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return 0xFE; }

    TStringList Lines;
};
