/*
 * Writes and reads an image's frames and the trailer byte that ends them. Loading reads one byte
 * ahead to see whether another frame starts, then steps back so that the frame or trailer reads it
 * again. Saving and loading report progress after each frame.
 */
#include "gif/document/TGIFImageList.h"

#include "gif/document/TGIFImage.h"
#include "gif/frames/TGIFSubImage.h"

#include <algorithm>
#include <memory>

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
    for (int i = 0; i < Count; ++i) {
        FrameAt(i)->SaveToStream(Stream);
        OwnerImage->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count), false,
                             NoProgressRect, gifmsg::Saving);
    }
}

void TGIFImageList::LoadFromStream(TStream& Stream, TObject* Parent) {
    auto* Image = static_cast<TGIFImage*>(Parent);
    uint8_t Block = 0;
    if (!ReadBlockByte(Stream, Block)) return;
    while (Block != bsTrailer) {
        Stream.Seek(-1, TSeekOrigin::soCurrent);
        if (Block != bsExtensionIntroducer && Block != bsImageIntroducer) {
            // The trailer check that follows reads this byte again.
            ReportIssue(ilWarning, gifmsg::UnknownBlockType);
            return;
        }
        // Owned here until loaded, so a frame whose loading throws is freed and never enters the
        // list.
        auto Frame = std::make_unique<TGIFSubImage>(Image);
        Frame->LoadFromStream(Stream);
        Append(Frame.release());
        Image->Progress(this, TProgressStage::psRunning,
                        RoundedPercent(Stream.Position(), Stream.Size()), RenderOnLoad,
                        NoProgressRect, gifmsg::Loading);
        // Data that ends without a trailer stops the load without a warning, keeping the frames
        // already appended.
        if (!ReadBlockByte(Stream, Block)) return;
    }
    Stream.Seek(-1, TSeekOrigin::soCurrent);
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
