// The optimizer against the composer: for every animation of a table and several sets of steps,
// the optimized file, saved and loaded again, must show the same pictures for the same time as
// the original.
#include "tests/reduction/ComposedTimeline.h"
#include "tests/reduction/OptimizerSupport.h"
#include "tests/support/SettingGuard.h"

#include "gif/document/TGIFAppExtension.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;

// Each step alone (every pass the optimizer has), the five steps of a store, the local tables
// after cropping, and all of them.
const std::vector<TOptimizeSteps> StepSets = [] {
    std::vector<TOptimizeSteps> Sets;
    for (int Bit = 0; Bit < 16; ++Bit)
        if (AllOptimizeSteps.Contains(TOptimizeStep(Bit))) Sets.push_back({TOptimizeStep(Bit)});
    Sets.push_back({osCropUnchanged, osLocalTransparency});
    Sets.push_back(StoreOptimizeSteps);
    Sets.push_back(AllOptimizeSteps);
    return Sets;
}();

void ExpectSameTimelines(TGIFImage& Image, const std::string& Name) {
    for (TOptimizeSteps Steps : StepSets)
        EXPECT_EQ(OptimizedDifference(Image, Steps), "") << Name;
}

void Interlace(TGIFSubImage* Frame) {
    Frame->Descriptor.PackedFlags |= idInterlaced;
}

// ---------------------------------------------------------------------------------------------
// Animations made in code, each showing one thing the optimizer must keep.

struct Animation {
    const char* Name;
    std::function<void(TGIFImage&)> Make;
};

// A 6 x 4 screen: a still opaque frame, then frames that change part of it.
void StillThenChanges(TGIFImage& Image, TFrameDisposal Disposal, int Transparent) {
    SetGlobalColors(Image, {Red, Green, Blue, White});
    AddFrame(Image, {0, 0, 6, 4, Bytes(24, 0), {}, -1, 10});
    Bytes Pixels(12, 0);
    Pixels[5] = 1;
    Pixels[6] = 2;
    if (Transparent >= 0) Pixels[0] = uint8_t(Transparent);
    AddFrame(Image, {1, 1, 4, 3, Pixels, {}, Transparent, 10, Disposal});
    AddFrame(Image, {2, 0, 3, 2, {0, 0, 3, 3, 0, 0}, {}, Transparent, 20, Disposal});
    AddFrame(Image, {0, 0, 6, 4, Bytes(24, 0), {}, -1, 10});
}

// A sprite moving over a still background that uses every entry of a 256-entry global table.
void SpriteOverFullTable(TGIFImage& Image, int Width, int Height, int Frames, int Sprite) {
    SetGlobalColors(Image, GreyRamp(256));
    // A diagonal ramp over every entry with a little noise, as a photograph gives.
    Bytes Background(size_t(Width) * size_t(Height));
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            const size_t i = size_t(Y) * size_t(Width) + size_t(X);
            Background[i] =
                uint8_t((X * 255 / Width + Y * 255 / Height) / 2 + ((i * 2654435761u) >> 29));
        }
    for (int f = 0; f < Frames; ++f) {
        Bytes Pixels = Background;
        const int X0 = (f * 7) % std::max(1, Width - Sprite),
                  Y0 = (f * 3) % std::max(1, Height - Sprite);
        for (int Y = Y0; Y < std::min(Height, Y0 + Sprite); ++Y)
            for (int X = X0; X < std::min(Width, X0 + Sprite); ++X)
                Pixels[size_t(Y) * size_t(Width) + size_t(X)] =
                    uint8_t(255 - ((X - X0) ^ (Y - Y0)));
        AddFrame(Image, {0, 0, Width, Height, Pixels, {}, -1, 4});
    }
}

const Animation Animations[] = {
    {"disposal 0", [](TGIFImage& I) { StillThenChanges(I, fdUnspecified, -1); }},
    {"disposal 1", [](TGIFImage& I) { StillThenChanges(I, fdKeep, -1); }},
    {"disposal 2", [](TGIFImage& I) { StillThenChanges(I, fdRestoreBackground, -1); }},
    {"disposal 3", [](TGIFImage& I) { StillThenChanges(I, fdRestorePrevious, -1); }},
    {"disposal 1, transparent", [](TGIFImage& I) { StillThenChanges(I, fdKeep, 3); }},
    {"disposal 2, transparent", [](TGIFImage& I) { StillThenChanges(I, fdRestoreBackground, 3); }},
    {"disposal 3, transparent", [](TGIFImage& I) { StillThenChanges(I, fdRestorePrevious, 3); }},
    {"undefined disposal 5", [](TGIFImage& I) { StillThenChanges(I, TFrameDisposal(5), -1); }},
    {"restore to the previous picture after disposal 4",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue});
         AddFrame(I, {0, 0, 3, 1, {0, 0, 0}, {}, -1, 10});
         AddFrame(I, {0, 0, 3, 1, {0, 1, 0}, {}, -1, 10, TFrameDisposal(4)});
         AddFrame(I, {0, 0, 3, 1, {0, 0, 0}, {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 3, 1, {2, 0, 2}, {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {1, 0, 1, 1, {1}, {}, -1, 10});
     }},
    // Frames that draw nothing new: after a restore the screen changes all the same.
    {"a repeated frame after a restore",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue, White});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 10});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, fdRestoreBackground});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 15});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 2), {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 25});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 5});
     }},
    {"an all-transparent frame after a restore",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue, White});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 10});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, fdRestoreBackground});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 3), {}, 3, 15});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 2), {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 3), {}, 3, 25});
         AddFrame(I, {0, 0, 1, 1, {1}, {}, -1, 5});
     }},
    {"local and global tables, equal colours at other indices",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue, Red});
         AddFrame(I, {0, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {}, -1, 10});
         AddFrame(I, {0, 0, 4, 2, {1, 0, 2, 2, 0, 0, 0, 1}, {Green, Red, White}, -1, 10});
         AddFrame(I, {1, 0, 3, 2, {3, 0, 2, 0, 2, 1}, {}, -1, 10});
         AddFrame(I, {0, 1, 4, 1, {0, 1, 1, 0}, {Blue, Red}, 1, 10, fdKeep});
     }},
    {"interlaced frames",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue});
         Bytes A(5 * 9), B(5 * 9);
         for (size_t i = 0; i < A.size(); ++i) {
             A[i] = uint8_t(i % 3);
             B[i] = uint8_t(i % 7 == 0 ? 2 : i % 3);
         }
         Interlace(AddFrame(I, {0, 0, 5, 9, A, {}, -1, 10}));
         Interlace(AddFrame(I, {0, 0, 5, 9, B, {}, -1, 10}));
         Interlace(AddFrame(I, {0, 0, 5, 9, A, {Red, Green, Blue, Black}, 3, 10, fdKeep}));
     }},
    {"full 256-entry tables", [](TGIFImage& I) { SpriteOverFullTable(I, 24, 16, 6, 5); }},
    {"full local tables",
     [](TGIFImage& I) {
         Bytes A(64), B(64);
         for (size_t i = 0; i < 64; ++i) {
             A[i] = uint8_t(i * 4);
             B[i] = uint8_t(i < 20 ? i * 4 : 255 - i);
         }
         AddFrame(I, {0, 0, 8, 8, A, GreyRamp(256), -1, 10});
         AddFrame(I, {0, 0, 8, 8, B, GreyRamp(256), -1, 10});
         AddFrame(I, {2, 2, 4, 4, Bytes(16, 0), GreyRamp(256), -1, 10});
     }},
    // The last frame reaches 2 pixels beyond the largest screen a file can state.
    {"a frame partly outside the screen",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue});
         AddFrame(I, {65530, 0, 5, 2, Bytes(10, 0), {}, -1, 10});
         AddFrame(I, {65531, 0, 6, 2, {0, 1, 1, 0, 2, 2, 0, 0, 1, 0, 1, 1}, {}, -1, 10});
         AddFrame(I, {65532, 1, 6, 1, {0, 0, 0, 2, 1, 1}, {}, 2, 10, fdKeep});
     }},
    {"frames beyond the stated screen",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue});
         AddFrame(I, {0, 0, 2, 2, {0, 1, 1, 0}, {}, -1, 10});
         AddFrame(I, {1, 1, 3, 2, {0, 0, 2, 1, 1, 2}, {}, -1, 10});
         I.StoreScreenWidth(2);
         I.StoreScreenHeight(2);
     }},
    {"1-pixel frames",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green});
         AddFrame(I, {0, 0, 1, 1, {0}, {}, -1, 10});
         AddFrame(I, {0, 0, 1, 1, {0}, {}, -1, 10});
         AddFrame(I, {0, 0, 1, 1, {1}, {}, 0, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 1, 1, {1}, {}, -1, 10, fdRestoreBackground});
         AddFrame(I, {0, 0, 1, 1, {1}, {}, -1, 10});
     }},
    {"a transparent first frame that shows nothing",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green});
         AddFrame(I, {0, 0, 2, 2, Bytes(4, 1), {}, 1, 30});
         AddFrame(I, {0, 0, 2, 2, Bytes(4, 1), {}, 1, 30});
         AddFrame(I, {0, 0, 2, 2, {0, 1, 1, 0}, {}, 1, 30});
     }},
    {"short, missing and long delays",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green});
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 1});
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 2});
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 0});
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {}});
         AddFrame(I, {0, 0, 2, 1, {1, 1}, {}, -1, 30000});
         AddFrame(I, {0, 0, 2, 1, {1, 1}, {}, -1, 30000});
         AddFrame(I, {0, 0, 2, 1, {1, 0}, {}, -1, 65535});
         AddFrame(I, {0, 0, 2, 1, {1, 0}, {}, -1, 65535});
     }},
    // A file cut short in a frame's descriptor leaves one empty frame, holding the plain text
    // extension before it (found by the fuzz target).
    {"only an empty frame",
     [](TGIFImage& I) {
         TMemoryStream File(Bytes{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00,
                                  0x00, 0x00, 0x00, 0x21, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02,
                                  0x00, 0x00, 0x00, 0x2C, 0x01, 0x08, 0x01, 0x00});
         I.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
         I.LoadFromStream(File);
     }},
    // Draw paints a single frame whatever its disposal; cleanup drops the control extension
    // (found by the fuzz target, which composed it as an animation first).
    {"a single frame of the undefined disposal 6",
     [](TGIFImage& I) {
         AddFrame(I, {0, 0, 2, 2, {0, 1, 1, 0}, {Red, Green}, -1, 50, TFrameDisposal(6)});
     }},
    // The painter draws nothing for frame 0 and ends its pass at the empty frame; as a single
    // frame, Draw would paint frame 0 (found by the fuzz target).
    {"a frame of disposal 4, then an empty frame with a comment",
     [](TGIFImage& I) {
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {Red, Green}, -1, 10, TFrameDisposal(4)});
         TGIFSubImage* Empty = AddFrame(I, {0, 0, 0, 0, {}, {}});
         Empty->ExtensionList->Append(new TGIFCommentExtension(Empty));
     }},
    // Of two control extensions the painter takes the last one's disposal: after frame 0 it
    // draws nothing, so frame 1's pixel that repeats frame 0's must stay (found by the fuzz
    // target: the hide step read the first one's and made it transparent).
    {"two control extensions, the last of disposal 4",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green});
         TGIFSubImage* First = AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 10, fdKeep});
         auto* Last = new TGIFGraphicControlExtension(First);
         Last->SetDisposalMethod(TFrameDisposal(4));
         First->ExtensionList->Append(Last);
         AddFrame(I, {0, 0, 2, 1, {0, 0}, {}, 1, 10});
         AddFrame(I, {0, 0, 2, 1, {1, 1}, {}, -1, 10});
     }},
    // Screens that repeat: each frame is restored to the background, and the same picture
    // comes again; the long delays add up beyond what a file can hold.
    {"a cycle of repeating screens with disposal 2",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue});
         for (int Cycle = 0; Cycle < 3; ++Cycle) {
             AddFrame(
                 I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, Cycle == 1 ? 40000 : 0, fdRestoreBackground});
             AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 40000, fdRestoreBackground});
             AddFrame(I, {0, 1, 2, 1, {2, 0}, {}, -1, 2, fdRestoreBackground});
             AddFrame(I, {0, 1, 2, 1, {2, 0}, {}, 0, 1, fdRestoreBackground});
         }
     }},
    {"repeating screens over restores and undefined disposals",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green, Blue, White});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 10});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, fdKeep});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, TFrameDisposal(4)});
         AddFrame(I, {1, 0, 2, 2, Bytes(4, 1), {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 1, 1, {3}, {}, 3, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 1, 1, {2}, {}, -1, 10, fdRestoreBackground});
         AddFrame(I, {0, 0, 1, 1, {2}, {}, -1, 10, fdRestorePrevious});
         AddFrame(I, {0, 0, 4, 2, Bytes(8, 0), {}, -1, 10, fdKeep});
     }},
    {"frames with local tables that merge into one global table",
     [](TGIFImage& I) {
         SetGlobalColors(I, {White, Red});
         const Bytes Quad = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0};
         AddFrame(I, {0, 0, 8, 2, Quad, {Red, Green, Blue, White}, -1, 10});
         AddFrame(I, {0, 0, 8, 2, Quad, {Blue, Red, White, Green}, 1, 10, fdRestoreBackground});
         AddFrame(I,
                  {2, 0, 4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {Green, White, Red, Blue}, 0, 10, fdKeep});
         AddFrame(I,
                  {0, 1, 8, 1, {1, 0, 1, 0, 1, 0, 1, 0}, {Blue, Red}, -1, 10, fdRestorePrevious});
     }},
    {"a loop extension on a later frame",
     [](TGIFImage& I) {
         SetGlobalColors(I, {Red, Green});
         AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 10});
         TGIFSubImage* Second = AddFrame(I, {0, 0, 2, 1, {0, 1}, {}, -1, 10});
         Second->ExtensionList->Entries.Insert(0, new TGIFAppExtNSLoop(Second));
         AddFrame(I, {0, 0, 2, 1, {1, 1}, {}, -1, 10});
     }},
};

TEST(OptimizerDifferential, AnimationsMadeInCode) {
    for (const Animation& A : Animations) {
        TGIFImage Image;
        A.Make(Image);
        ExpectSameTimelines(Image, A.Name);
    }
}

// The merge step makes one frame of each pair of repeated squares in the cycle (the pairs of
// the lower frames differ: the second makes its red pixel transparent), and another pass of
// the optimizer finds nothing more to merge.
TEST(OptimizerDifferential, MergesTheCycleOfRepeatingScreens) {
    const auto Cycle =
        std::find_if(std::begin(Animations), std::end(Animations), [](const Animation& A) {
            return std::string(A.Name) == "a cycle of repeating screens with disposal 2";
        });
    ASSERT_NE(Cycle, std::end(Animations));
    TGIFImage Image;
    Cycle->Make(Image);
    for (TOptimizeSteps Steps : {TOptimizeSteps{osMergeFrames}, AllOptimizeSteps}) {
        std::unique_ptr<TGIFImage> Optimized = ReloadedCopy(Image);
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        EXPECT_EQ(Optimized->FrameCount(), 9) << "steps " << int(Steps.Bits);
        EXPECT_EQ(Optimized->FrameAt(3)->ControlExtension->DelayHundredths(), 65535);
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        EXPECT_EQ(Optimized->FrameCount(), 9) << "steps " << int(Steps.Bits) << ", again";
    }
}

// The one-palette step puts those frames on one global table of the colours they show.
TEST(OptimizerDifferential, PutsLocalTablesOnOneGlobalTable) {
    const auto Frames =
        std::find_if(std::begin(Animations), std::end(Animations), [](const Animation& A) {
            return std::string(A.Name) == "frames with local tables that merge into one "
                                          "global table";
        });
    ASSERT_NE(Frames, std::end(Animations));
    TGIFImage Image;
    Frames->Make(Image);
    for (TOptimizeSteps Steps : {TOptimizeSteps{osOnePalette}, AllOptimizeSteps}) {
        std::unique_ptr<TGIFImage> Optimized = ReloadedCopy(Image);
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        for (int i = 0; i < Optimized->FrameCount(); ++i)
            EXPECT_EQ(Optimized->FrameAt(i)->ColorTable->EntryCount, 0)
                << "steps " << int(Steps.Bits) << ", frame " << i;
        EXPECT_EQ(Optimized->GlobalTable()->EntryCount, 4) << "steps " << int(Steps.Bits);
    }
}

// ---------------------------------------------------------------------------------------------
// Random small animations: every disposal value, transparency, local and global tables with
// few colours (so that frames repeat what lies beneath), duplicate entries, interlacing, frames
// reaching past the screen and 1-pixel frames, in any mix.

struct RandomMaker {
    std::mt19937 Rng;
    // Frames mostly repeat one scene, as in real animations, so that much of what they draw
    // is already on screen.
    bool FromScene = false;
    int Below(int N) { return int(Rng() % uint32_t(N)); }
    bool Chance(int Percent) { return Below(100) < Percent; }

    std::vector<uint32_t> Table() {
        static const uint32_t Colors[] = {Red, Green, Blue, White, Black};
        if (Chance(5)) return GreyRamp(256);
        std::vector<uint32_t> Entries(size_t(1 + Below(4)));
        for (uint32_t& C : Entries)
            C = Colors[Below(3)]; // duplicates on purpose
        return Entries;
    }

    void Make(TGIFImage& Image) {
        const int Width = 1 + Below(7), Height = 1 + Below(5);
        std::vector<uint32_t> Global = Chance(80) ? Table() : std::vector<uint32_t>{};
        SetGlobalColors(Image, Global);
        const int Frames = 2 + Below(6);
        Bytes Scene(size_t(Width + 2) * size_t(Height + 2));
        for (uint8_t& P : Scene)
            P = uint8_t(Below(256));
        for (int f = 0; f < Frames; ++f) {
            FrameLayout Layout;
            Layout.Left = Below(Width);
            Layout.Top = Below(Height);
            Layout.Width = 1 + Below(Width - Layout.Left + (Chance(15) ? 2 : 0));
            Layout.Height = 1 + Below(Height - Layout.Top + (Chance(15) ? 2 : 0));
            if (Global.empty() || Chance(30)) Layout.Colors = Table();
            const int Entries = int(Layout.Colors.empty() ? Global.size() : Layout.Colors.size());
            Layout.Pixels.resize(size_t(Layout.Width) * size_t(Layout.Height));
            const int Used = Entries == 256 ? 256 : std::min(Entries, 2);
            for (size_t i = 0; i < Layout.Pixels.size(); ++i) {
                const size_t X = size_t(Layout.Left) + i % size_t(Layout.Width),
                             Y = size_t(Layout.Top) + i / size_t(Layout.Width);
                const bool Same = FromScene && !Chance(15);
                Layout.Pixels[i] =
                    uint8_t(Same ? Scene[Y * size_t(Width + 2) + X] % Used : Below(Used));
            }
            if (Chance(40)) Layout.Transparent = Below(Entries);
            if (Chance(85)) {
                static const int Delays[] = {0, 1, 2, 5, 10, 10, 20, 40000};
                Layout.Delay = Delays[Below(8)];
                Layout.Disposal = TFrameDisposal(Chance(90) ? Below(4) : 4 + Below(4));
            }
            TGIFSubImage* Frame = AddFrame(Image, Layout);
            if (Chance(15)) Interlace(Frame);
        }
    }
};

TEST(OptimizerDifferential, RandomAnimations) {
    for (uint32_t Seed = 1; Seed <= 500; ++Seed) {
        RandomMaker Maker{std::mt19937(Seed), Seed > 300};
        TGIFImage Image;
        Maker.Make(Image);
        ExpectSameTimelines(Image, "random animation " + std::to_string(Seed));
    }
}

// With workers (the pair of compositions of the crop and merge steps, the frames measured each
// by itself) every step gives the bytes it gives on one thread. The minimum of work that takes
// workers is lifted, so that these small animations take them too.
TEST(OptimizerWorkers, GiveWhatOneThreadGives) {
    SettingGuard<int64_t> Minimum(WorkerMinimumBytes);
    WorkerMinimumBytes = 0;
    const auto Optimized = [](TGIFImage& Image, int Threads) {
        std::unique_ptr<TGIFImage> Copy = CopyOf(Image);
        Copy->WorkerThreads = Threads;
        Copy->OptimizeImage(AllOptimizeSteps, rdNone, dkNearest, 8);
        TMemoryStream Stream;
        Copy->SaveToStream(Stream);
        const uint8_t* Data = static_cast<const uint8_t*>(Stream.Memory());
        return Bytes(Data, Data + Stream.Size());
    };
    for (uint32_t Seed = 1; Seed <= 60; ++Seed) {
        RandomMaker Maker{std::mt19937(Seed), Seed > 40};
        TGIFImage Image;
        Maker.Make(Image);
        const Bytes Serial = Optimized(Image, 1);
        EXPECT_TRUE(Optimized(Image, 4) == Serial) << "random animation " << Seed;
    }
}

// The timelines above come from TGIFComposer, which refreshes its picture only where frames
// changed it; a composition that copies its whole buffer onto the target each frame, as a
// painter's does, must show the same after every frame, for several sets of options.
TEST(OptimizerDifferential, ComposerShowsWhatAWholeCopyShows) {
    const auto Rows = [](TBitmap& Bitmap) {
        std::vector<uint8_t> Bytes;
        for (int Y = 0; Y < Bitmap.Height(); ++Y)
            Bytes.insert(Bytes.end(), Bitmap.ScanLine(Y), Bitmap.ScanLine(Y) + 3 * Bitmap.Width());
        return Bytes;
    };
    std::vector<TPaintOptions> OptionSets(4, DefaultPaintOptions);
    OptionSets[1].Include(poClearOnRepeat);
    OptionSets[2].Exclude(poUseTransparency);
    OptionSets[3].Include(poTiled);
    for (uint32_t Seed = 1; Seed <= 300; ++Seed) {
        RandomMaker Maker{std::mt19937(Seed), Seed > 150};
        TGIFImage Image;
        Maker.Make(Image);
        for (size_t Set = 0; Set < OptionSets.size(); ++Set) {
            TPaintOptions Options = OptionSets[Set];
            TGIFComposer Composer(Image, RGB(255, 0, 255), Options);
            TBitmap Whole;
            Whole.SetPixelFormat(pf24bit);
            Whole.SetSize(Image.GetWidth(), Image.GetHeight());
            Whole.Canvas()->Brush()->SetColor(RGB(255, 0, 255));
            Whole.Canvas()->FillRect({0, 0, Whole.Width(), Whole.Height()});
            for (TPaintOption Off : {poBackgroundPaint, poRepeat, poRepeatForever, poCheckCanvasDC})
                Options.Exclude(Off);
            Options.Include(poAnimateFrames);
            TGIFComposition Reference;
            Reference.PrepareBuffers(Image, Whole.Canvas(), {0, 0, Whole.Width(), Whole.Height()},
                                     Options);
            TFrameDisposal Last = fdKeep;
            while (Composer.Next()) {
                TGIFSubImage& Frame = *Image.FrameAt(Composer.FrameIndex());
                const TFrameDisposal Disposal = FrameDisposal(Frame);
                if (Reference.Buffered())
                    Reference.PaintFrameBuffered(Frame, Composer.FrameIndex() == 0, Disposal, Last);
                else
                    Reference.PaintFrameDirect(Frame);
                Last = Disposal;
                ASSERT_EQ(Rows(Composer.Picture()), Rows(Whole))
                    << "random animation " << Seed << ", options " << Set << ", frame "
                    << Composer.FrameIndex();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The animated files of the conformance suite.

TEST(OptimizerDifferential, ConformanceAnimations) {
    const std::filesystem::path Folder =
        std::filesystem::path(GIFIMAGE_SHARED_DIR) / "conformance/pygif";
    if (!std::filesystem::is_directory(Folder))
        GTEST_SKIP() << "no conformance files: " << Folder << " is absent";
    int Animated = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        if (Entry.path().extension() != ".gif") continue;
        TGIFImage Image;
        Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
        try {
            Image.LoadFromFile(Entry.path().string());
        } catch (const Exception&) {
            continue; // a file that is meant to fail
        }
        if (Image.FrameCount() < 2) continue;
        ++Animated;
        ExpectSameTimelines(Image, Entry.path().filename().string());
    }
    EXPECT_GT(Animated, 0) << "no animated file in " << Folder;
}

// ---------------------------------------------------------------------------------------------
// What the crop step does to the animations it is for.

// Full opaque frames with a full table cannot gain transparency, so the five steps of a store
// gain nothing; cropping each frame to what changes makes the file many times smaller. The
// sizes are those of 100 frames of 480 x 270 with a sprite of 40 x 40.
TEST(OptimizerDifferential, CropShrinksFullFramesOfAMovingSprite) {
    TGIFImage Image;
    SpriteOverFullTable(Image, 480, 270, 100, 40);
    TMemoryStream Before;
    Image.SaveToStream(Before);
    const auto SizeAfter = [&](TOptimizeSteps Steps) {
        std::unique_ptr<TGIFImage> Optimized = ReloadedCopy(Image);
        Optimized->OptimizeImage(Steps, rdNone, dkNearest, 8);
        TMemoryStream After;
        Optimized->SaveToStream(After);
        std::printf("steps 0x%02x: %lld bytes of %lld\n", unsigned(Steps.Bits),
                    static_cast<long long>(After.Size()), static_cast<long long>(Before.Size()));
        return After.Size();
    };
    EXPECT_EQ(SizeAfter(StoreOptimizeSteps), Before.Size());
    EXPECT_LT(SizeAfter(AllOptimizeSteps) * 20, Before.Size());
}

// The same kind of animation, smaller, through the differential test.
TEST(OptimizerDifferential, MovingSpriteShowsTheSame) {
    TGIFImage Image;
    SpriteOverFullTable(Image, 120, 68, 12, 12);
    for (TOptimizeSteps Steps : StepSets)
        EXPECT_EQ(OptimizedDifference(Image, Steps), "");
}

} // namespace
