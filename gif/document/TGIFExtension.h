// Extension blocks: the abstract extension item, the registry of extension kinds, the list of
// extensions in front of a frame, and a raw data sub-block.
#pragma once

#include "gif/document/TGIFItem.h"

#include <memory>
#include <vector>

class TGIFExtension;
class TGIFSubImage;
struct TGIFExtensionClassInfo;

// An extension kind, compared by identity.
using TGIFExtensionClass = const TGIFExtensionClassInfo*;

// The class-level operations of an extension kind.
struct TGIFExtensionClassInfo {
    const char* Name;
    // Null for a kind that cannot be created on its own.
    std::unique_ptr<TGIFExtension> (*Construct)(TGIFSubImage* Frame);
    // Null when the kind handles every block of its label itself.
    TGIFExtensionClass (*Resolve)(TStream& Stream);

    // A new extension for Frame; the caller appends it to the frame's list.
    std::unique_ptr<TGIFExtension> Create(TGIFSubImage* Frame) const;
    // With the stream just after the label: the kind that should handle the block, this one,
    // a more specific one, or none. May read; the caller restores the position.
    TGIFExtensionClass ResolveKind(TStream& Stream) const;
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* AFrame);
    ~TGIFExtension() override;
    TGIFExtension(const TGIFExtension&) = delete;
    TGIFExtension& operator=(const TGIFExtension&) = delete;

    TFormatVersion RequiredVersion() override { return fv89a; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    virtual uint8_t ExtensionLabel() const = 0;

    // Reads the introducer and the label; answers the label.
    static uint8_t ReadIntroducer(TStream& Stream);
    // With the stream just after an introducer: the kind that handles the block that follows,
    // or none. The position is left where it was.
    static TGIFExtensionClass IdentifyExtension(TStream& Stream);

    TGIFSubImage* OwnerFrame; // not owned; its extension list owns this
};

// The extensions in front of one frame, in file order.
class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* AOwnerFrame);

    TGIFExtension* ExtensionAt(int Index) const;
    // Reads extensions while they come; stops at the image separator, the trailer, the end of
    // the stream or the first byte that starts no extension, and leaves the stream there.
    // Parent is the frame the new extensions belong to.
    void LoadFromStream(TStream& Stream, TObject* Parent) override;

    TGIFSubImage* OwnerFrame; // not owned
};

// The registry of extension kinds by label.
struct TExtensionKind {
    TGIFExtensionClass KindClass;
    uint8_t KindLabel;
};

class TExtensionList : public TObject {
public:
    // A later entry for a label takes precedence over earlier ones.
    void RegisterKind(uint8_t Label, TGIFExtensionClass Class);
    TGIFExtensionClass KindForLabel(uint8_t Label) const;

    int Count() const { return int(Entries.size()); }
    const TExtensionKind& Items(int Index) const { return Entries.at(size_t(Index)); }

private:
    std::vector<TExtensionKind> Entries;
};

// The program's registry, created with the built-in kinds on first use.
TExtensionList& ExtensionKinds();
// Frees both kind registries (by label and by application); the next use creates them again.
void FreeExtensionRegistries();

// One data sub-block carried as raw bytes.
class TGIFBlock : public TObject {
public:
    explicit TGIFBlock(uint8_t ALength);

    void SaveToStream(TStream& Stream) const;
    // Reads the bytes; the length byte has been read by the caller.
    void LoadFromStream(TStream& Stream);

    uint8_t BlockLength;
    std::unique_ptr<uint8_t[]> BlockBytes;
};

// The creation step of a kind's descriptor.
template <class T> std::unique_ptr<TGIFExtension> ConstructExtension(TGIFSubImage* Frame) {
    return std::make_unique<T>(Frame);
}
