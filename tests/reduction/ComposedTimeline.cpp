/*
 * Plays an animation into a list of pictures and compares two such lists, so that an optimized
 * image can be held against its source. OptimizedDifference drives the rest: it reloads the image
 * twice, optimizes one copy, composes both on the same backdrop and hands the two timelines to
 * TimelineDifference. The first mismatch ends the comparison and comes back as text; an empty
 * string means agreement. Images of one frame or none bypass the composer and are painted
 * directly.
 */
#include "tests/reduction/ComposedTimeline.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

// Expects a 24-bit bitmap. Rows are copied one at a time because bitmap rows are padded to four
// bytes: at width 3 a row has 9 bytes of pixels in 12, and the spare bytes must not take part in a
// comparison.
std::vector<uint8_t> ScreenBytes(TBitmap& Bitmap) {
    const size_t Row = size_t(Bitmap.Width()) * 3;
    std::vector<uint8_t> Bytes(Row * size_t(Bitmap.Height()));
    if (Bytes.empty()) return Bytes; // a screen without pixels has no rows to copy
    for (int Y = 0; Y < Bitmap.Height(); ++Y)
        std::memcpy(Bytes.data() + size_t(Y) * Row, Bitmap.ScanLine(Y), Row);
    return Bytes;
}

// Where two pictures first differ, as "(x, y): rrggbb, expected rrggbb".
std::string FirstDifferentPixel(const std::vector<uint8_t>& Expected,
                                const std::vector<uint8_t>& Actual, int ScreenWidth) {
    std::ostringstream S;
    // The sizes must match before the loop, which is bounded by Expected alone and reads Actual at
    // the same offsets.
    if (Expected.size() != Actual.size()) {
        S << "screens of " << Expected.size() / 3 << " and " << Actual.size() / 3 << " pixels";
        return S.str();
    }
    for (size_t i = 0; i + 2 < Expected.size(); i += 3) {
        if (std::memcmp(&Expected[i], &Actual[i], 3) == 0) continue;
        const size_t Pixel = i / 3;
        const auto Hex = [](const uint8_t* P) {
            char Text[8];
            // The bytes lie in memory as blue, green, red, so they are printed backwards.
            std::snprintf(Text, sizeof Text, "%02x%02x%02x", P[2], P[1], P[0]);
            return std::string(Text);
        };
        // At width 4, byte offset 15 is pixel 5, at (1, 1). The lower bound of 1 keeps a width of
        // 0 from dividing by zero.
        S << "pixel (" << Pixel % size_t(std::max(ScreenWidth, 1)) << ", "
          << Pixel / size_t(std::max(ScreenWidth, 1)) << ") shows " << Hex(&Actual[i])
          << ", expected " << Hex(&Expected[i]);
        return S.str();
    }
    return "no pixel differs";
}

// What Draw shows of an image with one frame: the frame painted straight onto the screen, with
// its transparency and whatever its disposal; of an image without frames, the backdrop.
TShownPicture StillPicture(TGIFImage& Image, TColor Backdrop) {
    TBitmap Screen;
    Screen.SetPixelFormat(pf24bit);
    Screen.SetSize(Image.GetWidth(), Image.GetHeight());
    Screen.Canvas()->Brush()->SetColor(Backdrop);
    Screen.Canvas()->FillRect({0, 0, Screen.Width(), Screen.Height()});
    if (Image.GetEmpty()) return {ScreenBytes(Screen), 0, -1};
    Image.FrameAt(0)->PaintFrame(Screen.Canvas(), {0, 0, Screen.Width(), Screen.Height()}, true,
                                 false);
    return {ScreenBytes(Screen), PainterFrameDelay(*Image.FrameAt(0), false), 0};
}

} // namespace

TComposedTimeline ComposedTimeline(TGIFImage& Image, TColor Backdrop) {
    if (Image.FrameCount() <= 1) return {StillPicture(Image, Backdrop)};
    TComposedTimeline Timeline;
    TGIFComposer Composer(Image, Backdrop);
    while (Composer.Next()) {
        std::vector<uint8_t> Pixels = ScreenBytes(Composer.Picture());
        // Only the last picture is compared, so one that returns after a different one gets its
        // own entry. A merged entry keeps its first frame index; delays of 65000 and 600 give
        // 65535.
        if (!Timeline.empty() && Timeline.back().Pixels == Pixels)
            Timeline.back().Delay =
                std::min(Timeline.back().Delay + Composer.Delay(), LongestShownDelay);
        else
            Timeline.push_back({std::move(Pixels), Composer.Delay(), Composer.FrameIndex()});
    }
    // A pass that ends at once, at an empty first frame, leaves the backdrop showing.
    if (Timeline.empty()) Timeline.push_back({ScreenBytes(Composer.Picture()), 0, -1});
    return Timeline;
}

std::string TimelineDifference(const TComposedTimeline& Expected, const TComposedTimeline& Actual,
                               int ScreenWidth) {
    std::ostringstream S;
    for (size_t i = 0; i < std::min(Expected.size(), Actual.size()); ++i) {
        const TShownPicture &E = Expected[i], &A = Actual[i];
        // Pixels come before delays, and the counts after the loop, so a picture lost in the
        // middle is reported where the sequences part.
        if (E.Pixels != A.Pixels) {
            S << "picture " << i << " (frame " << E.Frame << " of the original, " << A.Frame
              << " of the optimized image): "
              << FirstDifferentPixel(E.Pixels, A.Pixels, ScreenWidth);
            return S.str();
        }
        // One picture for the whole pass shows no time: nothing changes while it stays.
        const bool Still = Expected.size() == 1 && Actual.size() == 1;
        if (E.Delay != A.Delay && !Still) {
            S << "picture " << i << " (frame " << E.Frame << " of the original) stays " << A.Delay
              << " hundredths, expected " << E.Delay;
            return S.str();
        }
    }
    if (Expected.size() != Actual.size())
        S << Actual.size() << " pictures, expected " << Expected.size();
    return S.str();
}

std::unique_ptr<TGIFImage> ReloadedCopy(TGIFImage& Image) {
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    Stream.SetPosition(0);
    auto Copy = std::make_unique<TGIFImage>();
    Copy->OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    Copy->LoadFromStream(Stream);
    return Copy;
}

std::string OptimizedDifference(TGIFImage& Image, TOptimizeSteps Steps) {
    std::unique_ptr<TGIFImage> Original = ReloadedCopy(Image);
    std::unique_ptr<TGIFImage> Optimized = ReloadedCopy(Image);
    try {
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        // The second round trip makes the comparison judge what a saved file holds rather than the
        // state in memory. An Exception from either call becomes the answer; one from the first
        // two copies or from composing reaches the caller.
        Optimized = ReloadedCopy(*Optimized);
    } catch (const Exception& E) {
        return std::string("raised: ") + E.what();
    }
    // Timelines carry no dimensions: screens of 2 x 3 and 3 x 2 both have 6 pixels and could pass
    // as equal.
    if (Optimized->GetWidth() != Original->GetWidth() ||
        Optimized->GetHeight() != Original->GetHeight()) {
        std::ostringstream S;
        S << "the screen became " << Optimized->GetWidth() << " x " << Optimized->GetHeight()
          << ", expected " << Original->GetWidth() << " x " << Original->GetHeight();
        return S.str();
    }
    // Pixels no frame has drawn show the backdrop: two backdrops tell them from drawn ones.
    for (TColor Backdrop : {RGB(0x10, 0x20, 0x30), RGB(0xEF, 0xDF, 0xCF)}) {
        const std::string Difference =
            TimelineDifference(ComposedTimeline(*Original, Backdrop),
                               ComposedTimeline(*Optimized, Backdrop), Original->GetWidth());
        if (!Difference.empty()) {
            std::ostringstream S;
            S << "steps 0x" << std::hex << int(Steps.Bits) << ", backdrop " << Backdrop << ": "
              << Difference;
            return S.str();
        }
    }
    return {};
}
