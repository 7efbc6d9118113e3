// Icons of the platform layer: a picture and the AND mask that says where it is transparent,
// loaded from the icon file format.
#pragma once

#include "platform/Bitmaps.h"

#include <memory>

inline constexpr const char* SIconTruncated = "Icon file is truncated";
inline constexpr const char* SIconInvalidDirectory = "Icon file has an invalid directory";
inline constexpr const char* SIconInvalidImage = "Icon image is not valid";
inline constexpr const char* SIconUnsupportedDepth = "Icon image bit depth is not supported";
inline constexpr const char* SIconPNGUnsupported = "PNG-compressed icon images are not supported";
inline constexpr const char* SIconSaveUnsupported = "Saving icons is not supported";

class TIcon : public TGraphic {
public:
    TIcon();
    ~TIcon() override;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // The class descriptor the picture container creates icons through (extension "ico").
    static TGraphicClass ClassInfo();

    // TPersistent: copies another icon; nil empties this one.
    void Assign(TPersistent* Source) override;

    // TGraphic: drawn through the mask; an icon keeps the size it was loaded with.
    void Draw(TCanvas* ACanvas, const TRect& Rect) override;
    bool GetEmpty() override { return !FPixels; }
    int GetHeight() override { return FPixels ? FPixels->Height() : 0; }
    int GetWidth() override { return FPixels ? FPixels->Width() : 0; }
    bool GetTransparent() override { return true; }
    void SetHeight(int) override;
    void SetWidth(int) override;
    // An icon file (.ico): the image with the most pixels (the deeper one on a tie) among
    // those stored as device-independent bitmaps of 1, 4, 8, 24 or 32 bits. The AND mask says
    // which pixels are transparent; in a 32-bit image those with alpha 0 are.
    void LoadFromStream(TStream& Stream) override;
    // Refused: the component only reads icons.
    void SaveToStream(TStream& Stream) override;

    // Takes the picture and its mask (1 = transparent), which must have the picture's size.
    void SetImage(std::unique_ptr<TBitmap> Pixels, std::unique_ptr<TMonoBitmap> Mask);
    // Null while empty.
    TBitmap* Pixels() const { return FPixels.get(); }
    const TMonoBitmap* Mask() const { return FMask.get(); }

private:
    std::unique_ptr<TBitmap> FPixels;
    std::unique_ptr<TMonoBitmap> FMask;
};

// The parts of an icon: its picture and its mask.
struct TIconInfo {
    TBitmap* Color = nullptr;
    const TMonoBitmap* Mask = nullptr;
};

// False for an empty icon.
bool GetIconInfo(TIcon* Icon, TIconInfo& Info);
