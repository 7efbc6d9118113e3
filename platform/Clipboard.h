// The clipboard of the platform layer: registered format names, movable global memory blocks
// and the clipboard's data blocks by format. In-process unless a host puts a backend of its
// own in place (the Qt glue bridges it to the desktop's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint16_t CF_BITMAP = 2;

// Answers the id of a named format, the same id for the same name (case-insensitive);
// registered ids start at 0xC000. 0 for an empty name.
uint16_t RegisterClipboardFormat(const std::string& Name);
// The name of a registered format, empty when unknown.
std::string GetClipboardFormatName(uint16_t Format);

// ---------------------------------------------------------------------------------------------
// Global memory blocks: bytes reached through a handle. Whoever holds the handle owns the block
// until GlobalFree, or until the clipboard has taken it.

struct TGlobalBlock;
using HGLOBAL = TGlobalBlock*;

inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// The largest block the platform hands out, as a system refuses absurd requests.
inline constexpr size_t MaxGlobalBlockBytes = size_t(1) << 30;

// Null when the memory cannot be had.
HGLOBAL GlobalAlloc(uint32_t Flags, size_t Bytes);
// The block's first byte; null for a null handle. Every lock needs its unlock.
void* GlobalLock(HGLOBAL Block);
// True while the block stays locked by an earlier lock.
bool GlobalUnlock(HGLOBAL Block);
size_t GlobalSize(HGLOBAL Block);
// Frees the block; answers null.
HGLOBAL GlobalFree(HGLOBAL Block);

// A new block holding a copy of Size bytes; null when the memory cannot be had.
HGLOBAL GlobalAllocCopy(const void* Data, size_t Size);

// ---------------------------------------------------------------------------------------------
// The clipboard. It is opened by one caller at a time; data is read and placed while it is open.

// False when it is open already.
bool OpenClipboard();
// False when it was not open.
bool CloseClipboard();
// Takes everything off the clipboard; false when it is not open.
bool EmptyClipboard();
bool IsClipboardFormatAvailable(uint16_t Format);
// The block held under Format; it stays the clipboard's and lasts until the clipboard is
// emptied or closed. Null when there is none or the clipboard is not open.
HGLOBAL GetClipboardData(uint16_t Format);
// Hands Data to the clipboard under Format and answers it; from then on the block belongs to
// the clipboard. Null when the clipboard refuses it, and Data stays the caller's.
HGLOBAL SetClipboardData(uint16_t Format, HGLOBAL Data);

// Where the clipboard's data lives. The calls come between Open and Close, in the thread that
// opened the clipboard.
class TClipboardBackend {
public:
    virtual ~TClipboardBackend() = default;
    virtual void Open() {}
    // Data placed since Open may be handed over here as a whole.
    virtual void Close() {}
    virtual void Clear() = 0;
    virtual bool HasFormat(uint16_t Format) = 0;
    // A block the backend keeps at least until Close or Clear; null when there is none.
    virtual HGLOBAL GetData(uint16_t Format) = 0;
    // True when the backend has taken Data over.
    virtual bool SetData(uint16_t Format, HGLOBAL Data) = 0;
};

// Puts Backend in place of the current one, which is answered; null brings back the
// in-process clipboard. Not while the clipboard is open.
std::unique_ptr<TClipboardBackend> SetClipboardBackend(std::unique_ptr<TClipboardBackend> Backend);

// Opens the clipboard for a scope; raises when it cannot be opened.
class TClipboardOpen {
public:
    TClipboardOpen();
    ~TClipboardOpen();
    TClipboardOpen(const TClipboardOpen&) = delete;
    TClipboardOpen& operator=(const TClipboardOpen&) = delete;
};

inline constexpr const char* SCannotOpenClipboard = "Cannot open clipboard";

// For tests: SetClipboardData refuses every block while Refuse is set; GlobalAlloc fails once
// Successes more allocations have been made (negative: it fails only when memory runs out).
void SetClipboardRefusesData(bool Refuse);
void SetGlobalAllocFailsAfter(int Successes);
// The number of global memory blocks not yet freed.
int GlobalBlocksInUse();
