/*
 * Builds images from frame descriptions and plays them into a bitmap, so that two images can be
 * compared by what they show and when. ExpectSamePictures works on a copy, so the caller's image
 * stays the reference; it compares Timeline of that image with the optimized copy and with the
 * copy after a further save and load. Timeline replaces the clock through SetClock while it plays
 * and puts the previous one back on leaving.
 */
#include "tests/reduction/OptimizerSupport.h"

#include <cstring>
#include <stdexcept>

TGIFSubImage* AddFrame(TGIFImage& Image, const FrameLayout& Layout) {
    // The memcpy below takes its length from Pixels, so a list that does not fill Width times
    // Height is refused before the image changes.
    if (Layout.Pixels.size() != size_t(Layout.Width) * size_t(Layout.Height))
        throw std::invalid_argument("pixel count does not match the frame size");
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(Layout.Left, Layout.Top, Layout.Width, Layout.Height);
    if (!Layout.Pixels.empty())
        std::memcpy(Frame->PixelData.get(), Layout.Pixels.data(), Layout.Pixels.size());
    for (uint32_t C : Layout.Colors)
        Frame->ColorTable->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
    if (Layout.Transparent >= 0 || Layout.Delay >= 0 || Layout.Disposal != fdUnspecified) {
        auto* Control = new TGIFGraphicControlExtension(Frame);
        Frame->ExtensionList->Append(Control);
        // When only transparency or disposal asked for the extension, Delay is still -1 and is
        // written as 0.
        Control->SetDelayHundredths(uint16_t(std::max(Layout.Delay, 0)));
        Control->SetDisposalMethod(Layout.Disposal);
        if (Layout.Transparent >= 0) {
            Control->ControlBlock.TransparentIndex = uint8_t(Layout.Transparent);
            Control->SetHasTransparency(true);
        }
    }
    return Frame;
}

void SetGlobalColors(TGIFImage& Image, const std::vector<uint32_t>& Colors) {
    Image.GlobalTable()->Reset();
    for (uint32_t C : Colors)
        Image.GlobalTable()->AppendColor(RGB(uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)));
}

std::vector<uint32_t> GreyRamp(int Count) {
    std::vector<uint32_t> Colors;
    // Entry 5 is 0x050505; past index 255 the product would no longer be a grey in 0xRRGGBB.
    for (int i = 0; i < Count; ++i)
        Colors.push_back(uint32_t(i) * 0x010101u);
    return Colors;
}

std::unique_ptr<TGIFImage> CopyOf(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    // Saving leaves the position at the end, so loading needs the rewind.
    Stream.SetPosition(0);
    auto Copy = std::make_unique<TGIFImage>();
    Copy->LoadFromStream(Stream);
    return Copy;
}

std::ostream& operator<<(std::ostream& S, const Shot& Shot) {
    S << "at " << Shot.Time << " ms:";
    for (uint32_t P : Shot.Pixels)
        S << ' ' << std::hex << P << std::dec;
    return S;
}

namespace {

// Clock is declared before Previous because SetClock takes its address. The destructor restores
// the old clock first, then runs queued synchronized calls until none is left.
struct TClockScope {
    TManualClock Clock{1000};
    TClock* Previous = SetClock(&Clock);
    ~TClockScope() {
        SetClock(Previous);
        while (CheckSynchronize()) {
        }
    }
};

} // namespace

std::vector<Shot> Timeline(TGIFImage& Image, uint32_t Backdrop) {
    TClockScope Time;
    TBitmap Screen;
    Screen.SetPixelFormat(pf24bit);
    Screen.SetSize(Image.GetWidth(), Image.GetHeight());
    Screen.Canvas()->Brush()->SetColor(
        RGB(uint8_t(Backdrop >> 16), uint8_t(Backdrop >> 8), uint8_t(Backdrop)));
    Screen.Canvas()->FillRect({0, 0, Screen.Width(), Screen.Height()});
    std::vector<Shot> Shots;
    Image.OnAfterFrame = [&](TObject*) {
        Shot Next{BitmapColors(Screen), Time.Clock.Milliseconds()};
        // Time is when a picture first appeared: A at 1000, A at 1100 and B at 1200 give A at 1000
        // and B at 1200.
        if (Shots.empty() || Shots.back().Pixels != Next.Pixels) Shots.push_back(Next);
    };
    TPaintOptions Options = DefaultPaintOptions;
    Options.Exclude(poBackgroundPaint);
    Options.Exclude(poRepeat);
    Options.Exclude(poRepeatForever);
    Image.LaunchPainter(nullptr, Screen.Canvas(), {0, 0, Screen.Width(), Screen.Height()}, Options);
    // The handler refers to locals of this function, so it must be removed before they go.
    Image.OnAfterFrame = nullptr;
    return Shots;
}

std::unique_ptr<TGIFImage> ExpectSamePictures(TGIFImage& Image, TOptimizeSteps Steps) {
    std::unique_ptr<TGIFImage> Optimized = CopyOf(Image);
    Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
    // Two backdrops: a pixel no frame has drawn must show whatever lies beneath the image.
    for (uint32_t Backdrop : {0x102030u, 0xEFDFCFu}) {
        EXPECT_EQ(Timeline(*Optimized, Backdrop), Timeline(Image, Backdrop))
            << "steps " << int(Steps.Bits) << ", backdrop " << std::hex << Backdrop;
        // What is written shows the same as well.
        EXPECT_EQ(Timeline(*CopyOf(*Optimized), Backdrop), Timeline(Image, Backdrop))
            << "steps " << int(Steps.Bits) << " after saving, backdrop " << std::hex << Backdrop;
    }
    return Optimized;
}
