// Loads arbitrary bytes as a GIF and reduces what its frames show, to the colours and with the
// dithering its last two bytes pick (after a GIF's trailer, so a corpus of GIFs serves): every
// frame must keep exactly its transparent pixels, show no more colours than asked for and hold no
// index beyond its table.
#include "fuzz/FuzzLoad.h"
#include "gif/reduction/GIFColorReduction.h"
#include "gif/reduction/GIFOptimizerShared.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

constexpr int MaxScreenPixels = 64 * 64;
constexpr int MaxFrames = 12;

void Fail(const char* What, int Frame) {
    std::fprintf(stderr, "frame %d: %s\n", Frame, What);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    const int Colors = 1 + Data[Size - 1];
    const auto Dither = TDitherKind(Data[Size - 2] % (int(dkBurkes) + 1));
    MaxImagePixels = MaxScreenPixels * MaxFrames;
    TGIFImage Image;
    if (!LoadQuietly(Image, Data, Size)) return 0;
    if (Image.FrameCount() > MaxFrames ||
        int64_t(Image.GetWidth()) * Image.GetHeight() > MaxScreenPixels)
        return 0;
    std::vector<std::vector<bool>> Holes(size_t(Image.FrameCount()));
    for (int f = 0; f < Image.FrameCount(); ++f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (Frame.IsEmpty() || Frame.PixelData == nullptr) continue;
        const int T = TransparentIndexOf(Frame);
        for (int i = 0; i < Frame.PixelDataSize; ++i)
            Holes[size_t(f)].push_back(Frame.PixelData[size_t(i)] == T);
    }
    ReduceImageColors(Image, Colors, Dither);
    for (int f = 0; f < Image.FrameCount(); ++f) {
        TGIFSubImage& Frame = *Image.FrameAt(f);
        if (Holes[size_t(f)].empty()) continue;
        const int T = TransparentIndexOf(Frame);
        const TGIFColorMap& Table = *Frame.EffectiveColorTable();
        std::set<uint32_t> Shown;
        for (int i = 0; i < Frame.PixelDataSize; ++i) {
            const int Index = Frame.PixelData[size_t(i)];
            if ((Index == T) != Holes[size_t(f)][size_t(i)]) Fail("transparency changed", f);
            if (Index == T) continue;
            if (Index >= Table.EntryCount) Fail("an index beyond the table", f);
            const uint8_t* C = Table.Triples() + 3 * Index;
            Shown.insert(uint32_t(C[0]) << 16 | uint32_t(C[1]) << 8 | C[2]);
        }
        if (int(Shown.size()) > Colors) Fail("more colours than asked for", f);
    }
    return 0;
}
