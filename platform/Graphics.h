// Colours, palettes, the graphic base class and the picture container of the platform layer.
#pragma once

#include "platform/Classes.h"
#include "platform/Clipboard.h"
#include "platform/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Colours: 0x00BBGGRR; values with the top bit set name system colours.

using TColor = int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clSystemColor = TColor(0x80000000);
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clBtnFace = clSystemColor | 15;

// Resolves a system colour to its fixed RGB value; other colours pass unchanged.
TColor ColorToRGB(TColor Color);

inline constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
    return TColor(R | (G << 8) | (B << 16));
}
inline constexpr uint8_t GetRValue(TColor C) {
    return uint8_t(C);
}
inline constexpr uint8_t GetGValue(TColor C) {
    return uint8_t(C >> 8);
}
inline constexpr uint8_t GetBValue(TColor C) {
    return uint8_t(C >> 16);
}

// ---------------------------------------------------------------------------------------------
// Palettes: immutable entry lists behind shared handles; an empty handle is "handle 0" and two
// handles are equal only when they name the same palette.

inline constexpr uint8_t PC_NOCOLLAPSE = 4;

struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
};

struct TLogPalette {
    uint16_t palVersion = 0x300;
    std::vector<TPaletteEntry> palPalEntry;
};

using HPALETTE = std::shared_ptr<const TLogPalette>;

inline constexpr uint32_t CLR_INVALID = 0xFFFFFFFF;

// Answers an empty handle for a palette without entries or with more than 256.
HPALETTE CreatePalette(const TLogPalette& Palette);
// Releases the caller's reference and clears the handle.
void DeleteObject(HPALETTE& Palette);
// Copies up to Count entries from Start; answers the number copied (0 for an empty handle).
int GetPaletteEntries(const HPALETTE& Palette, int Start, int Count, TPaletteEntry* Entries);
int PaletteEntryCount(const HPALETTE& Palette);
// The entry with the smallest squared RGB distance, the lowest index on ties.
uint32_t GetNearestPaletteIndex(const HPALETTE& Palette, TColor Color);

// ---------------------------------------------------------------------------------------------
// Display facts

// Bits per pixel of the screen; true colour unless the host says otherwise.
int ScreenBitsPerPixel();
void SetScreenBitsPerPixel(int Bits);

// ---------------------------------------------------------------------------------------------
// The graphic base class

class TCanvas;
class TGraphic;

enum class TProgressStage : uint8_t { psStarting, psRunning, psEnding };

using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                       const TRect& R, const std::string& Msg)>;

// A class descriptor: how the picture container creates a graphic of a registered class.
struct TGraphicClassInfo {
    const char* Name;
    std::unique_ptr<TGraphic> (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

class TGraphic : public TPersistent {
public:
    TGraphic() = default;

    virtual void Changed(TObject* Sender);
    virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
    virtual bool Equals(TGraphic* Graphic);
    virtual bool GetEmpty() = 0;
    virtual int GetHeight() = 0;
    virtual HPALETTE GetPalette();
    virtual bool GetTransparent();
    virtual int GetWidth() = 0;
    virtual void ReadData(TStream& Stream);
    virtual void SetHeight(int Value) = 0;
    virtual void SetPalette(HPALETTE Value);
    virtual void SetTransparent(bool Value);
    virtual void SetWidth(int Value) = 0;
    virtual void WriteData(TStream& Stream);
    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    // AData is a global memory block that stays the caller's.
    virtual void LoadFromClipboardFormat(uint16_t AFormat, HGLOBAL AData, HPALETTE APalette);
    // Fills the three with the graphic's main clipboard form (a new block the caller then owns)
    // and may place other forms on the open clipboard directly.
    virtual void SaveToClipboardFormat(uint16_t& AFormat, HGLOBAL& AData, HPALETTE& APalette);

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    HPALETTE Palette() { return GetPalette(); }
    bool Transparent() { return GetTransparent(); }
    bool Modified() const { return FModified; }
    void SetModified(bool Value);
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool Value) { FPaletteModified = Value; }

    // Fires OnProgress when assigned.
    virtual void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                          bool RedrawNow, const TRect& R, const std::string& Msg);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    bool FModified = false;
    bool FPaletteModified = false;
    bool FTransparent = false;
};

inline constexpr const char* SUnknownClipboardFormat = "Unsupported clipboard format";
inline constexpr const char* SClipboardRefused = "The clipboard refused the data";

// Puts Graphic on the clipboard as the framework's clipboard does: opened and emptied, then the
// graphic places what it places directly and hands over its main form, which goes on under the
// format it names. An empty graphic leaves the clipboard empty.
void CopyToClipboard(TGraphic* Graphic);

// ---------------------------------------------------------------------------------------------
// The picture container

class TPicture : public TPersistent {
public:
    TPicture() = default;
    ~TPicture() override;

    TGraphic* Graphic() const { return FGraphic.get(); }
    // The picture takes ownership; the old graphic is freed.
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    int Width() const;
    int Height() const;

    // Chooses the graphic class by the file's extension (case-insensitive).
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                   TGraphicClass GraphicClass);
    static void RegisterClipboardFormat(uint16_t AFormat, TGraphicClass GraphicClass);
    // Removes every file and clipboard registration of the class.
    static void UnregisterGraphicClass(TGraphicClass GraphicClass);
    // The class registered for an extension (with or without the dot), or null.
    static TGraphicClass FileFormatClass(const std::string& Extension);
    static std::string FileFormatDescription(const std::string& Extension);
    static TGraphicClass ClipboardFormatClass(uint16_t AFormat);
    static bool SupportsClipboardFormat(uint16_t AFormat) {
        return ClipboardFormatClass(AFormat) != nullptr;
    }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Changed();
    void Wire(TGraphic& Graphic);
    std::unique_ptr<TGraphic> FGraphic;
};
