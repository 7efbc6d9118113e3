// makeanim: writes the player's demonstration animation and its window icon with the
// component's own encoder. Every frame is built in code: pixels, colour tables, control
// extensions with delays, disposal methods and transparency, and the loop extension.
#include "gif/GIFImage.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// Index 0 of every table is the transparent one; it is never seen.
enum TColorIndex : uint8_t {
    ciClear,
    ciSkyLight,
    ciSkyDark,
    ciGrass,
    ciGrassDark,
    ciSun,
    ciBall,
    ciBallEdge,
    ciWhite,
    ciBlack,
};

const uint32_t GlobalColors[] = {0xFF00FF, 0xAAD2FF, 0x78AAE6, 0x3CAA50, 0x1E6E32,
                                 0xFAD228, 0xDC2828, 0x8C1414, 0xFFFFFF, 0x000000};
// The local table of one frame paints its ball blue, at the same indices.
const uint32_t LocalColors[] = {0xFF00FF, 0xAAD2FF, 0x78AAE6, 0x3CAA50, 0x1E6E32,
                                0xFAD228, 0x2850DC, 0x14288C, 0xFFFFFF, 0x000000};

constexpr int ScreenWidth = 160;
constexpr int ScreenHeight = 80;
constexpr int BallSize = 22;
constexpr int BallTop = 44;

void FillTable(TGIFColorMap& Table, const uint32_t (&Colors)[10]) {
    for (uint32_t Rgb : Colors)
        Table.AppendColor(
            TGIFColorMap::TripleToColor(uint8_t(Rgb >> 16), uint8_t(Rgb >> 8), uint8_t(Rgb)));
}

struct TFrameLayout {
    int Left, Top, Width, Height;
    uint16_t Delay; // hundredths of a second
    TFrameDisposal Disposal;
    bool LocalTable;
    bool Interlaced;
};

TGIFSubImage* AddFrame(TGIFImage& Image, const TFrameLayout& Layout) {
    auto Owned = std::make_unique<TGIFSubImage>(&Image);
    TGIFSubImage* Frame = Owned.get();
    Image.AddFrame(Frame);
    Owned.release(); // the image owns it now
    if (Layout.LocalTable) FillTable(*Frame->ColorTable, LocalColors);
    if (Layout.Interlaced) Frame->Descriptor.PackedFlags |= idInterlaced;
    Frame->UpdateBounds(Layout.Left, Layout.Top, Layout.Width, Layout.Height);
    auto* Control = new TGIFGraphicControlExtension(Frame);
    Frame->ExtensionList->Append(Control);
    Control->SetDelayHundredths(Layout.Delay);
    Control->SetDisposalMethod(Layout.Disposal);
    Control->SetTransparentIndex(ciClear);
    Control->SetHasTransparency(true);
    return Frame;
}

void FillRect(TGIFSubImage& Frame, int X0, int Y0, int X1, int Y1, uint8_t Index) {
    for (int Y = std::max(Y0, 0); Y < std::min(Y1, Frame.Height()); ++Y)
        for (int X = std::max(X0, 0); X < std::min(X1, Frame.Width()); ++X)
            Frame.PixelAt(X, Y) = Index;
}

// A disc with an outline on a transparent square.
void DrawBall(TGIFSubImage& Frame) {
    const int R2 = (BallSize / 2) * (BallSize / 2);
    for (int Y = 0; Y < BallSize; ++Y)
        for (int X = 0; X < BallSize; ++X) {
            int DX = 2 * X + 1 - BallSize, DY = 2 * Y + 1 - BallSize;
            int D = (DX * DX + DY * DY) / 4;
            Frame.PixelAt(X, Y) = D >= R2 ? ciClear : D >= R2 - BallSize ? ciBallEdge : ciBall;
        }
    FillRect(Frame, 6, 5, 10, 9, ciWhite); // highlight
}

// Sky in bands, a sun, grass, and a transparent window through which the backdrop shows.
void DrawScene(TGIFSubImage& Frame) {
    for (int Y = 0; Y < ScreenHeight; ++Y)
        FillRect(Frame, 0, Y, ScreenWidth, Y + 1, (Y / 6) % 2 ? ciSkyDark : ciSkyLight);
    FillRect(Frame, 0, 66, ScreenWidth, ScreenHeight, ciGrass);
    for (int X = 0; X < ScreenWidth; X += 8)
        FillRect(Frame, X, 66, X + 4, 68, ciGrassDark);
    FillRect(Frame, 128, 6, 150, 28, ciSun);
    FillRect(Frame, 56, 8, 104, 30, ciBlack);
    FillRect(Frame, 58, 10, 102, 28, ciClear);
}

// The scene stays (keep); the ball then moves across it and each of its frames leaves the
// screen in another way: restored to the scene (previous), cleared to the backdrop
// (background), left in place (unspecified and keep).
std::unique_ptr<TGIFImage> MakeAnimation() {
    auto Image = std::make_unique<TGIFImage>();
    Image->SetWidth(ScreenWidth);
    Image->SetHeight(ScreenHeight);
    FillTable(*Image->GlobalTable(), GlobalColors);

    TGIFSubImage* Scene =
        AddFrame(*Image, {0, 0, ScreenWidth, ScreenHeight, 40, fdKeep, false, false});
    DrawScene(*Scene);
    auto* Loop = new TGIFAppExtNSLoop(Scene);
    Loop->LoopCount = 0; // for ever
    Scene->ExtensionList->Entries.Insert(0, Loop);

    const TFrameLayout Balls[] = {
        {8, BallTop, BallSize, BallSize, 30, fdRestorePrevious, false, false},
        {38, BallTop, BallSize, BallSize, 30, fdRestoreBackground, false, false},
        {68, BallTop, BallSize, BallSize, 30, fdUnspecified, false, true},
        {98, BallTop, BallSize, BallSize, 30, fdKeep, true, false},
        {128, BallTop, BallSize, BallSize, 60, fdRestorePrevious, false, false},
    };
    for (const TFrameLayout& Layout : Balls)
        DrawBall(*AddFrame(*Image, Layout));
    return Image;
}

// A 32 x 32 icon: a film frame with a red disc, on a transparent ground.
std::unique_ptr<TGIFImage> MakeIcon() {
    auto Image = std::make_unique<TGIFImage>();
    Image->SetWidth(32);
    Image->SetHeight(32);
    FillTable(*Image->GlobalTable(), GlobalColors);
    TGIFSubImage* Frame = AddFrame(*Image, {0, 0, 32, 32, 0, fdKeep, false, false});
    FillRect(*Frame, 0, 0, 32, 32, ciClear);
    FillRect(*Frame, 1, 3, 31, 29, ciBlack);
    FillRect(*Frame, 3, 7, 29, 25, ciSkyLight);
    for (int X = 3; X < 29; X += 5) {
        FillRect(*Frame, X, 4, X + 3, 6, ciWhite);
        FillRect(*Frame, X, 26, X + 3, 28, ciWhite);
    }
    const TRect Disc{9, 9, 23, 23};
    for (int Y = Disc.Top; Y < Disc.Bottom; ++Y)
        for (int X = Disc.Left; X < Disc.Right; ++X) {
            int DX = 2 * X + 1 - 32, DY = 2 * Y + 1 - 32;
            if (DX * DX + DY * DY < 14 * 14) Frame->PixelAt(X, Y) = ciBall;
        }
    return Image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: makeanim ANIMATION.gif ICON.gif\n");
        return 2;
    }
    try {
        MakeAnimation()->SaveToFile(argv[1]);
        MakeIcon()->SaveToFile(argv[2]);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "makeanim: %s\n", E.what());
        return 1;
    }
    return 0;
}
