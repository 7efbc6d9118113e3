// Loads arbitrary bytes as a GIF and nothing more: the decoder's paths at full speed.
#include "fuzz/FuzzLoad.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // A frame may announce far more pixels than the file holds, and each one costs time even
    // when the data stops short; with more room a run spends most of its time clearing them.
    MaxImagePixels = 1 << 20;
    TGIFImage Image;
    LoadQuietly(Image, Data, Size);
    return 0;
}
