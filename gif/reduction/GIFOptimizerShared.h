// What the optimizer's passes share: a frame's disposal, screens copied as plain rows, and
// rendering kept quiet while they compose.
#pragma once

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFComposer.h"

#include <cstdint>
#include <cstring>
#include <vector>

TFrameDisposal DisposalOf(const TGIFSubImage& Frame);

// The largest screen the composing steps work on: 16 million pixels, as 4096 x 4096.
inline constexpr int64_t OptimizeScreenPixels = int64_t(1) << 24;

// One picture of the screen: its rows of blue, green and red bytes, without padding.
using TScreenBytes = std::vector<uint8_t>;

void CopyScreen(TBitmap& Bitmap, TScreenBytes& To);

// The frames report their rendering as progress of the image; inside the optimizer's run
// those reports would interleave with its own.
class TQuietRendering {
public:
    explicit TQuietRendering(TGIFImage& AImage)
        : Image(AImage), Saved(std::move(AImage.OnProgress)) {
        Image.OnProgress = nullptr;
    }
    ~TQuietRendering() { Image.OnProgress = std::move(Saved); }
    TQuietRendering(const TQuietRendering&) = delete;
    TQuietRendering& operator=(const TQuietRendering&) = delete;

private:
    TGIFImage& Image;
    decltype(TGIFImage::OnProgress) Saved;
};

// One composition of the animation over a backdrop, with the picture the current frame was
// drawn onto. Two of them over backdrops that differ everywhere tell a known picture beneath
// from the backdrop showing through.
struct TComposedView {
    TGIFComposer Composer;
    TScreenBytes Beneath;

    TComposedView(TGIFImage& Image, TColor Backdrop) : Composer(Image, Backdrop) {}
    bool Next(TGIFImage& Image) {
        CopyScreen(Composer.Beneath(), Beneath);
        TQuietRendering Quiet(Image);
        return Composer.Next();
    }
    // Whether drawing the current frame changed the screen pixel (X, Y).
    bool Changed(int X, int Y) {
        const size_t At = (size_t(Y) * size_t(Composer.Picture().Width()) + size_t(X)) * 3;
        return std::memcmp(Composer.Picture().ScanLine(Y) + size_t(X) * 3, Beneath.data() + At,
                           3) != 0;
    }
};
