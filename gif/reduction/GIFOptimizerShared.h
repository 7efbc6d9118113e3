// What the optimizer's passes share: a frame's disposal, screens copied as plain rows, and
// rendering kept quiet while they compose.
#pragma once

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"

#include <cstdint>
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
