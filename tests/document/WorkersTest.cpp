// Loading and saving with worker threads gives what the calling thread alone gives: the same
// frames, bytes, issues and progress reports in the same order, and the same failures.
#include "platform/MemoryView.h"
#include "tests/support/GIFBuilder.h"
#include "tests/support/SettingGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// The tests' fixtures are small; the workers take even them.
struct AllWorkUsesWorkers {
    SettingGuard<int64_t> Minimum{WorkerMinimumBytes};
    AllWorkUsesWorkers() { WorkerMinimumBytes = 0; }
};

constexpr int ManyThreads = 4;

Bytes Ramp(int Count, int Colors, int Seed) {
    Bytes Indices;
    uint32_t State = uint32_t(Seed) * 2654435761u + 1;
    for (int i = 0; i < Count; ++i) {
        State = State * 1103515245u + 12345u;
        // Runs and noise, so that the codes grow wide and the table fills.
        Indices.push_back(uint8_t((i / 7 + (State >> 24) % 3) % Colors));
    }
    return Indices;
}

// Eight frames of the kinds a file holds: global and local tables, interlaced, transparent, with
// comments, a loop extension and frames off the screen's corner.
Bytes Animation() {
    GIFBuilder B;
    B.Header("GIF89a", 40, 30, 0x80 | 0x03).ColorCount(16);
    B.Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0});
    for (int i = 0; i < 8; ++i) {
        const int W = 40 - 3 * i, H = 30 - 2 * i;
        if (i % 3 == 1) B.Comment("frame " + std::to_string(i));
        B.GraphicControl(i % 2 == 0 ? 0x09 : 0x04, uint16_t(5 + i), uint8_t(i));
        const bool Local = i % 4 == 3;
        const bool Interlaced = i % 3 == 2;
        B.Descriptor(uint16_t(i), uint16_t(i / 2), uint16_t(W), uint16_t(H),
                     uint8_t((Local ? 0x80 | 0x04 : 0) | (Interlaced ? 0x40 : 0)));
        if (Local) B.ColorCount(32);
        B.Pixels(Local ? 5 : 4, Ramp(W * H, Local ? 32 : 16, i), i % 2 == 0 ? 255 : 40);
    }
    return B.Trailer().Data();
}

// The screen, global table and loop extension of Animation().
Bytes AnimationHead() {
    const Bytes Clean = Animation();
    return Bytes(Clean.begin(), Clean.begin() + 13 + 48 + 19);
}

// Three 8 x 8 frames; the second holds more codes than pixels and no end code where they fill,
// so that the decoder stops inside its data. In sub-blocks of BlockSize bytes, the rest is read
// as blocks from there; in one, the terminator is all that is left.
Bytes DataAfterPixels(size_t BlockSize) {
    GIFBuilder B;
    B.Raw(AnimationHead());
    for (int i = 0; i < 3; ++i)
        B.Descriptor(0, 0, 8, 8).Pixels(4, Ramp(i == 1 ? 64 * 3 : 64, 16, i), BlockSize);
    return B.Trailer().Data();
}

// What a load gave and said, in the order it said it.
struct TLoadOutcome {
    std::string Error;
    std::vector<std::string> Reports; // issues and progress, in order
    std::vector<std::string> Frames;  // each frame's descriptor, table, extensions and pixels
    int64_t Position = 0;
    int Width = 0, Height = 0;
    bool operator==(const TLoadOutcome&) const = default;
};

std::string Describe(TGIFSubImage& Frame) {
    std::string D = std::to_string(Frame.Left()) + "," + std::to_string(Frame.Top()) + " " +
                    std::to_string(Frame.Width()) + "x" + std::to_string(Frame.Height()) +
                    " flags " + std::to_string(Frame.Descriptor.PackedFlags) + " table " +
                    std::to_string(Frame.ColorTable->EntryCount) + " extensions";
    for (int i = 0; i < Frame.ExtensionList->ItemCount(); ++i)
        D += std::string(" ") + typeid(*Frame.ExtensionList->ItemAt(i)).name();
    if (Frame.ColorTable->EntryCount > 0)
        D.append(reinterpret_cast<const char*>(Frame.ColorTable->Triples()),
                 size_t(3 * Frame.ColorTable->EntryCount));
    D += " pixels ";
    if (Frame.PixelData)
        D.append(reinterpret_cast<const char*>(Frame.PixelData.get()), size_t(Frame.PixelDataSize));
    return D;
}

// A stream not in memory as far as the image can tell: the load copies the frames' data for the
// workers instead of reading it in place.
class TOpaqueStream : public TStream {
public:
    explicit TOpaqueStream(const Bytes& Data) : FInner(Data) {}
    int64_t Read(void* Buffer, int64_t Count) override { return FInner.Read(Buffer, Count); }
    int64_t Write(const void* Buffer, int64_t Count) override {
        return FInner.Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        return FInner.Seek(Offset, Origin);
    }
    int64_t Size() override { return FInner.Size(); }

private:
    TMemoryStream FInner;
};

// Loads Data with Threads workers; a handler raises at the issue numbered StopAtIssue (from 1).
// Where the loaded bytes are: in a memory stream of their own, in memory the stream only reads
// (both read in place by the workers), or in a stream the load copies them from.
enum class TSource { Owned, View, Opaque };

TLoadOutcome Load(const Bytes& Data, int Threads, int StopAtIssue = 0,
                  TSource Source = TSource::Owned) {
    TGIFImage Image;
    Image.WorkerThreads = Threads;
    TLoadOutcome Outcome;
    Image.OnIssue = [&](TObject* Sender, TIssueLevel, const std::string& Message) {
        Outcome.Reports.push_back("issue " + Message + " from " + typeid(*Sender).name() +
                                  " with " + std::to_string(Image.FrameCount()) + " frames");
        if (int(Outcome.Reports.size()) >= StopAtIssue && StopAtIssue > 0)
            throw std::runtime_error("handler stops");
    };
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string&) {
        Outcome.Reports.push_back("progress " + std::to_string(int(Stage)) + " " +
                                  std::to_string(Percent) + " with " +
                                  std::to_string(Image.FrameCount()) + " frames");
    };
    TMemoryStream InMemoryStream(Data);
    TMemoryView ViewStream(Data.data(), int64_t(Data.size()));
    TOpaqueStream OpaqueStream(Data);
    TStream& Stream = Source == TSource::Owned  ? static_cast<TStream&>(InMemoryStream)
                      : Source == TSource::View ? static_cast<TStream&>(ViewStream)
                                                : OpaqueStream;
    try {
        Image.LoadFromStream(Stream);
    } catch (const std::exception& E) {
        Outcome.Error = E.what();
    }
    Image.OnIssue = nullptr;
    Image.OnProgress = nullptr;
    Outcome.Position = Stream.Position();
    Outcome.Width = Image.GetWidth();
    Outcome.Height = Image.GetHeight();
    for (int i = 0; i < Image.FrameCount(); ++i)
        Outcome.Frames.push_back(Describe(*Image.FrameAt(i)));
    return Outcome;
}

void ExpectSameLoad(const Bytes& Data, const std::string& Name, int StopAtIssue = 0) {
    SCOPED_TRACE(Name);
    const TLoadOutcome Serial = Load(Data, 1, StopAtIssue);
    for (TSource Source : {TSource::Owned, TSource::View, TSource::Opaque}) {
        SCOPED_TRACE(Source == TSource::Owned  ? "in memory"
                     : Source == TSource::View ? "viewed"
                                               : "copied");
        const TLoadOutcome Parallel = Load(Data, ManyThreads, StopAtIssue, Source);
        EXPECT_EQ(Parallel.Error, Serial.Error);
        EXPECT_EQ(Parallel.Reports, Serial.Reports);
        EXPECT_EQ(Parallel.Frames.size(), Serial.Frames.size());
        EXPECT_TRUE(Parallel == Serial);
    }
}

TEST(WorkersLoad, NewImagesTakeTheThreadSetting) {
    EXPECT_EQ(TGIFImage().WorkerThreads, 0);
    SettingGuard<int32_t> Threads(DefaultWorkerThreads);
    DefaultWorkerThreads = 3;
    EXPECT_EQ(TGIFImage().WorkerThreads, 3);
}

// The damaged files a load must treat as the serial load does; each row also fixes what the
// serial load makes of it, so that the row tests the path it is meant to.
TEST(WorkersLoad, DamagedFilesLoadAsOnOneThread) {
    AllWorkUsesWorkers Workers;
    const Bytes Clean = Animation();
    const Bytes Head = AnimationHead();

    // Frame 2 of three holds a table entry that is its own prefix.
    GIFBuilder Circular;
    Circular.Raw(Head).Descriptor(0, 0, 8, 8).Pixels(2, Ramp(64, 4, 1));
    Circular.Descriptor(0, 0, 8, 8)
        .ImageData(2, PackCodes({{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {7, 4}, {5, 4}}));
    Circular.Descriptor(0, 0, 8, 8).Pixels(2, Ramp(64, 4, 2)).Trailer();

    // An unknown block after two frames, and a stray zero before the trailer.
    Bytes Unknown(Clean.begin(), Clean.end() - 1);
    Unknown.insert(Unknown.end(), {0x00, 0x42, 0x3B});

    struct Case {
        const char* Name;
        Bytes Data;
        bool SerialFails;
    };
    const Case Cases[] = {{"clean", Clean, false},
                          {"data after the pixels", DataAfterPixels(16), false},
                          {"data after the pixels, one block", DataAfterPixels(255), false},
                          {"circular table entry", Circular.Data(), true},
                          {"unknown block", Unknown, false}};
    for (const Case& C : Cases) {
        EXPECT_EQ(!Load(C.Data, 1).Error.empty(), C.SerialFails) << C.Name;
        ExpectSameLoad(C.Data, C.Name);
        // Handlers that stop the load at its first and third issue.
        ExpectSameLoad(C.Data, std::string(C.Name) + ", handler stops at 1", 1);
        ExpectSameLoad(C.Data, std::string(C.Name) + ", handler stops at 3", 3);
    }
    EXPECT_LT(Load(DataAfterPixels(16), 1).Frames.size(), 3u) << "the data was skipped";
    EXPECT_EQ(Load(DataAfterPixels(255), 1).Frames.size(), 3u);
}

// Cut anywhere: inside a descriptor, a table, an extension or the image data.
TEST(WorkersLoad, TruncatedFilesLoadAsOnOneThread) {
    AllWorkUsesWorkers Workers;
    const Bytes Clean = Animation();
    for (size_t Size = 0; Size < Clean.size(); Size += 3)
        ExpectSameLoad(Bytes(Clean.begin(), Clean.begin() + long(Size)),
                       "cut to " + std::to_string(Size) + " bytes");
}

// The pixel budget runs out at a frame the reading-ahead meets before the workers decode the
// frames before it.
TEST(WorkersLoad, ThePixelLimitFailsAtTheSameFrame) {
    AllWorkUsesWorkers Workers;
    SettingGuard<int64_t> Limit(MaxImagePixels);
    const Bytes Clean = Animation();
    for (int64_t Pixels : {1000, 3000, 5000}) {
        MaxImagePixels = Pixels;
        const TLoadOutcome Serial = Load(Clean, 1);
        EXPECT_FALSE(Serial.Error.empty());
        ExpectSameLoad(Clean, "limit " + std::to_string(Pixels));
    }
    // The frame read ahead behind data that runs on is read again, and counted once.
    MaxImagePixels = 3 * 64;
    EXPECT_EQ(Load(DataAfterPixels(255), 1).Error, "");
    ExpectSameLoad(DataAfterPixels(255), "limit of three frames");
}

// Every file of the pygif suite (../shared/conformance/pygif), damaged ones included, and the
// same files cut in half.
TEST(WorkersLoad, ConformanceFilesLoadAsOnOneThread) {
    AllWorkUsesWorkers Workers;
    const std::filesystem::path Suite =
        std::filesystem::path(GIFIMAGE_SHARED_DIR) / "conformance" / "pygif";
    if (!std::filesystem::is_directory(Suite))
        GTEST_SKIP() << "pygif conformance suite not found at " << Suite;
    int Files = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(Suite)) {
        if (Entry.path().extension() != ".gif") continue;
        std::ifstream In(Entry.path(), std::ios::binary);
        const Bytes Data{std::istreambuf_iterator<char>(In), {}};
        ExpectSameLoad(Data, Entry.path().filename().string());
        ExpectSameLoad(Bytes(Data.begin(), Data.begin() + long(Data.size() / 2)),
                       Entry.path().filename().string() + ", first half");
        ++Files;
    }
    EXPECT_GT(Files, 0);
}

// ---------------------------------------------------------------------------------------------
// Saving

struct TSaveOutcome {
    std::string Error;
    Bytes Data;
    std::vector<std::string> Reports;
};

TSaveOutcome Save(TGIFImage& Image, int Threads) {
    TSaveOutcome Outcome;
    Image.WorkerThreads = Threads;
    Image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const std::string&) {
        Outcome.Reports.push_back(std::to_string(int(Stage)) + " " + std::to_string(Percent));
    };
    TMemoryStream Stream;
    try {
        Image.SaveToStream(Stream);
    } catch (const std::exception& E) {
        Outcome.Error = E.what();
    }
    Image.OnProgress = nullptr;
    Outcome.Data = Stream.Bytes();
    return Outcome;
}

TEST(WorkersSave, BytesAndProgressAsOnOneThread) {
    AllWorkUsesWorkers Workers;
    TGIFImage Image;
    TMemoryStream Source(Animation());
    Image.LoadFromStream(Source);
    ASSERT_EQ(Image.FrameCount(), 8);
    for (TEncodingMethod Method : {emLZW, emRunLength}) {
        SCOPED_TRACE(Method == emLZW ? "lzw" : "rle");
        Image.EncodingMethod = Method;
        const TSaveOutcome Serial = Save(Image, 1);
        const TSaveOutcome Parallel = Save(Image, ManyThreads);
        EXPECT_EQ(Serial.Error, "");
        EXPECT_EQ(Parallel.Error, "");
        EXPECT_EQ(Parallel.Data, Serial.Data);
        EXPECT_EQ(Parallel.Reports, Serial.Reports);
        // And what was written loads as the frames it came from.
        EXPECT_EQ(Load(Parallel.Data, ManyThreads).Frames, Load(Serial.Data, 1).Frames);
    }
}

// Far more frames than are encoded at once, shrinking one after the other: the buffers of
// frames already written take later, smaller frames, and nothing of the earlier ones stays.
TEST(WorkersSave, ReusedBuffersHoldOnlyTheirFrame) {
    AllWorkUsesWorkers Workers;
    GIFBuilder B;
    B.Header("GIF89a", 64, 48, 0x80 | 0x03).ColorCount(16);
    constexpr int Frames = 40;
    for (int i = 0; i < Frames; ++i) {
        const int W = 64 - i, H = 48 - i;
        B.Descriptor(0, 0, uint16_t(W), uint16_t(H), 0);
        B.Pixels(4, Ramp(W * H, 16, i), 255);
    }
    TGIFImage Image;
    TMemoryStream Source(B.Trailer().Data());
    Image.LoadFromStream(Source);
    ASSERT_EQ(Image.FrameCount(), Frames);
    const TSaveOutcome Serial = Save(Image, 1);
    for (int Threads : {2, ManyThreads}) {
        SCOPED_TRACE(Threads);
        const TSaveOutcome Parallel = Save(Image, Threads);
        EXPECT_EQ(Parallel.Error, "");
        EXPECT_EQ(Parallel.Data, Serial.Data);
    }
}

// A frame whose descriptor claims more pixels than it holds fails; the frames before it and
// its own bytes up to the failure are written, as one thread writes them.
TEST(WorkersSave, AFailingFrameLeavesTheSameBytes) {
    AllWorkUsesWorkers Workers;
    TGIFImage Image;
    TMemoryStream Source(Animation());
    Image.LoadFromStream(Source);
    Image.FrameAt(5)->Descriptor.Width = uint16_t(Image.FrameAt(5)->Width() + 1);
    const TSaveOutcome Serial = Save(Image, 1);
    const TSaveOutcome Parallel = Save(Image, ManyThreads);
    EXPECT_NE(Serial.Error, "");
    EXPECT_EQ(Parallel.Error, Serial.Error);
    EXPECT_EQ(Parallel.Data, Serial.Data);
    EXPECT_EQ(Parallel.Reports, Serial.Reports);
}

// ---------------------------------------------------------------------------------------------
// Optimizing

// The one-palette step weighs every frame on workers; the image it leaves is the same.
TEST(WorkersOptimize, OnePaletteAsOnOneThread) {
    AllWorkUsesWorkers Workers;
    auto Optimized = [](int Threads) {
        TGIFImage Image;
        TMemoryStream Source(Animation());
        Image.LoadFromStream(Source);
        Image.WorkerThreads = Threads;
        Image.OptimizeImage({osOnePalette}, rdNone, dkNearest, 8);
        int LocalTables = 0;
        for (int i = 0; i < Image.FrameCount(); ++i)
            LocalTables += Image.FrameAt(i)->ColorTable->EntryCount > 0;
        EXPECT_EQ(LocalTables, 0) << "the step did not run";
        Image.WorkerThreads = 1;
        TMemoryStream Out;
        Image.SaveToStream(Out);
        return Out.Bytes();
    };
    EXPECT_EQ(Optimized(ManyThreads), Optimized(1));
}

} // namespace
