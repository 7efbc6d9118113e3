// Loads arbitrary bytes as a GIF, with worker threads as well as without, and, when they load,
// walks, renders and saves every frame.
#include "fuzz/FuzzLoad.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// What a load gave and said, for comparing loads.
std::vector<std::string> LoadRecord(const uint8_t* Data, size_t Size, int Threads) {
    TGIFImage Image;
    Image.WorkerThreads = Threads;
    std::vector<std::string> Record;
    Image.OnIssue = [&](TObject*, TIssueLevel, const std::string& Message) {
        Record.push_back("issue " + Message);
    };
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    try {
        Image.LoadFromStream(Stream);
    } catch (const Exception& E) {
        Record.push_back(std::string("error ") + E.what());
    }
    Record.push_back("at " + std::to_string(Stream.Position()) + " screen " +
                     std::to_string(Image.GetWidth()) + "x" + std::to_string(Image.GetHeight()));
    for (int i = 0; i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        std::string F = "frame " + std::to_string(Frame.Left()) + "," +
                        std::to_string(Frame.Top()) + " " + std::to_string(Frame.Width()) + "x" +
                        std::to_string(Frame.Height()) + " " +
                        std::to_string(Frame.Descriptor.PackedFlags) + " " +
                        std::to_string(Frame.ColorTable->EntryCount) + " " +
                        std::to_string(Frame.ExtensionList->ItemCount()) + " ";
        if (Frame.PixelData)
            F.append(reinterpret_cast<const char*>(Frame.PixelData.get()),
                     size_t(Frame.PixelDataSize));
        Record.push_back(F);
    }
    return Record;
}

// Worker threads load what one thread loads, with the same issues and failures.
void CheckWorkersAgree(const uint8_t* Data, size_t Size) {
    const int64_t Minimum = WorkerMinimumBytes;
    WorkerMinimumBytes = 0;
    const bool Same = LoadRecord(Data, Size, 1) == LoadRecord(Data, Size, 3);
    WorkerMinimumBytes = Minimum;
    if (!Same) {
        std::fprintf(stderr, "a load with workers differs from the serial load\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Keep single inputs within what a fuzzing process can hold many times over.
    MaxImagePixels = 1 << 22;
    CheckWorkersAgree(Data, Size);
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
