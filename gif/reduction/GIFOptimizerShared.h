// What the optimizer's passes share: a frame's disposal, its undefined indices, compositions
// that keep what frames were drawn onto, and rendering kept quiet while they compose.
#pragma once

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "gif/painting/TGIFComposer.h"

#include <cstdint>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

TFrameDisposal DisposalOf(const TGIFSubImage& Frame);
// The frame's transparent index, or -1 when it has none.
int TransparentIndexOf(const TGIFSubImage& Frame);
bool UsesIndex(const TGIFSubImage& Frame, int Index);
// The bytes of a frame's image data with the given pixels and code depth, written by the
// image's encoder as WriteImageData writes them (with Lookahead, by the LZW encoder that looks
// ahead).
int64_t EncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, const uint8_t* Pixels, int Depth,
                    int ColorLimit, bool Lookahead = false);
// The same for the first Rows rows of the frame's pixels, as if they were all it held.
int64_t EncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, int Rows, const uint8_t* Pixels,
                    int Depth, int ColorLimit, bool Lookahead);
// The narrowest code size that writes Pixels, the frame's, at most Depth.
int NarrowestDepth(const TGIFSubImage& Frame, const uint8_t* Pixels, int Depth);
// The smaller of EncodedSize at Depth and at the narrowest code size the pixels allow.
int64_t SmallestEncodedSize(TGIFImage& Image, const TGIFSubImage& Frame, const uint8_t* Pixels,
                            int Depth, int ColorLimit);
// The bytes of a colour table of Entries, which is written padded to a power of two.
int64_t TableBytes(int Entries);
// The frame's control extension, made when it has none.
TGIFGraphicControlExtension* ObtainControlExtension(TGIFSubImage& Frame);

// The largest screen the composing steps work on: 16 million pixels, as 4096 x 4096.
inline constexpr int64_t OptimizeScreenPixels = int64_t(1) << 24;

// Whether a frame holds an index its table does not define, as damaged files do. A frame on the
// global table may be written with any index the image's deepest table allows; a shorter table,
// or a removed frame whose table was that one, could leave such indices beyond what the image
// can write.
bool HoldsUndefinedIndices(TGIFSubImage& Frame);
bool HoldsUndefinedIndices(TGIFImage& Image);

// The frames of an image that hold undefined indices, kept up to date by a pass that changes
// frames one at a time, so that asking about the whole image costs nothing per frame.
class TUndefinedIndices {
public:
    explicit TUndefinedIndices(TGIFImage& Image);
    bool Any() const { return !Frames.empty(); }
    // After Frame's pixels or table changed.
    void Recheck(TGIFSubImage& Frame);
    // Before Frame goes.
    void Forget(const TGIFSubImage& Frame);

private:
    std::vector<const TGIFSubImage*> Frames;
};

// A part of a picture kept aside: its rows of blue, green and red bytes, without padding.
struct TScreenArea {
    TRect Rect{0, 0, 0, 0};
    std::vector<uint8_t> Bytes;

    // Keeps Bitmap's pixels within ARect, which lies within the bitmap.
    void Copy(TBitmap& Bitmap, const TRect& ARect);
    const uint8_t* At(int X, int Y) const {
        return Bytes.data() +
               (size_t(Y - Rect.Top) * size_t(Rect.Width()) + size_t(X - Rect.Left)) * 3;
    }
    // Whether Bitmap still shows the kept pixels.
    bool Matches(TBitmap& Bitmap) const;
};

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

// The workers a pass that measures every frame by itself runs on: the image's, when its frames
// hold enough pixels to pay for them; else 1.
int FrameWorkers(TGIFImage& Image);

// Composes the next frame, quietly. The frame composed before gives up its rendered picture,
// a cache that two compositions use in turn and that would otherwise stay with every frame.
bool ComposeNext(TGIFImage& Image, TGIFComposer& Composer);

// Two compositions' steps, each of which composes the frame after Done with ComposeNext, run
// side by side on the calling thread and one more, kept for the pass, when the image has
// workers; else one after the other. The two share nothing but the frames, which they only
// read.
class TCompositionPair {
public:
    explicit TCompositionPair(TGIFImage& AImage);
    ~TCompositionPair();
    TCompositionPair(const TCompositionPair&) = delete;
    TCompositionPair& operator=(const TCompositionPair&) = delete;

    // Whether both composed a frame. A failure of either is raised, the first one's first.
    bool Compose(int Done, const std::function<bool()>& First,
                 const std::function<bool()>& Second);
    // Runs two independent pieces of work the same way, both in any case; answers whether both
    // answered true.
    bool Both(const std::function<bool()>& First, const std::function<bool()>& Second);

private:
    void Serve();

    TGIFImage& Image;
    std::thread Partner;
    std::mutex Lock;
    std::condition_variable Wake;
    // Set under Lock, read without it while a thread spins before it sleeps: a wake through
    // the condition alone takes tens of microseconds, many times per frame.
    std::atomic<const std::function<bool()>*> Job{nullptr};
    bool Ending = false; // under Lock
    bool Result = false;
    std::exception_ptr Failure;
};

// One composition of the animation over a backdrop, with the pixels the current frame was drawn
// onto within its area. Two of them over backdrops that differ everywhere tell a known picture
// beneath from the backdrop showing through. Drawing a frame (untiled) changes nothing outside
// its area, so each frame costs in proportion to its area, not the screen's.
struct TComposedView {
    TGIFImage& Image;
    TGIFComposer Composer;
    TScreenArea Beneath; // its Rect is the current frame's area on the screen

    TComposedView(TGIFImage& AImage, TColor Backdrop) : Image(AImage), Composer(AImage, Backdrop) {}
    bool Next() {
        Beneath.Copy(Composer.Beneath(), AreaOf(Composer.FrameIndex() + 1));
        return ComposeNext(Image, Composer);
    }
    // Whether drawing the current frame changed the screen pixel (X, Y) of its area.
    bool Changed(int X, int Y) {
        return std::memcmp(Composer.Picture().ScanLine(Y) + size_t(X) * 3, Beneath.At(X, Y), 3) !=
               0;
    }
    // Frame Index's rectangle on the screen; empty for an index beyond the frames.
    TRect AreaOf(int Index) const;
};
