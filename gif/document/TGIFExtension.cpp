/*
 * Recognises, creates, loads and saves the extension blocks of a GIF frame. The list's
 * LoadFromStream reads an introducer, lets IdentifyExtension find the kind from the label, creates
 * the object and has it read its block from the introducer on. Kinds come from a shared registry
 * by label, and a kind may pass the decision on to a more exact one. The registry is built on
 * first use and lives until FreeExtensionRegistries.
 */
#include "gif/document/TGIFExtension.h"

#include "gif/document/TGIFAppExtension.h"
#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImageList.h"
#include "gif/frames/TGIFSubImage.h"

#include <atomic>

// ---------------------------------------------------------------------------------------------
// Kinds

std::unique_ptr<TGIFExtension> TGIFExtensionClassInfo::Create(TGIFSubImage* Frame) const {
    // Abstract kinds, such as the application one, have no constructor.
    if (Construct == nullptr) RaiseGIFError(gifmsg::UnknownExtension);
    return Construct(Frame);
}

TGIFExtensionClass TGIFExtensionClassInfo::ResolveKind(TStream& Stream) const {
    // A kind without a resolver is its own answer, which is how IdentifyExtension knows it has
    // finished.
    return Resolve != nullptr ? Resolve(Stream) : this;
}

void TExtensionList::RegisterKind(uint8_t Label, TGIFExtensionClass Class) {
    Entries.push_back({Class, Label});
}

TGIFExtensionClass TExtensionList::KindForLabel(uint8_t Label) const {
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
        if (It->KindLabel == Label) return It->KindClass;
    return nullptr;
}

namespace {
// A plain pointer: the image's shutdown frees it from a static destructor that may run after
// this file's own statics are gone. Atomic, since loads on several threads may be the first to
// ask for it.
std::atomic<TExtensionList*> GExtensionKinds = nullptr;
} // namespace

TExtensionList& ExtensionKinds() {
    if (TExtensionList* Known = GExtensionKinds.load(std::memory_order_acquire)) return *Known;
    auto Kinds = std::make_unique<TExtensionList>();
    Kinds->RegisterKind(0x01, TGIFTextExtension::ClassInfo());
    Kinds->RegisterKind(0xF9, TGIFGraphicControlExtension::ClassInfo());
    Kinds->RegisterKind(0xFE, TGIFCommentExtension::ClassInfo());
    Kinds->RegisterKind(0xFF, TGIFApplicationExtension::ClassInfo());
    TExtensionList* Expected = nullptr;
    // A thread that lost the race uses the winner's.
    if (GExtensionKinds.compare_exchange_strong(Expected, Kinds.get(), std::memory_order_acq_rel))
        return *Kinds.release();
    return *Expected;
}

// Must run when no load is using the registries, since references to either of them dangle
// afterwards. The next lookup builds a list again with its built-in kinds alone.
void FreeExtensionRegistries() {
    delete GExtensionKinds.exchange(nullptr);
    FreeApplicationKinds();
}

// ---------------------------------------------------------------------------------------------
// Extension objects

TGIFExtension::TGIFExtension(TGIFSubImage* AFrame)
    : TGIFItem(AFrame != nullptr ? AFrame->OwnerImage : nullptr), OwnerFrame(AFrame) {}

TGIFExtension::~TGIFExtension() {
    // The frame frees its list while tearing down; by then the list is empty.
    if (OwnerFrame != nullptr && OwnerFrame->ExtensionList != nullptr)
        OwnerFrame->ExtensionList->Detach(this);
}

void TGIFExtension::SaveToStream(TStream& Stream) {
    WriteByte(Stream, bsExtensionIntroducer);
    WriteByte(Stream, ExtensionLabel());
}

void TGIFExtension::LoadFromStream(TStream& Stream) {
    if (ReadIntroducer(Stream) != ExtensionLabel()) RaiseGIFError(gifmsg::ExtensionMismatch);
}

uint8_t TGIFExtension::ReadIntroducer(TStream& Stream) {
    uint8_t Bytes[2];
    ReadExact(Stream, Bytes, 2);
    if (Bytes[0] != bsExtensionIntroducer) RaiseGIFError(gifmsg::InvalidExtensionIntroducer);
    return Bytes[1];
}

// Expects the stream on the label and leaves it there. For label 0xFF the application kind reads
// the identifier and may answer the loop kind, which answers itself and ends the search. Null
// means that the stream ended too soon or no kind was found.
TGIFExtensionClass TGIFExtension::IdentifyExtension(TStream& Stream) {
    int64_t Start = Stream.Position();
    uint8_t Label = 0;
    if (Stream.Read(&Label, 1) != 1) return nullptr;
    TGIFExtensionClass Kind = ExtensionKinds().KindForLabel(Label);
    while (Kind != nullptr) {
        // Every kind is asked with the stream just after the label.
        Stream.SetPosition(Start + 1);
        TGIFExtensionClass Resolved = Kind->ResolveKind(Stream);
        if (Resolved == Kind) break;
        Kind = Resolved;
    }
    Stream.SetPosition(Start);
    return Kind;
}

// ---------------------------------------------------------------------------------------------
// The extensions of a frame

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* AOwnerFrame)
    : TGIFList(AOwnerFrame != nullptr ? AOwnerFrame->OwnerImage : nullptr),
      OwnerFrame(AOwnerFrame) {}

TGIFExtension* TGIFExtensionList::ExtensionAt(int Index) const {
    // The cast is unchecked and relies on the list holding nothing but extensions.
    return static_cast<TGIFExtension*>(ItemAt(Index));
}

void TGIFExtensionList::LoadFromStream(TStream& Stream, TObject* Parent) {
    // The list's own frame, the usual parent, needs no cast.
    auto* Frame = Parent == static_cast<TObject*>(OwnerFrame) && Parent != nullptr
                      ? OwnerFrame
                      : dynamic_cast<TGIFSubImage*>(Parent);
    // A null parent is accepted and gives extensions without a frame; an object of another class
    // is refused.
    if (Parent != nullptr && Frame == nullptr) RaiseGIFError(gifmsg::UnsupportedObject);
    uint8_t Byte = 0;
    // Nothing was read at the end of the stream, so there is no byte to step back over.
    if (Stream.Read(&Byte, 1) != 1) return;
    while (Byte != bsImageIntroducer && Byte != bsTrailer) {
        if (Byte != bsExtensionIntroducer) {
            // The frame loader decides what the byte means.
            ReportIssue(ilWarning, gifmsg::InvalidExtensionIntroducer);
            break;
        }
        TGIFExtensionClass Kind = TGIFExtension::IdentifyExtension(Stream);
        if (Kind == nullptr) RaiseGIFError(gifmsg::UnknownExtension);
        // Identification left the stream on the label; one byte back is the introducer, which the
        // extension's own LoadFromStream reads and checks.
        Stream.Seek(-1, TSeekOrigin::soCurrent);
        // The unique_ptr owns the extension while it loads, so a failed load frees it, and those
        // appended before stay in the list.
        std::unique_ptr<TGIFExtension> Extension = Kind->Create(Frame);
        Extension->LoadFromStream(Stream);
        Append(Extension.release());
        if (Stream.Read(&Byte, 1) != 1) return;
    }
    // Gives back the byte that ended the loop, so that the caller can read it.
    Stream.Seek(-1, TSeekOrigin::soCurrent);
}

// ---------------------------------------------------------------------------------------------
// Raw sub-blocks

TGIFBlock::TGIFBlock(uint8_t ALength)
    : BlockLength(ALength), BlockBytes(std::make_unique<uint8_t[]>(ALength)) {}

void TGIFBlock::SaveToStream(TStream& Stream) const {
    WriteByte(Stream, BlockLength);
    Stream.WriteBuffer(BlockBytes.get(), BlockLength);
}

// The caller has already read the length byte to size the buffer, whereas SaveToStream writes it
// itself.
void TGIFBlock::LoadFromStream(TStream& Stream) {
    ReadExact(Stream, BlockBytes.get(), BlockLength);
}
