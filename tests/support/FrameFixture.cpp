/*
 * Turns plain pixel and colour lists into frames of an image, and reads bitmaps back as 0xRRGGBB
 * so that tests can compare both in one notation. A frame is added to the image before its bounds
 * are set, and its pixel buffer is filled after that. BitmapColors collects its result through
 * ColorAt.
 */
#include "tests/support/FrameFixture.h"

#include <cstring>
#include <stdexcept>

TGIFSubImage* AddTestFrame(TGIFImage& Image, int Left, int Top, int Width, int Height,
                           const Bytes& Pixels, std::initializer_list<uint32_t> Colors,
                           int Transparent) {
    // Checked before anything is allocated, because the copy below trusts the size of Pixels.
    if (Pixels.size() != size_t(Width) * size_t(Height))
        throw std::invalid_argument("pixel count does not match the frame size");
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(Left, Top, Width, Height);
    if (!Pixels.empty()) std::memcpy(Frame->PixelData.get(), Pixels.data(), Pixels.size());
    for (uint32_t C : Colors)
        Frame->ColorTable->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
    // Index 0 can be transparent too, so a negative value means none.
    if (Transparent >= 0) {
        auto* Control = new TGIFGraphicControlExtension(Frame);
        Frame->ExtensionList->Append(Control);
        Control->ControlBlock.TransparentIndex = uint8_t(Transparent);
        Control->SetHasTransparency(true);
    }
    return Frame;
}

uint32_t ColorAt(TBitmap& Bitmap, int X, int Y) {
    TColor C = Bitmap.PixelColor(X, Y);
    return uint32_t(GetRValue(C)) << 16 | uint32_t(GetGValue(C)) << 8 | GetBValue(C);
}

std::vector<uint32_t> BitmapColors(TBitmap& Bitmap) {
    std::vector<uint32_t> Result;
    for (int Y = 0; Y < Bitmap.Height(); ++Y)
        for (int X = 0; X < Bitmap.Width(); ++X)
            Result.push_back(ColorAt(Bitmap, X, Y));
    return Result;
}
