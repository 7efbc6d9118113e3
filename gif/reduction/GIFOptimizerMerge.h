// The optimizer step that merges consecutive frames showing the same screen.
#pragma once

#include <functional>

class TGIFImage;

// Where consecutive frames leave the same screen shown, whatever their disposal, keeps one of
// them showing it for all their times (as the painter counts them, up to 65535 hundredths) and
// removes the others, when what the next frames are drawn onto stays the same. FrameDone runs
// once for every frame composed.
void MergeFrames(TGIFImage& Image, const std::function<void()>& FrameDone);
