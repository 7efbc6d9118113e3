#include "gif/encoding/TGIFStream.h"

#include <algorithm>
#include <cstring>

int64_t TGIFStream::Read(void*, int64_t) {
    throw Exception(gifmsg::InvalidStreamOperation);
}

int64_t TGIFStream::Write(const void*, int64_t) {
    throw Exception(gifmsg::InvalidStreamOperation);
}

int64_t TGIFStream::Seek(int64_t, TSeekOrigin) {
    throw Exception(gifmsg::InvalidStreamOperation);
}

TGIFWriter::~TGIFWriter() {
    if (!HasPendingData) return;
    try {
        FlushSubBlock();
    } catch (...) {
        // It may run while another failure is on its way out; that one is what counts.
    }
}

int64_t TGIFWriter::Write(const void* Source, int64_t Length) {
    const auto* From = static_cast<const uint8_t*>(Source);
    int64_t Left = Length;
    while (Left > 0) {
        int32_t Part = int32_t(std::min<int64_t>(256 - BlockFill, Left));
        std::memcpy(BlockBuffer + BlockFill, From, size_t(Part));
        BlockFill += Part;
        From += Part;
        Left -= Part;
        if (BlockFill == 256) FlushSubBlock();
    }
    // Set after the copying: a flush on the way clears it while later bytes wait.
    HasPendingData = BlockFill > 1;
    return Length;
}

void TGIFWriter::FlushSubBlock() {
    if (BlockFill == 1) return;
    BlockBuffer[0] = uint8_t(BlockFill - 1);
    // Emptied before the write: a failing target must not see these bytes again on release.
    int32_t Count = BlockFill;
    BlockFill = 1;
    HasPendingData = false;
    TargetStream->WriteBuffer(BlockBuffer, Count);
}
