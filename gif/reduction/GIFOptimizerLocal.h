// The optimizer step that gives frames on a full colour table a local table of their own.
#pragma once

#include <functional>

class TGIFImage;

// Gives every frame that has no transparent index and no room for one a local table of the
// colours it still shows plus a transparent entry, hiding the pixels that repeat a known picture
// beneath; or a local table of just its colours when they are few. A frame changes only when its
// encoded data and table become smaller. FrameDone runs once for every frame composed.
void GiveLocalTables(TGIFImage& Image, const std::function<void()>& FrameDone);
