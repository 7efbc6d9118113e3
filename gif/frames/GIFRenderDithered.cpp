#include "gif/frames/GIFRenderDithered.h"

#include "gif/document/TGIFGraphicControlExtension.h"
#include "gif/document/TGIFImage.h"
#include "gif/frames/GIFFrameMask.h"
#include "gif/frames/GIFRenderProgress.h"
#include "gif/frames/TColorLookup.h"
#include "gif/frames/TDIB.h"
#include "gif/frames/TDitherEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The colour of every pixel value as blue, green, red and a spare byte, so that a pixel is one
// four-byte copy. Values the table does not define read as black.
struct TPixelColors {
    uint8_t Entry[256][4] = {};

    explicit TPixelColors(const TGIFColorMap* Table) {
        const uint8_t* Triples = Table != nullptr ? Table->Triples() : nullptr;
        const int Count = Triples != nullptr ? std::min(Table->EntryCount, 256) : 0;
        for (int i = 0; i < Count; ++i) {
            Entry[i][0] = Triples[3 * i + 2];
            Entry[i][1] = Triples[3 * i + 1];
            Entry[i][2] = Triples[3 * i];
        }
    }
};

// What transparent pixels hold under the mask: one more than the cube index near their colour.
uint8_t TransparentFill(const TPixelColors& Colors, uint8_t Index) {
    const uint8_t* C = Colors.Entry[Index];
    int Red = C[2], Green = C[1], Blue = C[0];
    return uint8_t(Blue / 51 + MulDiv(6, Green, 51) + MulDiv(36, Red, 51) + 1);
}

// Expands a row of indices into the engine's 24-bit row.
void ExpandRow(const TPixelColors& Colors, const uint8_t* Pixels, int Width, uint8_t* Row) {
    for (int X = 0; X < Width; ++X)
        std::memcpy(Row + 3 * size_t(X), Colors.Entry[Pixels[X]], 4);
}

void DitherRows(TGIFSubImage& Frame, TDIBWriter& Writer, TDitherEngine& Engine,
                const TPixelColors& Colors, TMaskBuilder* Mask) {
    const int Width = Frame.Width(), Height = Frame.Height();
    // One spare byte: each pixel's colour is stored as a four-byte copy.
    std::vector<uint8_t> Row =
        GuardAllocation([&] { return std::vector<uint8_t>(3 * size_t(Width) + 1); });
    const uint8_t Fill = Mask != nullptr ? TransparentFill(Colors, Mask->TransparentIndex()) : 0;
    for (int R = 0; R < Height; ++R) {
        ReportRenderingRow(Frame, R);
        uint8_t* Target = Writer.RowStart(R);
        const uint8_t* Pixels = Frame.PixelData.get() + size_t(R) * size_t(Width);
        // The mask bits tell the engine which pixels to leave out.
        const uint8_t* Skip = nullptr;
        if (Mask != nullptr) {
            Skip = Mask->AddRow(R, Pixels);
            std::memset(Target, Fill, size_t(Width));
        }
        ExpandRow(Colors, Pixels, Width, Row.data());
        Engine.DitherRow(Row.data(), Skip, Target);
        Engine.AdvanceRow();
    }
}

} // namespace

std::unique_ptr<TBitmap> RenderDithered(TGIFSubImage& Frame) {
    std::unique_ptr<TBitmap> Result = Frame.CreateRenderTarget();
    HPALETTE Palette = Frame.FramePalette();
    TNetscapeColorLookup Lookup(Palette);
    TFloydSteinbergDitherer Engine(Frame.Width(), &Lookup);
    TDIBWriter Writer(Result.get(), pf8bit, Frame.Width(), Frame.Height(), Palette);
    std::unique_ptr<TMaskBuilder> Mask = PrepareMask(Frame);
    try {
        DitherRows(Frame, Writer, Engine, TPixelColors(Frame.EffectiveColorTable()), Mask.get());
        if (Mask) Frame.MaskBitmap = Mask->Finish();
    } catch (...) {
        // An interrupted rendering still owes the frame its mask.
        if (Mask) Frame.MaskStale = true;
        throw;
    }
    Mask.reset();
    Writer.Commit();
    return Result;
}
