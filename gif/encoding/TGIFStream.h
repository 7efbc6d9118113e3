// Packs the encoders' byte output into GIF data sub-blocks.
#pragma once

#include "gif/document/GIFAssert.h"
#include "gif/document/GIFCommon.h"

#include <cstdint>

// A write-only stream face over a target stream; reading, seeking and (on this base) writing
// are refused with the platform's base exception.
class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& ATargetStream) : TargetStream(&ATargetStream) {}

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

protected:
    TStream* TargetStream; // borrowed
    // Position 0 takes the length byte of the sub-block being built.
    uint8_t BlockBuffer[256];
    int32_t BlockFill = 1;
};

// Emits every 255 bytes as one sub-block at once and the last, shorter one on release. It never
// writes the block terminator: its owner does, after releasing it.
class TGIFWriter final : public TGIFStream {
public:
    explicit TGIFWriter(TStream& ATargetStream) : TGIFStream(ATargetStream) {}
    // A destructor cannot report a failing target: owners that need to know call FlushSubBlock
    // first.
    ~TGIFWriter() override;

    int64_t Write(const void* Source, int64_t Length) override;
    // The encoders' only entry; the same as Write with one byte, without the call through the
    // stream's table.
    void PutByte(uint8_t Value) {
        int32_t Fill = BlockFill;
        GIF_ASSERT(Fill >= 1 && Fill < 256);
        BlockBuffer[Fill++] = Value;
        BlockFill = Fill;
        HasPendingData = true;
        if (Fill == 256) FlushSubBlock();
    }
    void FlushSubBlock();

    bool HasPendingData = false;
};
