/*
 * Resolves colours, keeps palettes and screen depth, gives graphics their default behaviour and
 * lets pictures pick a graphic class from process-wide registries. A picture load runs from the
 * file's extension through the registry to a class descriptor, whose new graphic is wired to the
 * picture and then reads itself from a stream. Notices travel back the same way: a graphic's
 * change and progress events reach the picture's handlers. The registries are shared by all
 * pictures, and each access to them holds their lock.
 */
#include "platform/Graphics.h"

#include "platform/Icons.h"
#include "platform/NearestColor.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

// ---------------------------------------------------------------------------------------------
// Colours

TColor ColorToRGB(TColor Color) {
    // Only the top bit marks a system colour, so clNone (0x1FFFFFFF) and clDefault (0x20000000)
    // pass through unchanged. clBtnFace is 0x8000000F: its low byte, 15, selects the button face
    // grey below.
    if ((Color & clSystemColor) == 0) return Color;
    // The fixed values of a standard light desktop theme.
    switch (Color & 0xFF) {
    case 5:
        return clWhite; // window background
    case 8:
        return clBlack; // window text
    case 15:
        return RGB(240, 240, 240); // button face
    default:
        return RGB(192, 192, 192);
    }
}

// ---------------------------------------------------------------------------------------------
// Palettes

HPALETTE CreatePalette(const TLogPalette& Palette) {
    if (Palette.palPalEntry.empty() || Palette.palPalEntry.size() > 256) return nullptr;
    // The handle holds a copy, so later edits to the caller's Palette do not reach it.
    return GuardAllocation([&] { return std::make_shared<const TLogPalette>(Palette); });
}

void DeleteObject(HPALETTE& Palette) {
    // Drops this reference only; the entries live on while another handle shares them.
    Palette.reset();
}

int PaletteEntryCount(const HPALETTE& Palette) {
    return Palette ? int(Palette->palPalEntry.size()) : 0;
}

int GetPaletteEntries(const HPALETTE& Palette, int Start, int Count, TPaletteEntry* Entries) {
    int Total = PaletteEntryCount(Palette);
    // An empty handle has Total 0, so any Start is refused here, before Palette is dereferenced.
    if (Start < 0 || Start >= Total || Count <= 0) return 0;
    // With 16 entries, Start 10 and Count 20, this copies 6; Entries needs room for that many
    // only.
    int N = std::min(Count, Total - Start);
    std::copy_n(Palette->palPalEntry.begin() + Start, N, Entries);
    return N;
}

uint32_t GetNearestPaletteIndex(const HPALETTE& Palette, TColor Color) {
    if (PaletteEntryCount(Palette) == 0) return CLR_INVALID;
    // Must come before the channels are split: the low byte of a system colour is its index, not a
    // red value.
    Color = ColorToRGB(Color);
    const auto& Entries = Palette->palPalEntry;
    return uint32_t(NearestColorIndex(
        int(Entries.size()), GetRValue(Color), GetGValue(Color), GetBValue(Color), [&](int i) {
            const TPaletteEntry& E = Entries[size_t(i)];
            // Packed with red on top, the reverse of TColor: pure red is 0xFF0000 here but
            // 0x0000FF as a TColor.
            return uint32_t(E.peRed) << 16 | uint32_t(E.peGreen) << 8 | E.peBlue;
        }));
}

// ---------------------------------------------------------------------------------------------
// Display facts

namespace {
std::atomic<int> GScreenBitsPerPixel{32};
}

int ScreenBitsPerPixel() {
    return GScreenBitsPerPixel;
}
void SetScreenBitsPerPixel(int Bits) {
    GScreenBitsPerPixel = Bits;
}

// ---------------------------------------------------------------------------------------------
// TGraphic

void TGraphic::Changed(TObject*) {
    // Set before the event fires, so a handler already sees Modified() as true.
    FModified = true;
    if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic* Graphic) {
    // Identity only; a class that can compare contents has to override this.
    return Graphic == this;
}

HPALETTE TGraphic::GetPalette() {
    return nullptr;
}
void TGraphic::SetPalette(HPALETTE) {}
bool TGraphic::GetTransparent() {
    return FTransparent;
}

void TGraphic::SetTransparent(bool Value) {
    // Setting the same value again neither marks the graphic modified nor fires OnChange.
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed(this);
}

// Setting true goes through Changed and so fires OnChange; clearing the flag is silent.
void TGraphic::SetModified(bool Value) {
    if (Value)
        Changed(this);
    else
        FModified = false;
}

void TGraphic::ReadData(TStream& Stream) {
    LoadFromStream(Stream);
}
void TGraphic::WriteData(TStream& Stream) {
    SaveToStream(Stream);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream Stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(Stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
    TReplaceFileStream Stream(FileName);
    SaveToStream(Stream);
    // Must come last: if SaveToStream raises, the stream is destroyed uncommitted and the old file
    // stays.
    Stream.Commit();
}

void TGraphic::LoadFromClipboardFormat(uint16_t, HGLOBAL, HPALETTE) {
    throw EInvalidGraphic(SUnknownClipboardFormat);
}

void TGraphic::SaveToClipboardFormat(uint16_t&, HGLOBAL&, HPALETTE&) {
    throw EInvalidGraphic(SUnknownClipboardFormat);
}

void CopyToClipboard(TGraphic* Graphic) {
    TClipboardOpen Open;
    // Comes before the null test, so a null Graphic still clears the clipboard, and before saving,
    // so forms the graphic places directly are not wiped.
    EmptyClipboard();
    if (Graphic == nullptr) return;
    uint16_t Format = 0;
    HGLOBAL Data = nullptr;
    HPALETTE Palette;
    try {
        Graphic->SaveToClipboardFormat(Format, Data, Palette);
        // The bitmap block carries its own colour table; the palette has no place of its own.
        if (Data != nullptr && SetClipboardData(Format, Data) == nullptr)
            throw Exception(SClipboardRefused);
    } catch (...) {
        GlobalFree(Data); // still ours: the clipboard did not take it
        throw;
    }
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

// ---------------------------------------------------------------------------------------------
// TPicture registries

namespace {

struct TFileFormat {
    std::string Description;
    TGraphicClass Class;
};

struct TRegistries {
    std::mutex Lock;
    // By lower-case extension without the dot; the platform's own formats come registered.
    std::map<std::string, TFileFormat> FileFormats{{"ico", {"Icon", TIcon::ClassInfo()}}};
    std::map<uint16_t, TGraphicClass> ClipboardFormats;
};

TRegistries& Registries() {
    // Built on first use, so code registering formats during static initialisation finds it ready
    // whatever the order of the source files.
    static TRegistries Instance;
    return Instance;
}

std::string ExtensionKey(const std::string& Extension) {
    std::string Key = Extension;
    // Strips a single leading dot, so ".ICO" and "ico" share one key.
    if (!Key.empty() && Key[0] == '.') Key.erase(0, 1);
    return AsciiLowerCase(Key);
}

std::string ExtractExtension(const std::string& FileName) {
    size_t Slash = FileName.find_last_of('/');
    size_t Dot = FileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/file" has no extension, while
    // "x/a.tar.GZ" gives "GZ", its case left for ExtensionKey to fold.
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return "";
    return FileName.substr(Dot + 1);
}

} // namespace

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicClass GraphicClass) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Registering an extension again replaces its earlier entry, the built-in "ico" included.
    R.FileFormats[ExtensionKey(Extension)] = {Description, GraphicClass};
}

void TPicture::RegisterClipboardFormat(uint16_t AFormat, TGraphicClass GraphicClass) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    R.ClipboardFormats[AFormat] = GraphicClass;
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    // Matches by descriptor address. An entry this class had replaced does not come back.
    std::erase_if(R.FileFormats,
                  [&](const auto& Item) { return Item.second.Class == GraphicClass; });
    std::erase_if(R.ClipboardFormats,
                  [&](const auto& Item) { return Item.second == GraphicClass; });
}

TGraphicClass TPicture::FileFormatClass(const std::string& Extension) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.FileFormats.find(ExtensionKey(Extension));
    // The descriptor is used after the lock is released, so it has to outlive its registration and
    // any load in progress.
    return It == R.FileFormats.end() ? nullptr : It->second.Class;
}

std::string TPicture::FileFormatDescription(const std::string& Extension) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.FileFormats.find(ExtensionKey(Extension));
    return It == R.FileFormats.end() ? std::string() : It->second.Description;
}

TGraphicClass TPicture::ClipboardFormatClass(uint16_t AFormat) {
    auto& R = Registries();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.ClipboardFormats.find(AFormat);
    return It == R.ClipboardFormats.end() ? nullptr : It->second;
}

// ---------------------------------------------------------------------------------------------
// TPicture

TPicture::~TPicture() = default;

int TPicture::Width() const {
    return FGraphic ? FGraphic->Width() : 0;
}
int TPicture::Height() const {
    return FGraphic ? FGraphic->Height() : 0;
}

// Replaces any handlers the graphic came with. The lambdas hold a plain pointer to this picture,
// which owns the graphic, and look up the picture's handlers when called, so ones assigned later
// still take effect.
void TPicture::Wire(TGraphic& Graphic) {
    Graphic.OnChange = [this](TObject*) { Changed(); };
    Graphic.OnProgress = [this](TObject* Sender, TProgressStage Stage, uint8_t Percent, bool Redraw,
                                const TRect& R, const std::string& Msg) {
        if (OnProgress) OnProgress(Sender, Stage, Percent, Redraw, R, Msg);
    };
}

// A null Value empties the picture, and OnChange fires for that too.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> Value) {
    FGraphic = std::move(Value);
    if (FGraphic) Wire(*FGraphic);
    Changed();
}

void TPicture::LoadFromFile(const std::string& FileName) {
    std::string Extension = ExtractExtension(FileName);
    TGraphicClass Class = FileFormatClass(Extension);
    if (Class == nullptr)
        throw EInvalidGraphic("Unknown picture file extension (." + Extension + ")");
    // The new graphic replaces the old one only when it loaded; a failure leaves the picture.
    std::unique_ptr<TGraphic> NewGraphic = Class->Create();
    // Wired before loading so that progress reaches the picture's OnProgress; during the load
    // Graphic() still answers the old graphic.
    Wire(*NewGraphic);
    NewGraphic->LoadFromFile(FileName);
    FGraphic = std::move(NewGraphic);
    Changed();
}

void TPicture::SaveToFile(const std::string& FileName) {
    // The graphic writes itself, so FileName's extension does not select a format here; without a
    // graphic no file is made.
    if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}
