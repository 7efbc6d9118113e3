// One frame of a GIF image: descriptor, local colour table, pixels and its extensions.
#pragma once

#include "gif/document/TGIFColorMap.h"
#include "gif/document/TGIFExtension.h"
#include "gif/document/TGIFItem.h"

#include <memory>
#include <vector>

class TCanvas;
class TDIBReader;
class TGIFGraphicControlExtension;
class TIcon;
class TMetafile;

// Frames with more pixels than this are rendered into a bitmap that starts monochrome.
inline constexpr int64_t LargeFramePixels = 500000;

// The 10-byte image descriptor, field for field as in the file.
#pragma pack(push, 1)
struct TFrameDescriptor {
    uint8_t Introducer = 0x2C;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFlags = 0;
};
#pragma pack(pop)
static_assert(sizeof(TFrameDescriptor) == 10);

// Descriptor flag bits.
inline constexpr uint8_t idLocalTable = 0x80;
inline constexpr uint8_t idInterlaced = 0x40;
inline constexpr uint8_t idSorted = 0x20;
inline constexpr uint8_t idReserved = 0x18;
inline constexpr uint8_t idTableSize = 0x07;

// One frame. Its members are defined by subject, each group in the file its comment names;
// the rest in gif/frames/TGIFSubImage.cpp.
class TGIFSubImage : public TGIFItem {
protected:
    // A bitmap receives the rendered frame; other destinations are refused.
    void AssignTo(TPersistent* Dest) override;

public:
    explicit TGIFSubImage(TGIFImage* AOwnerImage);
    ~TGIFSubImage() override;

    // Replaces the content by the source's: another frame, a bitmap of any format, any other
    // graphic, or a picture's graphic; nil empties the frame. Other sources are asked to
    // assign themselves. Defined with the imports (gif/painting/TGIFSubImageImport.cpp).
    void Assign(TPersistent* Source) override;
    TFormatVersion RequiredVersion() override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // What LoadFromStream reads before the image data: the extensions, the descriptor and the
    // local table. Answers whether image data follows.
    bool LoadDescription(TStream& Stream);

    void Reset();
    bool IsEmpty() const;

    // Bounds
    int Left() const { return Descriptor.Left; }
    int Top() const { return Descriptor.Top; }
    int Width() const { return Descriptor.Width; }
    int Height() const { return Descriptor.Height; }
    void SetLeft(int Value) { UpdateBounds(Value, Top(), Width(), Height()); }
    void SetTop(int Value) { UpdateBounds(Left(), Value, Width(), Height()); }
    void SetWidth(int Value) { UpdateBounds(Left(), Top(), Value, Height()); }
    void SetHeight(int Value) { UpdateBounds(Left(), Top(), Width(), Value); }
    void UpdateBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect FrameBounds() const { return {Left(), Top(), Left() + Width(), Top() + Height()}; }

    // Pixels
    // Zeroed pixels of the frame's size.
    void AllocatePixels();
    // Gives the pixels back to the cache of pixel blocks (gif/frames/PixelBlocks.h).
    void ReleasePixels();
    void RequirePixels();
    uint8_t* PixelRow(int Y);
    uint8_t& PixelAt(int X, int Y);

    // Colour and format
    TGIFColorMap* EffectiveColorTable();
    bool IsInterlaced() const { return (Descriptor.PackedFlags & idInterlaced) != 0; }
    int ColorDepth() const { return ColorTable->ColorDepth(); }
    int TableSizeField() const { return ColorDepth() - 1; }
    HPALETTE FramePalette();
    void SetFramePalette(HPALETTE Value);
    void PrepareDescriptor();
    // Keeps the control extension's transparent index on its colour when a table is reordered;
    // an index the map does not define (at or beyond EntryCount) stays.
    void RemapTransparentIndex(const TColorRemap& Map, int EntryCount);
    // What pixels the image data does not reach hold: the transparent index, else 0.
    uint8_t FillIndex() const;

    // Crop and merge, for the optimizer (gif/reduction/TGIFSubImageCrop.cpp).
    // Shrinks a transparent frame to the pixels that are not transparent; a frame with none
    // is reset.
    void TrimTransparentBorder();
    // Turns the pixels that show the colour of Previous beneath them into the transparent index.
    void HideUnchangedPixels(TGIFSubImage* Previous);
    bool CanGainTransparency();
    int ObtainTransparentIndex();
    // Keeps only the pixels inside Rect (frame coordinates, within the frame) and moves the
    // frame there; the logical screen is not touched.
    void CropPixels(const TRect& Rect);

    // Image data. Reads the LZW minimum code size, the data sub-blocks and the terminator into
    // the pixels (gif/frames/TGIFDecoder.cpp).
    void DecodeFrameData(TStream& Source);
    // Writes the LZW minimum code size, the data sub-blocks and the terminator, with the
    // image's encoder (gif/encoding/TGIFEncoder.cpp).
    void WriteImageData(TStream& Stream);

    // Rendering caches; the renderings themselves are in gif/frames/GIFRender.cpp.
    bool HasRenderedBitmap() const { return RenderedBitmap != nullptr; }
    void ResetRenderedBitmap();
    void DiscardRenderedBitmap();
    void DiscardMask();
    // The frame's rendered bitmap, rendered when missing; nil for an empty frame or when a
    // progress handler aborted. The frame keeps it.
    TBitmap* RenderBitmap();
    std::unique_ptr<TBitmap> RenderPlain();
    // Whether the frame has a transparency mask, rendering first when one is due.
    bool MaskAvailable();
    // The empty bitmap a rendering fills.
    std::unique_ptr<TBitmap> CreateRenderTarget() const;

    // Importing pictures (gif/painting/TGIFSubImageImport.cpp). Each import step fills the pixels
    // from Pixels on with the rows of the reader's bitmap and builds the colour table.
    void ImportIndexed1(TDIBReader& Reader, uint8_t* Pixels);
    void ImportIndexed4(TDIBReader& Reader, uint8_t* Pixels);
    void ImportIndexed8(TDIBReader& Reader, uint8_t* Pixels);
    // The table lists the distinct colours in the order they first appear; more than 256 fail.
    void ImportTrueColor(TDIBReader& Reader, uint8_t* Pixels);
    // Gives Bitmap the graphic's size and 24 bits per pixel and draws the graphic on it.
    static void RasterizeGraphic(TBitmap* Bitmap, TGraphic* Graphic);
    // Pixels where Mask reads non-zero at 8 bits become a new black entry, made transparent by
    // a new control extension; nothing happens when the table has no room left for it.
    void ApplyMaskBitmap(TBitmap* Mask);
    // The same for a monochrome mask (1 = transparent); nothing for null.
    void ApplyMaskHandle(const TMonoBitmap* Mask);
    void ApplyIconMask(TIcon* Icon);
    // What the metafile leaves unpainted becomes transparent.
    void ApplyMetafileMask(TMetafile* Metafile);
    static void RenderMetafileOnto(TBitmap* Bitmap, TColor Fill, TMetafile* Metafile);

    // Drawing (gif/painting/GIFFrameDrawing.cpp): Area stands for the whole logical screen.
    TRect MapFrameRect(const TRect& Area) const;
    void PaintFrame(TCanvas* Canvas, const TRect& Area, bool Transparent, bool Tiled);
    void PaintFrameBitmap(TCanvas* Canvas, const TRect& Target, bool Transparent, bool Tiled);

    std::unique_ptr<TBitmap> RenderedBitmap; // owned cache
    std::unique_ptr<TMonoBitmap> MaskBitmap; // 1 = transparent; null when there is none
    bool MaskStale = true;                   // the next rendering builds the mask
    HPALETTE PaletteHandle;                  // owned cache
    std::unique_ptr<uint8_t[]> PixelData;    // Width x Height indices, rows top to bottom
    int32_t PixelDataSize = 0;
    std::unique_ptr<TGIFLocalColorMap> ColorTable;
    TFrameDescriptor Descriptor;
    std::unique_ptr<TGIFExtensionList> ExtensionList;
    bool UsesTransparency = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr; // not owned
    // Set by the optimizer: the frame is written with the narrowest code size its pixels
    // allow rather than its table's, which decoders read the same.
    bool NarrowCodes = false;
    // Set by the optimizer: the frame's LZW codes are chosen looking ahead
    // (TLZWLookaheadEncoder), which stores it smaller.
    bool LookaheadCodes = false;
    // Left by the optimizer where it chose the lookahead: the image data it measured and what
    // it was made of. The next write takes these bytes in place of encoding the pixels again
    // (the slowest encoder) while the frame still holds exactly those pixels, and lets them go.
    struct TKeptCodes {
        std::vector<uint8_t> Pixels, Bytes;
        int Width = 0, Height = 0, Depth = 0, ColorLimit = 0;
        bool Interlaced = false;
    };
    std::unique_ptr<TKeptCodes> KeptCodes;

private:
    // Pixels of the frame's size, their values undefined, for the decoder to fill.
    void AllocateUndefinedPixels();

    // The block the frame allocated last, as given: one put in its place from outside is
    // freed, not kept, since its size is not known for sure.
    uint8_t* FOwnBlock = nullptr;
    int32_t FOwnBlockSize = 0;

    // Assigning and its progress (gif/painting/TGIFSubImageImport.cpp).
    void AssignFrame(TGIFSubImage* Source);
    void AssignBitmap(TBitmap* Source);
    void AssignGraphic(TGraphic* Source);
    void ReportConverting(TProgressStage Stage, int Percent, bool RedrawNow);
    void ReportConvertingRow(int Row);

    bool FPaletteCached = false;   // PaletteHandle was made by FramePalette, not given
    bool FPaletteDithered = false; // ... for a dithered display
};
