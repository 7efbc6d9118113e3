#include "gif/document/TGIFImageList.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"
#include "platform/MemoryView.h"
#include "platform/Workers.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

TGIFSubImage* TGIFImageList::FrameAt(int Index) const {
    return static_cast<TGIFSubImage*>(ItemAt(Index));
}

namespace {

// Zero bytes between blocks are skipped; false when the stream ends first.
bool ReadBlockByte(TStream& Stream, uint8_t& Byte) {
    do {
        if (Stream.Read(&Byte, 1) != 1) return false;
    } while (Byte == 0);
    return true;
}

uint8_t RoundedPercent(int64_t Part, int64_t Whole) {
    // A total of zero counts as done and never reaches the division.
    if (Whole <= 0) return 100;
    // Half of Whole is added to round to nearest: 2 of 3 gives (200 + 1) / 3 = 67.
    return uint8_t(std::min<int64_t>(100, (Part * 100 + Whole / 2) / Whole));
}

} // namespace

void TGIFImageList::SaveToStream(TStream& Stream) {
    int Count = ItemCount();
    int64_t Pixels = 0;
    for (int i = 0; i < Count; ++i)
        Pixels += FrameAt(i)->PixelDataSize;
    const int Threads = WorkerThreadCount(OwnerImage->WorkerThreads);
    if (Threads > 1 && Count > 1 && Pixels >= WorkerMinimumBytes) {
        SaveInParallel(Stream, Threads);
        return;
    }
    for (int i = 0; i < Count; ++i) {
        FrameAt(i)->SaveToStream(Stream);
        OwnerImage->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count), false,
                             NoProgressRect, gifmsg::Saving);
    }
}

namespace {

// One frame as a worker wrote it.
struct TEncodedFrame {
    std::unique_ptr<TMemoryStream> Bytes;
    std::vector<TRecordedIssue> Issues;
    std::exception_ptr Failure;
};

// The buffers frames are encoded into, handed back once written: a buffer's pages stay mapped
// for the next frame, where a fresh one would be faulted in page by page and unmapped again,
// which stalls every worker of the process.
class TFrameBuffers {
public:
    std::unique_ptr<TMemoryStream> Take() {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (!FFree.empty()) {
                std::unique_ptr<TMemoryStream> Buffer = std::move(FFree.back());
                FFree.pop_back();
                return Buffer;
            }
        }
        return GuardAllocation([] { return std::make_unique<TMemoryStream>(); });
    }
    void Give(std::unique_ptr<TMemoryStream> Buffer) {
        Buffer->Clear(); // keeps its room
        std::lock_guard<std::mutex> Guard(FLock);
        GuardAllocation([&] { FFree.push_back(std::move(Buffer)); });
    }

private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TMemoryStream>> FFree;
};

// Room for every frame's codes at once, as each frame's encoder makes for its own: the output
// is copied into once, and pages nothing is written to are never touched.
void ReserveForFrames(TStream& Stream, const TGIFImageList& Frames) {
    auto* Memory = dynamic_cast<TMemoryStream*>(&Stream);
    if (Memory == nullptr) return;
    int64_t Room = Memory->Position();
    for (int i = 0; i < Frames.ItemCount(); ++i) {
        const int64_t Pixels = Frames.FrameAt(i)->PixelDataSize;
        Room += Pixels + Pixels / 2 + Pixels / 64 + 4096; // and its extensions and table
    }
    try {
        Memory->Reserve(Room);
    } catch (const EOutOfMemory&) {
        // Only a hint: the stream grows as it is written.
    }
}

} // namespace

// Every frame is written to memory by a worker; the calling thread passes the frames on in
// order, with their issues and the progress, as a serial save would, a failed frame's bytes
// up to its failure included.
void TGIFImageList::SaveInParallel(TStream& Stream, int Threads) {
    const int Count = ItemCount();
    auto Encoded =
        GuardAllocation([&] { return std::make_unique<TEncodedFrame[]>(size_t(Count)); });
    TFrameBuffers Buffers;
    ReserveForFrames(Stream, *this);
    RunWorkers(
        Count, Threads,
        [&](int i) {
            TEncodedFrame& E = Encoded[size_t(i)];
            E.Bytes = Buffers.Take();
            TIssueRecorder Recorder(OwnerImage, E.Issues);
            try {
                FrameAt(i)->SaveToStream(*E.Bytes);
            } catch (...) {
                E.Failure = std::current_exception();
            }
        },
        [&](int i) {
            TEncodedFrame& E = Encoded[size_t(i)];
            ReplayIssues(OwnerImage, E.Issues, 0, E.Issues.size());
            Stream.WriteBuffer(E.Bytes->Memory(), E.Bytes->Size());
            Buffers.Give(std::move(E.Bytes));
            if (E.Failure) std::rethrow_exception(E.Failure);
            OwnerImage->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count),
                                 false, NoProgressRect, gifmsg::Saving);
            return true;
        },
        // Encoded frames waiting for their turn hold memory; a few per worker keep them busy.
        4 * Threads);
}

void TGIFImageList::LoadFromStream(TStream& Stream, TObject* Parent) {
    auto* Image = static_cast<TGIFImage*>(Parent);
    // A frame rendered as it loads calls on the image's palette and handlers. The thread count
    // is asked last: the hardware's count is read from a file each time, which costs a small
    // file more than its decoding.
    if (!RenderOnLoad && Stream.Size() - Stream.Position() >= WorkerMinimumBytes) {
        const int Threads = WorkerThreadCount(Image->WorkerThreads);
        if (Threads > 1) {
            LoadInParallel(Stream, Image, Threads);
            return;
        }
    }
    LoadFrames(Stream, Image);
}

void TGIFImageList::LoadFrames(TStream& Stream, TGIFImage* Image) {
    uint8_t Block = 0;
    if (!ReadBlockByte(Stream, Block)) return;
    while (Block != bsTrailer) {
        Stream.Seek(-1, TSeekOrigin::soCurrent);
        if (Block != bsExtensionIntroducer && Block != bsImageIntroducer) {
            // The trailer check that follows reads this byte again.
            ReportIssue(ilWarning, gifmsg::UnknownBlockType);
            return;
        }
        auto Frame = std::make_unique<TGIFSubImage>(Image);
        Frame->LoadFromStream(Stream);
        Append(Frame.release());
        Image->Progress(this, TProgressStage::psRunning,
                        RoundedPercent(Stream.Position(), Stream.Size()), RenderOnLoad,
                        NoProgressRect, gifmsg::Loading);
        if (!ReadBlockByte(Stream, Block)) return;
    }
    Stream.Seek(-1, TSeekOrigin::soCurrent);
}

namespace {

// A frame that a parallel load has read up to its image data, and what decoding that gave.
struct TScannedFrame {
    std::unique_ptr<TGIFSubImage> Frame;
    size_t IssueMark = 0;     // the scan's issues up to here come before the frame's decoding
    int64_t LoadedPixels = 0; // the image's count with this frame's pixels
    bool HasData = false;
    // The image data as far as the decoder can read it: in the stream's memory, or a copy.
    const uint8_t* InPlace = nullptr;
    std::vector<uint8_t> Data;
    int64_t DataStart = 0;
    int64_t DataSize = 0;
    int64_t Consumed = 0;    // bytes of Data the decoder took
    int64_t EndPosition = 0; // where the reading ahead left the stream after the frame
    std::vector<TRecordedIssue> Issues;
    std::exception_ptr Failure;
};

// Copies a frame's image data as far as the decoder can read it: the minimum code size, then
// the sub-blocks up to the terminator, which is taken along, or to the end of the stream.
void CopyImageData(TStream& Stream, std::vector<uint8_t>& Data) {
    uint8_t Byte = 0;
    if (Stream.Read(&Byte, 1) != 1) return;
    Data.push_back(Byte);
    while (Stream.Read(&Byte, 1) == 1) {
        Data.push_back(Byte);
        if (Byte == 0) return;
        const size_t At = Data.size();
        Data.resize(At + Byte);
        const int64_t Got = std::max<int64_t>(0, Stream.Read(Data.data() + At, Byte));
        Data.resize(At + size_t(Got));
        if (Got < Byte) return;
    }
}

// Where the image data at At ends, as CopyImageData finds it, in a stream's memory.
int64_t ImageDataEnd(const uint8_t* Data, int64_t Size, int64_t At) {
    if (At >= Size) return std::max(At, Size);
    ++At; // the minimum code size
    while (At < Size) {
        const uint8_t Length = Data[At++];
        if (Length == 0) break;
        At += Length;
    }
    return std::min(At, Size);
}

} // namespace

// The block sequence is read ahead on the calling thread, each frame up to its image data, whose
// bytes are set aside; workers decode them. The frames then join the list in order, with the
// issues of the reading and of the decoding in file order, as a serial load reports them. The
// decoder reads no further than a frame's terminator but may stop before it, on data that runs
// on after the pixels: the frames read ahead from there were read in the wrong place and go,
// and the load goes on serially from where the decoder stopped.
void TGIFImageList::LoadInParallel(TStream& Stream, TGIFImage* Image, int Threads) {
    std::vector<std::unique_ptr<TScannedFrame>> Scanned;
    std::vector<TRecordedIssue> ScanIssues;
    std::unique_ptr<TGIFSubImage> Unfinished; // the frame the reading failed in
    std::exception_ptr ScanFailure;
    const int64_t Size = Stream.Size();
    // A stream in memory is not copied: the workers read their frames' data where it is.
    const uint8_t* Memory = nullptr;
    if (auto* Owned = dynamic_cast<TMemoryStream*>(&Stream))
        Memory = Owned->Memory();
    else if (auto* View = dynamic_cast<TMemoryView*>(&Stream))
        Memory = View->Memory();
    {
        TIssueRecorder Recorder(Image, ScanIssues);
        try {
            uint8_t Block = 0;
            bool Ended = !ReadBlockByte(Stream, Block);
            while (!Ended && Block != bsTrailer) {
                Stream.Seek(-1, TSeekOrigin::soCurrent);
                if (Block != bsExtensionIntroducer && Block != bsImageIntroducer) {
                    ReportIssue(ilWarning, gifmsg::UnknownBlockType);
                    break;
                }
                Unfinished = std::make_unique<TGIFSubImage>(Image);
                auto S = std::make_unique<TScannedFrame>();
                S->HasData = Unfinished->LoadDescription(Stream);
                S->IssueMark = ScanIssues.size();
                S->LoadedPixels = Image->FLoadedPixels;
                if (S->HasData) {
                    S->DataStart = Stream.Position();
                    if (Memory != nullptr) {
                        const int64_t End = ImageDataEnd(Memory, Size, S->DataStart);
                        S->InPlace = Memory + std::min(S->DataStart, Size);
                        S->DataSize = std::max<int64_t>(0, End - S->DataStart);
                        Stream.SetPosition(End);
                    } else {
                        CopyImageData(Stream, S->Data);
                        S->DataSize = int64_t(S->Data.size());
                    }
                }
                S->EndPosition = Stream.Position();
                S->Frame = std::move(Unfinished);
                Scanned.push_back(std::move(S));
                Ended = !ReadBlockByte(Stream, Block);
            }
            if (!Ended && Block == bsTrailer) Stream.Seek(-1, TSeekOrigin::soCurrent);
        } catch (...) {
            ScanFailure = std::current_exception();
        }
    }

    size_t Reported = 0; // scan issues handed on
    int64_t ResumeAt = -1;
    int64_t ResumePixels = 0;
    RunWorkers(
        int(Scanned.size()), Threads,
        [&](int i) {
            TScannedFrame& S = *Scanned[size_t(i)];
            if (!S.HasData) return;
            TIssueRecorder Recorder(Image, S.Issues);
            auto Decode = [&](TStream& Source) {
                try {
                    S.Frame->DecodeFrameData(Source);
                } catch (...) {
                    S.Failure = std::current_exception();
                }
                S.Consumed = Source.Position();
            };
            if (S.InPlace != nullptr) {
                TMemoryView Source(S.InPlace, S.DataSize);
                Decode(Source);
            } else {
                TMemoryStream Source(std::move(S.Data));
                Decode(Source);
            }
        },
        [&](int i) {
            TScannedFrame& S = *Scanned[size_t(i)];
            ReplayIssues(Image, ScanIssues, Reported, S.IssueMark);
            Reported = S.IssueMark;
            ReplayIssues(Image, S.Issues, 0, S.Issues.size());
            if (S.Failure) std::rethrow_exception(S.Failure);
            Append(S.Frame.release());
            const bool Stopped = S.HasData && S.Consumed != S.DataSize;
            const int64_t Position = S.HasData ? S.DataStart + S.Consumed : S.EndPosition;
            Image->Progress(this, TProgressStage::psRunning, RoundedPercent(Position, Size),
                            RenderOnLoad, NoProgressRect, gifmsg::Loading);
            if (!Stopped) return true;
            ResumeAt = Position;
            ResumePixels = S.LoadedPixels;
            return false;
        });
    if (ResumeAt >= 0) {
        Image->FLoadedPixels = ResumePixels;
        Scanned.clear();
        Stream.SetPosition(ResumeAt);
        LoadFrames(Stream, Image);
        return;
    }
    ReplayIssues(Image, ScanIssues, Reported, ScanIssues.size());
    if (ScanFailure) std::rethrow_exception(ScanFailure);
}

void TGIFTrailer::SaveToStream(TStream& Stream) {
    WriteByte(Stream, bsTrailer);
}

void TGIFTrailer::LoadFromStream(TStream& Stream) {
    uint8_t Byte = 0;
    // At the end of the stream nothing is reported; only a wrong byte is.
    if (Stream.Read(&Byte, 1) == 1 && Byte != bsTrailer)
        ReportIssue(ilWarning, gifmsg::InvalidTrailer);
}
