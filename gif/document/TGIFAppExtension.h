// Application extensions: the abstract kind, the raw carrier of unknown applications, the
// loop extension, and the registry of applications by identifier.
#pragma once

#include "gif/document/TGIFExtension.h"

#include <array>
#include <string_view>
#include <vector>

// The 8-byte application identifier followed by the 3-byte authentication code.
using TAppIdent = std::array<uint8_t, 11>;
static_assert(sizeof(TAppIdent) == 11);

// The first 11 bytes of Text, padded with zero bytes.
TAppIdent MakeAppIdent(std::string_view Text);

class TGIFApplicationExtension : public TGIFExtension {
public:
    explicit TGIFApplicationExtension(TGIFSubImage* AFrame) : TGIFExtension(AFrame) {}

    static TGIFExtensionClass ClassInfo();
    static TGIFExtensionClass ResolveKind(TStream& Stream);

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    uint8_t ExtensionLabel() const override { return 0xFF; }
    // The data sub-blocks and their terminator.
    virtual void WriteAppData(TStream& Stream) = 0;
    virtual void ReadAppData(TStream& Stream) = 0;

    TAppIdent AppIdent{};
    // The bytes of an identifier block longer than 11, written back as they came: cut to 11,
    // the identifier could name a kind that reads the sub-blocks otherwise.
    std::vector<uint8_t> IdentTail;
};

// Any application this component does not understand: its sub-blocks are carried unchanged.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;

    static TGIFExtensionClass ClassInfo();

    void WriteAppData(TStream& Stream) override;
    void ReadAppData(TStream& Stream) override;

    std::vector<std::unique_ptr<TGIFBlock>> RawBlocks; // in file order
};

// "NETSCAPE2.0" and "ANIMEXTS1.0": how often the animation repeats.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* AFrame);

    static TGIFExtensionClass ClassInfo();

    void WriteAppData(TStream& Stream) override;
    void ReadAppData(TStream& Stream) override;

    uint16_t LoopCount = 0;      // 0 repeats without end
    uint32_t BufferSizeHint = 0; // 0 gives no hint
};

// Loop extension sub-block identifiers.
inline constexpr uint8_t nsLoop = 1;
inline constexpr uint8_t nsBufferSize = 2;

// The registry of application kinds by identifier.
struct TAppExtensionKind {
    TGIFExtensionClass KindClass;
    TAppIdent AppIdent;
};

class TAppExtensionList : public TObject {
public:
    // A later entry for an identifier takes precedence over earlier ones.
    void RegisterAppKind(const TAppIdent& Identifier, TGIFExtensionClass Class);
    // Exact match of all 11 bytes, letter case included.
    TGIFExtensionClass KindForIdent(const TAppIdent& Identifier) const;

    int Count() const { return int(Entries.size()); }
    const TAppExtensionKind& Items(int Index) const { return Entries.at(size_t(Index)); }

private:
    std::vector<TAppExtensionKind> Entries;
};

// The program's registry, created with the built-in applications on first use.
TAppExtensionList& ApplicationKinds();
void FreeApplicationKinds();
