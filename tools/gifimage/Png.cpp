/*
 * Decodes PNG bytes into a 24-bit bitmap plus a mask of its fully transparent pixels, and encodes
 * bitmaps or RGBA samples as PNG bytes. Each picture gets a libspng context of its own, whose
 * error codes become exceptions. Bitmap rows hold blue, green, red and PNG samples red, green,
 * blue, so both directions swap the outer bytes. A caller that needs a single bitmap folds the
 * mask into it after decoding, which changes the bitmap in place.
 */
#include "tools/gifimage/Png.h"

#include "gif/document/GIFSettings.h"
#include "platform/ByteOrder.h"
#include "platform/Classes.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

// Wider or higher pictures cannot become GIF frames.
constexpr uint32_t MaxPngExtent = 65535;
// Ancillary chunks (text, profiles) are bounded so that a hostile file cannot fill memory.
constexpr size_t MaxChunkBytes = size_t(1) << 24;
// A single chunk may take 16 MiB, and those libspng keeps for one picture 64 MiB together.
constexpr size_t MaxChunkCache = size_t(1) << 26;

using TSpngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// The pointer owns the context and frees it on every way out, including a throw from Check.
TSpngContext NewContext(int Flags) {
    TSpngContext Context(spng_ctx_new(Flags), &spng_ctx_free);
    if (!Context) throw std::bad_alloc();
    return Context;
}

void Check(int Error) {
    if (Error != 0) throw std::runtime_error(std::string("bad PNG: ") + spng_strerror(Error));
}

} // namespace

TPngPicture DecodePng(const std::vector<uint8_t>& Data) {
    TSpngContext Context = NewContext(0);
    spng_ctx* Ctx = Context.get();
    // The limits are set before the header is read, so a larger picture already fails there.
    Check(spng_set_image_limits(Ctx, MaxPngExtent, MaxPngExtent));
    Check(spng_set_chunk_limits(Ctx, MaxChunkBytes, MaxChunkCache));
    Check(spng_set_png_buffer(Ctx, Data.data(), Data.size()));
    spng_ihdr Header{};
    Check(spng_get_ihdr(Ctx, &Header));
    // At most 65,535 each, so both fit an int. Their product can reach 4,294,836,225, which does
    // not, hence the 64-bit multiplication in the test below.
    const int Width = int(Header.width);
    const int Height = int(Header.height);
    // The component's limit for the pixels of an image, checked before anything is decoded: a
    // small file can announce pictures whose decoding would take gigabytes.
    if (int64_t(Width) * Height > MaxImagePixels)
        throw std::runtime_error("PNG too large: " + std::to_string(Width) + " x " +
                                 std::to_string(Height) + " is more than " +
                                 std::to_string(MaxImagePixels) + " pixels");
    size_t Size = 0;
    Check(spng_decoded_image_size(Ctx, SPNG_FMT_RGBA8, &Size));
    std::vector<uint8_t> Rgba(Size);
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; without it those pixels would come out
    // opaque and never reach the mask.
    Check(spng_decode_image(Ctx, Rgba.data(), Size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS));

    TPngPicture Picture;
    Picture.Bitmap = std::make_unique<TBitmap>();
    TBitmap& Bitmap = *Picture.Bitmap;
    Bitmap.SetPixelFormat(pf24bit);
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* In = Rgba.data() + size_t(Y) * size_t(Width) * 4;
        uint8_t* Out = Bitmap.ScanLine(Y);
        for (int X = 0; X < Width; ++X, In += 4, Out += 3) {
            Out[0] = In[2];
            Out[1] = In[1];
            Out[2] = In[0];
            // Only alpha 0 is transparent. Alpha 1 to 255 counts as opaque, and the colour is kept
            // as it is, not blended.
            if (In[3] != 0) continue;
            // Made at the first transparent pixel, so an opaque picture keeps a null Mask.
            if (!Picture.Mask) Picture.Mask = std::make_unique<TMonoBitmap>(Width, Height);
            Picture.Mask->SetPixel(X, Y, true);
        }
    }
    return Picture;
}

namespace {

constexpr uint32_t ColorCount = 1u << 24;

// Visit(pixel, masked) for each pixel of a 24-bit bitmap.
template <class TVisit> void ForEachPixel(TBitmap& Bitmap, const TMonoBitmap& Mask, TVisit Visit) {
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Bitmap.Width(); ++X, Row += 3)
            Visit(Row, Mask.Pixel(X, Y));
    }
}

// A colour no opaque pixel has. A picture of 2^24 opaque pixels or more may have them all; then
// the least used one gives way, its pixels taking the colour one blue level off: no eye sees
// that, and the reduction such a picture needs anyway changes far more.
uint32_t FreeColor(TBitmap& Bitmap, const TMonoBitmap& Mask) {
    // One bit for each colour, 2 MiB in all. Masked pixels are left out, as their colour is about
    // to be overwritten.
    std::vector<bool> Used(ColorCount);
    ForEachPixel(Bitmap, Mask, [&](const uint8_t* P, bool Masked) {
        if (!Masked) Used[LoadLE24(P)] = true;
    });
    const auto Free = std::find(Used.begin(), Used.end(), false);
    if (Free != Used.end()) return uint32_t(Free - Used.begin());
    Used = {};
    std::vector<uint8_t> Uses(ColorCount); // up to 255
    ForEachPixel(Bitmap, Mask, [&](const uint8_t* P, bool Masked) {
        uint8_t& N = Uses[LoadLE24(P)];
        // The count stops at 255: wrapping round to 0 would make a very common colour look like
        // the least used.
        if (!Masked && N < 255) ++N;
    });
    const uint32_t Key = uint32_t(std::min_element(Uses.begin(), Uses.end()) - Uses.begin());
    ForEachPixel(Bitmap, Mask, [&](uint8_t* P, bool Masked) {
        // Flipping the lowest bit changes blue by one and never gives Key itself: 0x102030 becomes
        // 0x102031, and 0x102031 becomes 0x102030. Afterwards no opaque pixel has Key.
        if (!Masked && LoadLE24(P) == Key) StoreLE24(P, Key ^ 1);
    });
    return Key;
}

} // namespace

// Mask must cover the whole bitmap, as it is asked about each of its pixels. The colour is chosen
// before any pixel is painted, and choosing it may itself alter opaque pixels.
void KeyOutMask(TBitmap& Bitmap, const TMonoBitmap& Mask) {
    const uint32_t Key = FreeColor(Bitmap, Mask);
    ForEachPixel(Bitmap, Mask, [&](uint8_t* P, bool Masked) {
        if (Masked) StoreLE24(P, Key);
    });
    // Blue is the first byte of a pixel and so the low byte of Key: 0x102030 is red 0x10, green
    // 0x20, blue 0x30.
    Bitmap.SetTransparentColor(RGB(uint8_t(Key >> 16), uint8_t(Key >> 8), uint8_t(Key)));
    Bitmap.SetTransparent(true);
}

TPngPicture ReadPngFile(const std::string& FileName) {
    TMemoryStream Stream;
    // Outside the try block, so an error in loading passes on unchanged; only decoding errors get
    // the file name put in front.
    Stream.LoadFromFile(FileName);
    try {
        return DecodePng(Stream.Bytes());
    } catch (const std::runtime_error& E) {
        throw std::runtime_error(FileName + ": " + E.what());
    }
}

namespace {

// 8 bits per sample, rows top to bottom.
std::vector<uint8_t> EncodeSamples(int Width, int Height, uint8_t ColorType,
                                   std::vector<uint8_t>& Samples) {
    TSpngContext Context = NewContext(SPNG_CTX_ENCODER);
    spng_ctx* Ctx = Context.get();
    Check(spng_set_option(Ctx, SPNG_ENCODE_TO_BUFFER, 1));
    spng_ihdr Header{};
    Header.width = uint32_t(Width);
    Header.height = uint32_t(Height);
    Header.bit_depth = 8;
    Header.color_type = ColorType;
    Check(spng_set_ihdr(Ctx, &Header));
    // SPNG_FMT_PNG means the samples already have the layout the header announces, so their size
    // must match it. Finalizing writes the end chunk that completes the file.
    Check(
        spng_encode_image(Ctx, Samples.data(), Samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
    size_t Length = 0;
    int Error = 0;
    // libspng hands this buffer over to the caller, who releases it with free once it is copied.
    void* Encoded = spng_get_png_buffer(Ctx, &Length, &Error);
    Check(Error);
    const auto* Bytes = static_cast<const uint8_t*>(Encoded);
    std::vector<uint8_t> Out(Bytes, Bytes + Length);
    std::free(Encoded);
    return Out;
}

} // namespace

std::vector<uint8_t> EncodePng(TBitmap& Bitmap) {
    // The loop below steps three bytes a pixel, which would misread rows of any other depth.
    if (Bitmap.PixelFormat() != pf24bit) throw std::invalid_argument("EncodePng wants 24 bits");
    const int Width = Bitmap.Width();
    const int Height = Bitmap.Height();
    std::vector<uint8_t> Rgb(size_t(Width) * size_t(Height) * 3);
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* In = Bitmap.ScanLine(Y);
        uint8_t* Out = Rgb.data() + size_t(Y) * size_t(Width) * 3;
        for (int X = 0; X < Width; ++X, In += 3, Out += 3) {
            Out[0] = In[2];
            Out[1] = In[1];
            Out[2] = In[0];
        }
    }
    return EncodeSamples(Width, Height, SPNG_COLOR_TYPE_TRUECOLOR, Rgb);
}

std::vector<uint8_t> EncodeRgbaPng(int Width, int Height, std::vector<uint8_t> Rgba) {
    // A 2 x 3 picture needs exactly 24 bytes; any other size is refused before libspng sees it.
    if (Rgba.size() != size_t(Width) * size_t(Height) * 4)
        throw std::invalid_argument("EncodeRgbaPng wants 4 bytes a pixel");
    return EncodeSamples(Width, Height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, Rgba);
}
