// The frames of an image in stream order, and the trailer that ends the stream.
#pragma once

#include "gif/document/TGIFItem.h"

// Frames are written and read one by one or, with enough data and several threads, by workers
// whose results the calling thread passes on in order.
class TGIFSubImage;

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;

    TGIFSubImage* FrameAt(int Index) const;
    void SaveToStream(TStream& Stream) override;
    // Parent must be a TGIFImage; a trailer byte is left unread for TGIFTrailer.
    void LoadFromStream(TStream& Stream, TObject* Parent) override;

private:
    void SaveInParallel(TStream& Stream, int Threads);
    void LoadFrames(TStream& Stream, TGIFImage* Image);
    // When a decoder stops early, later scanned frames are dropped and LoadFrames resumes there.
    void LoadInParallel(TStream& Stream, TGIFImage* Image, int Threads);
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
};

inline constexpr uint8_t bsExtensionIntroducer = 0x21; // "!"
inline constexpr uint8_t bsImageIntroducer = 0x2C;     // ","
inline constexpr uint8_t bsTrailer = 0x3B;             // ";"
