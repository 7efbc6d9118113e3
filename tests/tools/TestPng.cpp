/*
 * Turns an RGBA picture into a PNG of a chosen colour type in memory, and a PNG back into RGBA
 * pixels. Encode first flattens the pixels into the sample layout of the kind, then gives libspng
 * the header, the palette or transparency where the kind has one, and last the image. Decode asks
 * for one common form whatever the colour type, so pictures of different kinds compare alike. A
 * libspng error leaves either one as an exception thrown by Check.
 */
#include "tests/tools/TestPng.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testpng {

namespace {

using TContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

void Check(int Error) {
    if (Error != 0) throw std::runtime_error(spng_strerror(Error));
}

bool IsGray(TKind Kind) {
    return Kind == TKind::Gray8 || Kind == TKind::Gray16 || Kind == TKind::GrayKey8;
}

} // namespace

std::string KindName(TKind Kind) {
    // Indexed by the enumerator's value, so the order must follow TKind: Gray16 is 3 and gives
    // "gray16".
    const char* Names[] = {"rgb8",     "rgba8", "gray8",   "gray16",
                           "graykey8", "rgb16", "palette", "palette-alpha"};
    return Names[int(Kind)];
}

Bytes Encode(const TPicture& Picture, TKind Kind) {
    TContext Context(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_ctx* Ctx = Context.get();
    Check(spng_set_option(Ctx, SPNG_ENCODE_TO_BUFFER, 1));
    spng_ihdr Header{};
    Header.width = uint32_t(Picture.Width);
    Header.height = uint32_t(Picture.Height);
    // Set before the pixel loop, because Sample reads the depth through its reference to Header.
    Header.bit_depth = Kind == TKind::Gray16 || Kind == TKind::Rgb16 ? 16 : 8;
    Bytes Raw;
    // 16-bit samples repeat their byte, so that byte order does not matter.
    auto Sample = [&](uint8_t Value) {
        Raw.push_back(Value);
        // 0x7F becomes 0x7F7F, which comes back as 0x7F when Decode reduces it to 8 bits.
        if (Header.bit_depth == 16) Raw.push_back(Value);
    };
    std::vector<TRgba> Palette;
    for (const TRgba& P : Picture.Pixels) {
        switch (Kind) {
        case TKind::Rgb8:
        case TKind::Rgb16:
            Sample(P[0]), Sample(P[1]), Sample(P[2]);
            break;
        case TKind::Rgba8:
            Raw.insert(Raw.end(), P.begin(), P.end());
            break;
        case TKind::Gray8:
        case TKind::Gray16:
        case TKind::GrayKey8:
            Sample(P[0]);
            break;
        case TKind::Palette:
        case TKind::PaletteAlpha: {
            TRgba Entry = P;
            // Colours that differ only in alpha then share one entry.
            if (Kind == TKind::Palette) Entry[3] = 255;
            auto At = std::find(Palette.begin(), Palette.end(), Entry);
            // Taking the iterator insert returns keeps At valid when the vector reallocates. Red,
            // blue, red gives two entries and the indices 0, 1, 0.
            if (At == Palette.end()) At = Palette.insert(Palette.end(), Entry);
            Raw.push_back(uint8_t(At - Palette.begin()));
            break;
        }
        }
    }
    Header.color_type = Kind == TKind::Rgba8 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
                        : IsGray(Kind)       ? SPNG_COLOR_TYPE_GRAYSCALE
                        : Kind == TKind::Palette || Kind == TKind::PaletteAlpha
                            ? SPNG_COLOR_TYPE_INDEXED
                            : SPNG_COLOR_TYPE_TRUECOLOR;
    Check(spng_set_ihdr(Ctx, &Header));
    if (!Palette.empty()) {
        spng_plte Plte{};
        spng_trns Trns{};
        Plte.n_entries = uint32_t(Palette.size());
        Trns.n_type3_entries = uint32_t(Palette.size());
        for (size_t i = 0; i < Palette.size(); ++i) {
            Plte.entries[i] = {Palette[i][0], Palette[i][1], Palette[i][2], 255};
            Trns.type3_alpha[i] = Palette[i][3];
        }
        Check(spng_set_plte(Ctx, &Plte));
        if (Kind == TKind::PaletteAlpha) Check(spng_set_trns(Ctx, &Trns));
    }
    // For grey, tRNS names one sample value instead of a list of alphas: each pixel whose red is 0
    // decodes as transparent, whatever its alpha was.
    if (Kind == TKind::GrayKey8) {
        spng_trns Trns{};
        Trns.gray = 0;
        Check(spng_set_trns(Ctx, &Trns));
    }
    Check(spng_encode_image(Ctx, Raw.data(), Raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
    size_t Length = 0;
    int Error = 0;
    // The buffer passes to the caller, who must release it with free; the context no longer owns
    // it.
    auto* Encoded = static_cast<uint8_t*>(spng_get_png_buffer(Ctx, &Length, &Error));
    Check(Error);
    Bytes Out(Encoded, Encoded + Length);
    std::free(Encoded);
    return Out;
}

TPicture Decode(const Bytes& Png) {
    TContext Context(spng_ctx_new(0), &spng_ctx_free);
    spng_ctx* Ctx = Context.get();
    Check(spng_set_png_buffer(Ctx, Png.data(), Png.size()));
    spng_ihdr Header{};
    Check(spng_get_ihdr(Ctx, &Header));
    size_t Size = 0;
    Check(spng_decoded_image_size(Ctx, SPNG_FMT_RGBA8, &Size));
    Bytes Rgba(Size);
    // Without SPNG_DECODE_TRNS the palette alphas and the grey key would be ignored and those
    // pixels would come out opaque.
    Check(spng_decode_image(Ctx, Rgba.data(), Size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS));
    TPicture Picture{int(Header.width), int(Header.height), {}};
    for (size_t i = 0; i + 3 < Rgba.size(); i += 4)
        Picture.Pixels.push_back({Rgba[i], Rgba[i + 1], Rgba[i + 2], Rgba[i + 3]});
    return Picture;
}

} // namespace testpng
