// Editing an animation: what it shows, as the screens left after each frame, picked, reversed,
// cropped and resized, then made into frames again; and edits of its extensions alone (delays,
// loop, comments), which leave the frames' bytes as they are.
#pragma once

#include "gif/document/TGIFImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The screen shown after one frame: Width x Height pixels of blue, green, red and alpha, rows
// top to bottom. Alpha is 0 where nothing shows (no frame drew there, or a frame's disposal
// restored it) and 255 elsewhere.
struct TEditScreen {
    std::vector<uint8_t> Pixels;
    int Delay = 0; // hundredths, as the frame stores them
};

struct TEditScreens {
    int Width = 0;
    int Height = 0;
    std::vector<TEditScreen> Screens;
};

// The most pixels of all screens together an edit holds (four bytes each).
inline constexpr int64_t MaxEditPixels = int64_t(1) << 28;

// One pass of Image, a screen per frame composed (by TGIFComposer), in frame order. Raises when
// the screens would hold more than MaxEditPixels, or the screen more than the optimizer works on.
TEditScreens ComposeScreens(TGIFImage& Image);

// Keeps the screens at Order (indices into the screens, each valid, repeats allowed), in that
// order.
void SelectScreens(TEditScreens& Screens, const std::vector<int>& Order);
void ReverseScreens(TEditScreens& Screens);
// Keeps Area of every screen; Area must lie within the screen and hold a pixel.
void CropScreens(TEditScreens& Screens, const TRect& Area);

// How a resize finds the new pixels.
enum TResampleMethod : uint8_t {
    smLanczos3 = 0, // Lanczos-3 on colours weighed by alpha; alpha by coverage; the colours
                    // then mapped to one palette for all screens, refined for them, of as many
                    // colours as the screens showed before (at most 255)
    smNearest = 1,  // the source pixel under each new pixel's centre: no new colours
};

// Scales every screen to Width x Height (1 to MaxScreenExtent each, within the optimizer's
// screen size).
void ResizeScreens(TEditScreens& Screens, int Width, int Height, TResampleMethod Method);

// The new size of a Width x Height screen resized to NewWidth x NewHeight where a side of 0
// keeps the aspect ratio (at least 1 pixel), or scaled by Factor.
std::pair<int, int> KeptAspectSize(int Width, int Height, int NewWidth, int NewHeight);
std::pair<int, int> ScaledSize(int Width, int Height, double Factor);

// Fills Image, which has no frames, with frames that show Screens in turn, each for its delay:
// the first frame draws what the first screen shows, every later one what changed, its disposal
// restoring the background where the next screen turns transparent. A frame's colours are its
// pixels' own when they are at most 255, else a palette of 255 refined for them. The frames
// are not optimized.
void MakeFramesFromScreens(TGIFImage& Image, const TEditScreens& Screens);

// Moves From's loop count and the extensions that carry words or data (comments and
// application extensions the library does not know) in front of To's first frame.
void CarryExtensions(TGIFImage& From, TGIFImage& To);

// An edit of a GIF file's extensions only.
enum TLoopChange : uint8_t { lcKeep, lcSet, lcRemove };

struct TExtensionEdit {
    std::optional<int> Delay; // hundredths for every frame (0 to 65535)
    TLoopChange Loop = lcKeep;
    int LoopCount = 0; // for lcSet; 0 repeats without end
    // Comments dropped, plain text and application extensions other than the loop count.
    bool Strip = false;
    // Comments added in front of the first frame (after the loop extension), after Strip.
    std::vector<std::string> Comments;
};

// Whether the edit changes nothing.
bool IsEmptyEdit(const TExtensionEdit& Edit);

// File's bytes with Edit applied: image descriptors, colour tables and image data stay byte for
// byte, as do all other blocks; a frame without a control extension gets one for a delay, and a
// file of version 87a that gains an extension becomes 89a. Raises with a fixed message when File
// does not hold a whole GIF block sequence (a damaged file: load and save it first).
std::vector<uint8_t> EditExtensions(const std::vector<uint8_t>& File, const TExtensionEdit& Edit);
