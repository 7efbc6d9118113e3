// Loads arbitrary bytes as a GIF and, when they load, walks, renders and saves every frame.
#include "fuzz/FuzzLoad.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

volatile uint32_t GSink;

void WalkFrame(TGIFSubImage& Frame) {
    uint32_t Sum = uint32_t(Frame.Left() + Frame.Top() + Frame.Width() + Frame.Height());
    for (int32_t i = 0; i < Frame.PixelDataSize; ++i)
        Sum += Frame.PixelData[i];
    TGIFColorMap* Table = Frame.EffectiveColorTable();
    Sum += uint32_t(Table->EntryCount);
    for (int i = 0; i < Table->EntryCount; ++i)
        Sum += uint32_t(Table->ColorAt(i));
    Sum += Frame.FillIndex() + uint32_t(Frame.RequiredVersion());
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        Sum += uint32_t(Frame.ExtensionList->ItemAt(i)->RequiredVersion());
    GSink = Sum;
}

// What was loaded must also render and write again, or fail with a stated error.
void RenderAndSave(TGIFImage& Image) {
    for (int i = 0; i < Image.FrameCount(); ++i) {
        try {
            if (TBitmap* Bitmap = Image.FrameAt(i)->RenderBitmap())
                GSink = uint32_t(Bitmap->Width());
        } catch (const Exception&) {
        }
    }
    for (TEncodingMethod Method : {emLZW, emRunLength}) {
        Image.EncodingMethod = Method;
        TMemoryStream Out;
        try {
            Image.SaveToStream(Out);
        } catch (const Exception&) {
            continue;
        }
        // A written image loads again.
        TGIFImage Again;
        Out.SetPosition(0);
        Again.LoadFromStream(Out);
        GSink = uint32_t(Again.FrameCount());
    }
}

// One pass of the animation, composed through the painter's buffers onto a bitmap; the manual
// clock makes every delay pass at once.
void PlayOnce(TGIFImage& Image) {
    static TManualClock Manual;
    SetClock(&Manual);
    TBitmap Target;
    Target.SetSize(std::min(Image.GetWidth(), 512), std::min(Image.GetHeight(), 512));
    int Frames = 0;
    Image.OnAfterFrame = [&](TObject* Sender) {
        // Endless files are cut short after a few frames.
        if (++Frames > 16) static_cast<TGIFPainter*>(Sender)->Stop();
    };
    try {
        Image.LaunchPainter(nullptr, Target.Canvas(), {0, 0, Target.Width(), Target.Height()},
                            TPaintOptions{poAnimateFrames, poUseTransparency, poClearOnRepeat});
    } catch (const Exception&) {
    }
    SetClock(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Keep single inputs within what a fuzzing process can hold many times over.
    MaxImagePixels = 1 << 22;
    TGIFImage Image;
    if (!LoadQuietly(Image, Data, Size)) return 0;
    for (int i = 0; i < Image.FrameCount(); ++i) {
        try {
            WalkFrame(*Image.FrameAt(i));
        } catch (const GIFException&) {
            // An empty table answers with a fixed error; that is a stated reaction.
        }
    }
    GSink = uint32_t(Image.RequiredVersion() + Image.ColorDepth() + Image.GetWidth());
    PlayOnce(Image);
    RenderAndSave(Image);
    return 0;
}
