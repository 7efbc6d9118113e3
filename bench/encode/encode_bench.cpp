// Encoding speed and output size: the component's save with the LZW and the run-length
// encoder, next to giflib's EGif encoder writing the same frames, all into memory.
//
// Inputs: GIF files or folders of them, as arguments or in GIFIMAGE_BENCH_INPUTS (separated by
// ':'); by default the folder that bench/make-inputs.sh fills. Each is loaded once; only the
// writing is timed. Counters: bytes = output size, bytes_per_second = output bytes per second,
// pixels/s = frame pixels encoded per second.
#include "bench/BenchInputs.h"
#include "gif/GIFImage.h"
#include "gif/frames/Interlace.h"

#include <benchmark/benchmark.h>

#ifdef GIFIMAGE_BENCH_GIFLIB
#include <gif_lib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    std::string Name;
    std::unique_ptr<TGIFImage> Image;
    int64_t Pixels = 0; // of all frames with pixels
};

// Lets exceptions from reading or parsing pass to main, which reports the file and goes on with
// the next.
std::unique_ptr<Input> LoadInput(const std::filesystem::path& Path) {
    auto File = std::make_unique<Input>();
    File->Name = Path.filename().string();
    File->Image = std::make_unique<TGIFImage>();
    TMemoryStream Stream;
    Stream.LoadFromFile(Path.string());
    File->Image->LoadFromStream(Stream);
    for (int i = 0; i < File->Image->FrameCount(); ++i)
        if (!File->Image->FrameAt(i)->IsEmpty())
            File->Pixels += File->Image->FrameAt(i)->PixelDataSize;
    return File;
}

// OutputSize is what a single iteration wrote; the byte rate multiplies it by the iterations,
// which relies on each one writing the same amount.
void SetCounters(benchmark::State& State, const Input& File, int64_t OutputSize) {
    State.SetBytesProcessed(int64_t(State.iterations()) * OutputSize);
    State.counters["pixels/s"] =
        benchmark::Counter(double(File.Pixels), benchmark::Counter::kIsIterationInvariantRate);
    State.counters["bytes"] = double(OutputSize);
}

// Leaves Method set on the image, so later users of the same image must choose their own.
Bytes SaveWith(TGIFImage& Image, TEncodingMethod Method) {
    Image.EncodingMethod = Method;
    TMemoryStream Stream;
    Image.SaveToStream(Stream);
    return Stream.Bytes();
}

void SaveImage(benchmark::State& State, Input& File, TEncodingMethod Method) {
    File.Image->EncodingMethod = Method;
    TMemoryStream Stream;
    for (auto _ : State) {
        Stream.Clear();
        File.Image->SaveToStream(Stream);
        benchmark::DoNotOptimize(Stream.Memory());
    }
    SetCounters(State, File, Stream.Size());
}

// As a program pays for a save (and gifimage bench encode measures it): a new stream every
// time, its growth and freeing included. Registered with real time.
void SaveImageFresh(benchmark::State& State, Input& File, TEncodingMethod Method) {
    File.Image->EncodingMethod = Method;
    int64_t Size = 0;
    for (auto _ : State) {
        TMemoryStream Stream;
        File.Image->SaveToStream(Stream);
        benchmark::DoNotOptimize(Stream.Memory());
        Size = Stream.Size();
    }
    SetCounters(State, File, Size);
}

#ifdef GIFIMAGE_BENCH_GIFLIB
int AppendOutput(GifFileType* Gif, const GifByteType* Data, int Count) {
    auto* Out = static_cast<Bytes*>(Gif->UserData);
    Out->insert(Out->end(), Data, Data + Count);
    return Count;
}

// A giflib colour map of the table, padded to a power of two; null for an empty table.
ColorMapObject* MapOf(TGIFColorMap& Table) {
    if (Table.EntryCount == 0) return nullptr;
    // GifMakeMapObject returns null unless the count is a power of two. At a depth of 3 there are
    // 8 slots, and with five entries the last three stay zero, which is black.
    std::vector<GifColorType> Colors(size_t(1) << Table.ColorDepth());
    std::memcpy(Colors.data(), Table.Triples(), size_t(Table.EntryCount) * 3);
    // giflib copies the colours, so the local vector may go. The caller owns the returned map and
    // frees it.
    return GifMakeMapObject(int(Colors.size()), Colors.data());
}

// The same screen and frames through EGif; false when giflib fails.
bool SaveWithGiflib(TGIFImage& Image, Bytes& Out) {
    int Error = 0;
    GifFileType* Gif = EGifOpen(&Out, AppendOutput, &Error);
    if (Gif == nullptr) return false;
    ColorMapObject* Global = MapOf(*Image.GlobalTable());
    // giflib makes its own copy of the map, so Global can be freed straight afterwards whether or
    // not the call worked. A null map means that no global table is written.
    bool Ok = EGifPutScreenDesc(Gif, Image.GetWidth(), Image.GetHeight(), 8, 0, Global) == GIF_OK;
    GifFreeMapObject(Global);
    for (int i = 0; Ok && i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        // Frames without pixels are left out, as in the Pixels count, so giflib's output can hold
        // fewer frames than the image.
        if (Frame.IsEmpty()) continue;
        Frame.PrepareDescriptor();
        bool Interlaced = Frame.IsInterlaced();
        ColorMapObject* Local = MapOf(*Frame.ColorTable);
        Ok = EGifPutImageDesc(Gif, Frame.Left(), Frame.Top(), Frame.Width(), Frame.Height(),
                              Interlaced, Local) == GIF_OK;
        GifFreeMapObject(Local);
        uint8_t* Pixels = Frame.PixelData.get();
        // EGif writes lines in the order it gets them and only records the interlace flag, so the
        // caller has to supply the rows in interlaced order. For a height of 8 that is 0, 4, 2, 6,
        // 1, 3, 5, 7.
        if (Interlaced)
            ForEachInterlacedRow(Frame.Height(), [&](int Row) {
                // The callback cannot leave the row loop, so testing Ok first turns the remaining
                // rows into no-ops after a failure and keeps the failure from being overwritten.
                Ok = Ok && EGifPutLine(Gif, Pixels + size_t(Row) * Frame.Width(), Frame.Width()) ==
                               GIF_OK;
            });
        else
            Ok = Ok && EGifPutLine(Gif, Pixels, int(Frame.PixelDataSize)) == GIF_OK;
    }
    // The close comes first in the condition because it must also run when Ok is false; with the
    // operands swapped, a failed save would leak the file object.
    return EGifCloseFile(Gif, &Error) == GIF_OK && Ok;
}

void SaveGiflib(benchmark::State& State, Input& File) {
    Bytes Out;
    for (auto _ : State) {
        // Clearing keeps the vector's capacity, so iterations after the first spend little time on
        // growing the buffer.
        Out.clear();
        if (!SaveWithGiflib(*File.Image, Out)) {
            State.SkipWithError("giflib could not write the image");
            break;
        }
        benchmark::DoNotOptimize(Out.data());
    }
    SetCounters(State, File, int64_t(Out.size()));
}

// The same with a new output every time, as SaveImageFresh.
void SaveGiflibFresh(benchmark::State& State, Input& File) {
    int64_t Size = 0;
    for (auto _ : State) {
        Bytes Out;
        if (!SaveWithGiflib(*File.Image, Out)) {
            State.SkipWithError("giflib could not write the image");
            break;
        }
        benchmark::DoNotOptimize(Out.data());
        Size = int64_t(Out.size());
    }
    SetCounters(State, File, Size);
}

int ReadMemory(GifFileType* Gif, GifByteType* Buffer, int Count) {
    auto* Reader = static_cast<std::pair<const Bytes*, size_t>*>(Gif->UserData);
    // The last read is cut to what remains, and a read at the end returns 0.
    size_t Part = std::min(size_t(Count), Reader->first->size() - Reader->second);
    std::memcpy(Buffer, Reader->first->data() + Reader->second, Part);
    Reader->second += Part;
    return int(Part);
}

// giflib's reading of File matches the image's frames.
bool GiflibReadsBack(const Bytes& File, TGIFImage& Image) {
    // The pair holds the bytes and the read position. giflib has only its address, so it must
    // outlive Gif.
    std::pair<const Bytes*, size_t> Reader{&File, 0};
    int Error = 0;
    GifFileType* Gif = DGifOpen(&Reader, ReadMemory, &Error);
    if (Gif == nullptr) return false;
    bool Same = DGifSlurp(Gif) == GIF_OK;
    int Index = 0;
    for (int i = 0; Same && i < Image.FrameCount(); ++i) {
        TGIFSubImage& Frame = *Image.FrameAt(i);
        // i counts the image's frames and Index giflib's, and an empty frame advances only i.
        // Frames A, empty, B are thus compared with giflib's images 0 and 1.
        if (Frame.IsEmpty()) continue;
        Same = Index < Gif->ImageCount &&
               std::memcmp(Gif->SavedImages[Index].RasterBits, Frame.PixelData.get(),
                           size_t(Frame.PixelDataSize)) == 0;
        ++Index;
    }
    DGifCloseFile(Gif, &Error);
    // Also false when giflib found more images than there are frames with pixels.
    return Same && Index == Gif->ImageCount;
}
#endif

// Sizes side by side, and a check that what is timed is also right.
void Compare(Input& File) {
    // Runs before the benchmarks, so these saves are not timed.
    Bytes Lzw = SaveWith(*File.Image, emLZW);
    Bytes Rle = SaveWith(*File.Image, emRunLength);
    std::fprintf(stderr, "%s: %lld pixels; lzw %zu bytes, rle %zu bytes", File.Name.c_str(),
                 static_cast<long long>(File.Pixels), Lzw.size(), Rle.size());
#ifdef GIFIMAGE_BENCH_GIFLIB
    Bytes Peer;
    // The percentage is relative to giflib's size: 980 bytes against 1000 print as -2.00 %. If
    // giflib cannot write the image, its part of the line is left out.
    if (SaveWithGiflib(*File.Image, Peer))
        std::fprintf(stderr, ", giflib %zu bytes (lzw %+.2f %%)", Peer.size(),
                     100.0 * (double(Lzw.size()) - double(Peer.size())) / double(Peer.size()));
    // Going through pointers lets the warning tell by address which of the two outputs it is
    // about.
    for (const Bytes* Out : {&Lzw, &Rle})
        if (!GiflibReadsBack(*Out, *File.Image))
            std::fprintf(stderr, "\nWARNING: giflib reads the %s output differently",
                         Out == &Lzw ? "lzw" : "rle");
#endif
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    // Registered benchmarks keep references: the inputs live until the end of main.
    std::vector<std::unique_ptr<Input>> Inputs;
    for (const std::filesystem::path& Path : BenchInputFiles(argc, argv, GIFIMAGE_BENCH_INPUTS)) {
        try {
            auto File = LoadInput(Path);
            if (File->Pixels == 0) {
                std::fprintf(stderr, "skipped %s: no frame with pixels\n", Path.c_str());
                continue;
            }
            Inputs.push_back(std::move(File));
        } catch (const std::exception& E) {
            std::fprintf(stderr, "skipped %s: %s\n", Path.c_str(), E.what());
        }
    }
    if (Inputs.empty()) {
        std::fprintf(stderr, "no inputs: run bench/make-inputs.sh, or name GIF files or folders\n");
        return 1;
    }

    for (const auto& File : Inputs) {
        Compare(*File);
        benchmark::RegisterBenchmark((File->Name + "/gifimage_lzw").c_str(), SaveImage,
                                     std::ref(*File), emLZW);
        benchmark::RegisterBenchmark((File->Name + "/gifimage_rle").c_str(), SaveImage,
                                     std::ref(*File), emRunLength);
        benchmark::RegisterBenchmark((File->Name + "/gifimage_lzw_fresh").c_str(), SaveImageFresh,
                                     std::ref(*File), emLZW)
            ->UseRealTime();
        benchmark::RegisterBenchmark((File->Name + "/gifimage_rle_fresh").c_str(), SaveImageFresh,
                                     std::ref(*File), emRunLength)
            ->UseRealTime();
#ifdef GIFIMAGE_BENCH_GIFLIB
        benchmark::RegisterBenchmark((File->Name + "/giflib_egif").c_str(), SaveGiflib,
                                     std::ref(*File));
        benchmark::RegisterBenchmark((File->Name + "/giflib_egif_fresh").c_str(), SaveGiflibFresh,
                                     std::ref(*File))
            ->UseRealTime();
#endif
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
