// Decoding speed: the component's image load, and its frame decoder alone, next to giflib's
// DGifSlurp on the same bytes in memory.
//
// Inputs: GIF files or folders of them, as arguments or in GIFIMAGE_BENCH_INPUTS (separated by
// ':'); by default the folder that bench/make-inputs.sh fills.
#include "bench/BenchInputs.h"
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#ifdef GIFIMAGE_BENCH_GIFLIB
#include <gif_lib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// What the block structure of a file tells, found without either decoder.
struct Input {
    std::string Name;
    Bytes Data;
    int64_t Pixels = 0; // of all frames
    // The first frame, for running the frame decoder alone.
    size_t ImageData = 0; // offset of its minimum code size byte
    int Width = 0;
    int Height = 0;
    uint8_t Flags = 0;
};

// Follows the length bytes from At and leaves At just past the zero that ends the chain: with 2,
// x, y, 0 at offset 10, At goes to 13 and then 14. Returns false when the data ends before that
// zero, and At may then lie beyond the end.
bool SkipSubBlocks(const Bytes& Data, size_t& At) {
    while (At < Data.size() && Data[At] != 0)
        At += size_t(Data[At]) + 1;
    if (At >= Data.size()) return false;
    ++At;
    return true;
}

// Walks the blocks without decompressing anything, adding up the pixels of the frames and noting
// where the first one starts. False means a truncated block or no frame with any area; main then
// skips the file.
bool Survey(Input& File) {
    const Bytes& D = File.Data;
    // 13 bytes are the six-byte signature and version plus the seven-byte logical screen
    // descriptor, so D[10], its flags, can be read below.
    if (D.size() < 13 || std::memcmp(D.data(), "GIF", 3) != 0) return false;
    size_t At = 13;
    // Bit 7 announces a global colour table, and the low three bits n give 2 << n entries of three
    // bytes. For n = 7 that is 256 entries or 768 bytes, which moves At from 13 to 781.
    if (D[10] & 0x80) At += 3 * (size_t(2) << (D[10] & 7));
    while (At < D.size()) {
        uint8_t Block = D[At++];
        if (Block == 0x21) {
            // Steps over the extension's label; whatever its kind, the rest is a chain of
            // sub-blocks.
            ++At;
            if (!SkipSubBlocks(D, At)) return false;
        } else if (Block == 0x2C) {
            // Nine descriptor bytes follow the 0x2C: left, top, width and height as 16-bit values,
            // then the flags. They must all be present before they are read.
            if (At + 9 > D.size()) return false;
            int Width = LoadLE16(&D[At + 4]), Height = LoadLE16(&D[At + 6]);
            uint8_t Flags = D[At + 8];
            At += 9;
            // A local table has the same size rule as the global one. If it runs past the end,
            // SkipSubBlocks finds At out of range and returns false.
            if (Flags & 0x80) At += 3 * (size_t(2) << (Flags & 7));
            // Pixels is still 0 until a frame with area has been counted, so a leading frame of
            // zero width or height is overwritten by the next one.
            if (File.Pixels == 0) {
                File.ImageData = At;
                File.Width = Width;
                File.Height = Height;
                File.Flags = Flags;
            }
            File.Pixels += int64_t(Width) * Height;
            // Passes the minimum code size byte, to which ImageData keeps pointing, and reaches
            // the first sub-block.
            ++At;
            if (!SkipSubBlocks(D, At)) return false;
        } else {
            // The trailer or an unknown byte ends the walk, and the frames counted so far still
            // stand.
            break;
        }
    }
    return File.Pixels > 0;
}

void SetCounters(benchmark::State& State, const Input& File) {
    // The byte total is multiplied by the iterations here, while kIsIterationInvariantRate does
    // that itself for the pixels, so File.Pixels goes in as the count for one iteration.
    State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(File.Data.size()));
    State.counters["pixels/s"] =
        benchmark::Counter(double(File.Pixels), benchmark::Counter::kIsIterationInvariantRate);
}

// Every frame's pixels as the whole-image load gives them; empty when it fails.
std::vector<Bytes> LoadFrames(const Input& File, std::string& Failure) {
    try {
        TMemoryStream Stream(File.Data);
        TGIFImage Image;
        Image.LoadFromStream(Stream);
        std::vector<Bytes> Frames;
        for (int i = 0; i < Image.FrameCount(); ++i) {
            TGIFSubImage* Frame = Image.FrameAt(i);
            // One frame without pixels makes the whole result empty, which main takes as a failed
            // load.
            if (Frame->PixelData == nullptr) {
                Failure = "no pixels loaded";
                return {};
            }
            Frames.emplace_back(Frame->PixelData.get(),
                                Frame->PixelData.get() + Frame->PixelDataSize);
        }
        if (Frames.empty()) Failure = "no frames loaded";
        return Frames;
    } catch (const std::exception& E) {
        Failure = E.what();
        return {};
    }
}

void LoadImage(benchmark::State& State, const Input& File) {
    TMemoryStream Stream(File.Data);
    for (auto _ : State) {
        TGIFImage Image;
        // All iterations share one stream, so it goes back to the start before each load. The
        // image is created and destroyed inside the loop, and both are part of the time.
        Stream.SetPosition(0);
        Image.LoadFromStream(Stream);
        benchmark::DoNotOptimize(Image.FrameCount());
    }
    SetCounters(State, File);
}

// Takes the place of reading the descriptor, which is bypassed because decoding starts behind it.
// Survey read both sizes from 16-bit fields, so the casts lose nothing.
void PrepareFrame(TGIFSubImage& Frame, const Input& File) {
    Frame.Descriptor.Width = uint16_t(File.Width);
    Frame.Descriptor.Height = uint16_t(File.Height);
    Frame.Descriptor.PackedFlags = File.Flags;
}

Bytes DecodeFirstFrameOnce(const Input& File) {
    TGIFImage Image;
    TGIFSubImage Frame(&Image);
    PrepareFrame(Frame, File);
    TMemoryStream Stream(File.Data);
    Stream.SetPosition(int64_t(File.ImageData));
    Frame.DecodeFrameData(Stream);
    return Bytes(Frame.PixelData.get(), Frame.PixelData.get() + Frame.PixelDataSize);
}

void DecodeFirstFrame(benchmark::State& State, const Input& File) {
    TGIFImage Image;
    // Declared after Image, so the frame is destroyed before the image it was built with.
    TGIFSubImage Frame(&Image);
    PrepareFrame(Frame, File);
    TMemoryStream Stream(File.Data);
    for (auto _ : State) {
        Stream.SetPosition(int64_t(File.ImageData));
        Frame.DecodeFrameData(Stream);
        benchmark::DoNotOptimize(Frame.PixelData.get());
    }
    // Only the first frame was decoded.
    Input Single = File;
    // Pixels counts all frames in File, so the copy gets the area of the one decoded; otherwise
    // the pixel rate of an animation would come out too high.
    Single.Pixels = int64_t(File.Width) * File.Height;
    SetCounters(State, Single);
}

#ifdef GIFIMAGE_BENCH_GIFLIB
struct MemoryReader {
    const uint8_t* Data;
    size_t Size;
    size_t At;
};

int ReadMemory(GifFileType* GifFile, GifByteType* Buffer, int Count) {
    auto* Reader = static_cast<MemoryReader*>(GifFile->UserData);
    // Near the end giflib gets fewer bytes than it asked for, and 0 once nothing is left. At grows
    // by no more than what remains, so the subtraction cannot wrap.
    size_t Taken = std::min(size_t(Count), Reader->Size - Reader->At);
    std::memcpy(Buffer, Reader->Data + Reader->At, Taken);
    Reader->At += Taken;
    return int(Taken);
}

// Opens, slurps and closes; Visit sees the file before it is closed. False on failure.
template <class F> bool SlurpWithGiflib(const Input& File, F&& Visit) {
    // giflib keeps only a pointer to Reader and reads through it, so it has to live until the file
    // is closed.
    MemoryReader Reader{File.Data.data(), File.Data.size(), 0};
    int Error = 0;
    GifFileType* GifFile = DGifOpen(&Reader, ReadMemory, &Error);
    if (GifFile == nullptr) return false;
    bool Slurped = DGifSlurp(GifFile) == GIF_OK;
    // DGifCloseFile frees the saved images, so Visit must copy whatever it wants to keep.
    if (Slurped) Visit(*GifFile);
    DGifCloseFile(GifFile, &Error);
    return Slurped;
}

void SlurpGiflib(benchmark::State& State, const Input& File) {
    for (auto _ : State) {
        if (!SlurpWithGiflib(File, [](GifFileType& GifFile) {
                benchmark::DoNotOptimize(GifFile.SavedImages);
            })) {
            State.SkipWithError("giflib could not read the file");
            break;
        }
    }
    SetCounters(State, File);
}

std::vector<Bytes> GiflibFrames(const Input& File) {
    std::vector<Bytes> Frames;
    // The result is ignored on purpose: when giflib fails, Visit is not called, Frames stays empty
    // and the comparison in main prints its warning.
    SlurpWithGiflib(File, [&](GifFileType& GifFile) {
        for (int i = 0; i < GifFile.ImageCount; ++i) {
            const SavedImage& Image = GifFile.SavedImages[i];
            // RasterBits holds one byte per pixel. The size_t cast keeps the product of two 16-bit
            // sizes from overflowing int.
            Frames.emplace_back(Image.RasterBits, Image.RasterBits + size_t(Image.ImageDesc.Width) *
                                                                         Image.ImageDesc.Height);
        }
    });
    return Frames;
}
#endif

} // namespace

int main(int argc, char** argv) {
    // Takes the benchmark flags out of argv, so that BenchInputFiles sees only paths.
    benchmark::Initialize(&argc, argv);

    // Registered benchmarks keep references: the inputs live until the end of main.
    std::vector<std::unique_ptr<Input>> Inputs;
    for (const std::filesystem::path& Path : BenchInputFiles(argc, argv, GIFIMAGE_BENCH_INPUTS)) {
        std::ifstream Stream(Path, std::ios::binary);
        auto File = std::make_unique<Input>();
        File->Name = Path.filename().string();
        // A file that cannot be opened gives no bytes here and is then turned down by Survey.
        File->Data.assign(std::istreambuf_iterator<char>(Stream), {});
        if (!Survey(*File)) {
            std::cerr << "skipped " << Path << ": no GIF frames found\n";
            continue;
        }
        // The vector holds pointers, so an Input keeps its address when the vector grows.
        Inputs.push_back(std::move(File));
    }
    if (Inputs.empty()) {
        std::cerr << "no inputs: run bench/make-inputs.sh, or name GIF files or folders\n";
        return 1;
    }

    for (const auto& File : Inputs) {
        std::string Failure;
        std::vector<Bytes> Loaded = LoadFrames(*File, Failure);
        if (Loaded.empty())
            std::cerr << File->Name << ": whole-image load unavailable (" << Failure
                      << "); the frame decoder runs alone\n";
        else
            benchmark::RegisterBenchmark((File->Name + "/gifimage_load").c_str(), LoadImage,
                                         std::cref(*File));
        benchmark::RegisterBenchmark((File->Name + "/gifimage_decode").c_str(), DecodeFirstFrame,
                                     std::cref(*File));
#ifdef GIFIMAGE_BENCH_GIFLIB
        // Both decoders must agree before their speeds are worth comparing: on every frame, or
        // on the first when only the frame decoder runs.
        std::vector<Bytes> Peer = GiflibFrames(*File);
        if (Loaded.empty()) {
            // Peer is tested for emptiness first, since Peer[0] does not exist when giflib failed.
            if (Peer.empty() || DecodeFirstFrameOnce(*File) != Peer[0])
                std::cerr << File->Name << ": WARNING: first frame differs from giflib's\n";
        } else if (Loaded != Peer)
            std::cerr << File->Name << ": WARNING: frames differ from giflib's\n";
        benchmark::RegisterBenchmark((File->Name + "/giflib_slurp").c_str(), SlurpGiflib,
                                     std::cref(*File));
#endif
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
