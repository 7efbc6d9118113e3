/*
 * Reads, writes and classifies GIF application extensions. ResolveKind looks at the identifier
 * block and picks a class from the registry; the object made from that class then reads the same
 * block again in LoadFromStream and passes the sub-blocks to its ReadAppData. SaveToStream takes
 * the same path outwards through WriteAppData. The loop extension decodes its sub-blocks into
 * fields, while unknown applications keep theirs raw. The registry is one shared list, built on
 * first use and reached through an atomic pointer.
 */
#include "gif/document/TGIFAppExtension.h"

#include <algorithm>
#include <atomic>

namespace {

// Block sizes of the identifier block.
constexpr uint8_t ShortIdentSize = 10; // identifier and a two-byte code, as some writers do
constexpr uint8_t IdentSize = 11;

// Skips bytes the reader does not use; they must be there all the same.
void SkipBytes(TStream& Stream, int Count) {
    uint8_t Scratch[255];
    while (Count > 0) {
        int N = std::min(Count, int(sizeof Scratch));
        ReadExact(Stream, Scratch, N);
        Count -= N;
    }
}

// A plain pointer for the same reasons as the registry of extension kinds.
std::atomic<TAppExtensionList*> GApplicationKinds = nullptr;

} // namespace

TAppIdent MakeAppIdent(std::string_view Text) {
    TAppIdent Ident{};
    std::copy_n(Text.begin(), std::min(Text.size(), Ident.size()), Ident.begin());
    return Ident;
}

// ---------------------------------------------------------------------------------------------
// Registry

void TAppExtensionList::RegisterAppKind(const TAppIdent& Identifier, TGIFExtensionClass Class) {
    Entries.push_back({Class, Identifier});
}

TGIFExtensionClass TAppExtensionList::KindForIdent(const TAppIdent& Identifier) const {
    for (auto It = Entries.rbegin(); It != Entries.rend(); ++It)
        if (It->AppIdent == Identifier) return It->KindClass;
    return nullptr;
}

TAppExtensionList& ApplicationKinds() {
    if (TAppExtensionList* Known = GApplicationKinds.load(std::memory_order_acquire)) return *Known;
    // Threads arriving together may each build a list, but the exchange below publishes just one.
    // The list is filled before that, so a thread that sees the pointer also sees both built-in
    // entries.
    auto Kinds = std::make_unique<TAppExtensionList>();
    Kinds->RegisterAppKind(MakeAppIdent("NETSCAPE2.0"), TGIFAppExtNSLoop::ClassInfo());
    Kinds->RegisterAppKind(MakeAppIdent("ANIMEXTS1.0"), TGIFAppExtNSLoop::ClassInfo());
    TAppExtensionList* Expected = nullptr;
    if (GApplicationKinds.compare_exchange_strong(Expected, Kinds.get(), std::memory_order_acq_rel))
        return *Kinds.release();
    // The failed exchange has stored the winner's pointer in Expected, and Kinds frees the losing
    // list on return.
    return *Expected;
}

// References from ApplicationKinds dangle after this. A later call there builds a fresh list with
// the built-in entries, without kinds registered in between. A second call here deletes null,
// which does nothing.
void FreeApplicationKinds() {
    delete GApplicationKinds.exchange(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The application kind

TGIFExtensionClass TGIFApplicationExtension::ClassInfo() {
    // Abstract: blocks of label 0xFF always resolve to one of its descendants.
    static const TGIFExtensionClassInfo Info{"TGIFApplicationExtension", nullptr,
                                             TGIFApplicationExtension::ResolveKind};
    return &Info;
}

// Starts at the size byte and leaves the stream wherever reading stopped;
// TGIFExtension::IdentifyExtension puts it back. Null means that the size byte or a 10-byte
// identifier was cut off.
TGIFExtensionClass TGIFApplicationExtension::ResolveKind(TStream& Stream) {
    uint8_t Size = 0;
    if (Stream.Read(&Size, 1) != 1) return nullptr;
    if (Size == ShortIdentSize) {
        uint8_t Ident[ShortIdentSize];
        if (Stream.Read(Ident, sizeof Ident) != sizeof Ident) return nullptr;
        return TGIFUnknownAppExtension::ClassInfo();
    }
    if (Size == IdentSize) {
        TAppIdent Ident;
        if (Stream.Read(Ident.data(), IdentSize) == IdentSize) {
            TGIFExtensionClass Kind = ApplicationKinds().KindForIdent(Ident);
            return Kind != nullptr ? Kind : TGIFUnknownAppExtension::ClassInfo();
        }
    }
    // The abstract kind cannot hold a block. The unknown kind reads the identifier the same
    // way, so a short identifier or a block size below 10 still fails with the same message,
    // and a block above 11 bytes keeps its identifier and carries its sub-blocks.
    return TGIFUnknownAppExtension::ClassInfo();
}

void TGIFApplicationExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // A tail read from a file has at most 255 - 11 = 244 bytes, so the sum fits the size byte: a
    // block of 14 keeps a tail of 3 and is written as 14 again. A 10-byte identifier is written as
    // 11, with its added zero.
    WriteByte(Stream, uint8_t(IdentSize + IdentTail.size()));
    Stream.WriteBuffer(AppIdent.data(), IdentSize);
    if (!IdentTail.empty()) Stream.WriteBuffer(IdentTail.data(), int64_t(IdentTail.size()));
    WriteAppData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    uint8_t Size = ReadByte(Stream);
    if (Size < ShortIdentSize) RaiseGIFError(gifmsg::UnsupportedAppBlockSize);
    if (Size == ShortIdentSize) {
        ReadExact(Stream, AppIdent.data(), ShortIdentSize);
        // Clears the eleventh byte, which may still hold part of an earlier identifier.
        AppIdent[ShortIdentSize] = 0;
        IdentTail.clear();
    } else {
        ReadExact(Stream, AppIdent.data(), IdentSize);
        IdentTail.resize(Size - IdentSize);
        if (!IdentTail.empty()) ReadExact(Stream, IdentTail.data(), int64_t(IdentTail.size()));
    }
    ReadAppData(Stream);
}

// ---------------------------------------------------------------------------------------------
// Unknown applications

TGIFExtensionClass TGIFUnknownAppExtension::ClassInfo() {
    // With no resolver this kind resolves to itself, which ends the search in IdentifyExtension.
    // Kinds are compared by address, so there must be one Info per class.
    static const TGIFExtensionClassInfo Info{"TGIFUnknownAppExtension",
                                             ConstructExtension<TGIFUnknownAppExtension>, nullptr};
    return &Info;
}

void TGIFUnknownAppExtension::WriteAppData(TStream& Stream) {
    for (const auto& Block : RawBlocks)
        Block->SaveToStream(Stream);
    WriteByte(Stream, 0);
}

void TGIFUnknownAppExtension::ReadAppData(TStream& Stream) {
    RawBlocks.clear();
    while (uint8_t Length = ReadByte(Stream)) {
        auto Block = std::make_unique<TGIFBlock>(Length);
        Block->LoadFromStream(Stream);
        RawBlocks.push_back(std::move(Block));
    }
}

// ---------------------------------------------------------------------------------------------
// The loop extension

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* AFrame) : TGIFApplicationExtension(AFrame) {
    // Loading replaces this default, so a file's ANIMEXTS1.0 is written back under that name.
    AppIdent = MakeAppIdent("NETSCAPE2.0");
}

TGIFExtensionClass TGIFAppExtNSLoop::ClassInfo() {
    static const TGIFExtensionClassInfo Info{"TGIFAppExtNSLoop",
                                             ConstructExtension<TGIFAppExtNSLoop>, nullptr};
    return &Info;
}

void TGIFAppExtNSLoop::WriteAppData(TStream& Stream) {
    uint8_t Loop[4] = {3, nsLoop};
    StoreLE16(Loop + 2, LoopCount);
    Stream.WriteBuffer(Loop, sizeof Loop);
    if (BufferSizeHint != 0) {
        uint8_t Hint[6] = {5, nsBufferSize};
        // Lowest byte first: a hint of 65536 gives 0, 0, 1, 0.
        for (int i = 0; i < 4; ++i)
            Hint[2 + i] = uint8_t(BufferSizeHint >> (8 * i));
        Stream.WriteBuffer(Hint, sizeof Hint);
    }
    WriteByte(Stream, 0);
}

// Length counts the identifier byte too. A loop sub-block of length 5 leaves 4, of which 2 are
// read as the count and 2 skipped. If a sub-block is repeated the last one wins, and a field
// without a sub-block keeps its value.
void TGIFAppExtNSLoop::ReadAppData(TStream& Stream) {
    while (uint8_t Length = ReadByte(Stream)) {
        // Only the low three bits name the sub-block.
        uint8_t Ident = ReadByte(Stream) & 0x07;
        int Remaining = Length - 1;
        uint8_t Value[4];
        if (Ident == nsLoop) {
            if (Remaining < 2) RaiseGIFError(gifmsg::InvalidData);
            ReadExact(Stream, Value, 2);
            LoopCount = LoadLE16(Value);
            Remaining -= 2;
        } else if (Ident == nsBufferSize) {
            if (Remaining < 4) RaiseGIFError(gifmsg::InvalidData);
            ReadExact(Stream, Value, 4);
            BufferSizeHint = LoadLE32(Value);
            Remaining -= 4;
        }
        SkipBytes(Stream, Remaining);
    }
}
