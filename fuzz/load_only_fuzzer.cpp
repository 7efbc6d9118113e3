// Loads arbitrary bytes as a GIF and nothing more: the decoder's paths at full speed.
#include "gif/GIFImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // A frame may announce far more pixels than the file holds; keep that within what a
    // fuzzing process can clear many times a second.
    MaxImagePixels = 1 << 24;
    TGIFImage Image;
    Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    try {
        Image.LoadFromStream(Stream);
    } catch (const Exception&) {
    }
    return 0;
}
