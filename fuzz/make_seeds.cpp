// Writes the fuzzers' seed corpora: small GIFs that reach the loader's main paths, small BMPs
// in every layout the bitmap reader accepts, frames for the decoder comparison, pictures for
// every import path and frames for the encoders.
#include "platform/Bitmaps.h"
#include "platform/Classes.h"
#include "tests/support/GIFBuilder.h"
#include "tests/support/IconBuilder.h"

#include <spng.h>

#include <algorithm>
#include <memory>

#include <cstdio>
#include <string>

namespace {

// Gives up silently when the file can't be opened, and fopen creates no directories, so the target
// directory has to exist before the program runs. An existing file of the same name is replaced.
void Write(const std::string& Dir, const std::string& Name, const Bytes& Data) {
    std::string Path = Dir + "/" + Name;
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    if (F == nullptr) return;
    std::fwrite(Data.data(), 1, Data.size(), F);
    std::fclose(F);
}

// A linear congruential generator, so the same arguments give the same bytes on each run. The
// value is taken from bit 16 up because the low bits of such a generator repeat quickly. Colors
// must be at least 1, and 256 allows any byte. Seed 1 steps to 1103527590, whose upper half is
// 16838, and with four colours the first value is 16838 % 4 = 2.
Bytes Noise(size_t Count, uint32_t Seed, int Colors) {
    Bytes Out(Count);
    for (uint8_t& P : Out) {
        Seed = Seed * 1103515245u + 12345u;
        P = uint8_t((Seed >> 16) % uint32_t(Colors));
    }
    return Out;
}

// Little-endian, as both BMP and GIF store their fields. It overwrites bytes that must already
// exist and drops bits above the sixteenth.
void Put16(Bytes& Out, size_t At, uint32_t V) {
    Out[At] = uint8_t(V);
    Out[At + 1] = uint8_t(V >> 8);
}
void Put32(Bytes& Out, size_t At, uint32_t V) {
    Put16(Out, At, V);
    Put16(Out, At + 2, V >> 16);
}
// The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
// otherwise reach the sign bit of int.
uint32_t Get32(const Bytes& In, size_t At) {
    return uint32_t(In[At] | In[At + 1] << 8 | In[At + 2] << 16) | uint32_t(In[At + 3]) << 24;
}

// A bitmap of noise in the given format, written by the platform's own BMP writer (bottom-up).
Bytes WrittenBMP(TPixelFormat Format, int Width, int Height, int Colors, uint32_t Seed) {
    TBitmap Bitmap;
    Bitmap.SetPixelFormat(Format);
    Bitmap.SetSize(Width, Height);
    if (Colors > 0) {
        TLogPalette Log;
        // Components wrap at a byte: the first one of entry 7 is 280 - 256 = 24. The entries need
        // only differ, not form a ramp.
        for (int i = 0; i < Colors; ++i)
            Log.palPalEntry.push_back({uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7), 0});
        Bitmap.SetPalette(CreatePalette(Log));
    }
    // Limits the noise to indices the palette has, so a five-colour bitmap holds only 0 to 4.
    // Formats without a palette may take any byte.
    int Values = Colors > 0 ? Colors : 256;
    for (int Row = 0; Row < Height; ++Row) {
        // Each row gets its own seed, or all rows would be alike and a reader that mixed them up
        // would show the same picture. The noise fills the whole stride, padding included.
        Bytes Line = Noise(size_t(Bitmap.RowStride()), Seed + uint32_t(Row), Values);
        // Indexed rows hold one index per pixel only at 8 bits; packed ones take the bytes as
        // they come, which still name entries below the palette's size for 1 and 4 bits.
        std::copy(Line.begin(), Line.end(), Bitmap.ScanLine(Row));
    }
    TMemoryStream Out;
    Bitmap.SaveToStream(Out);
    return Out.Bytes();
}

// The same file with its rows stored top row first and a negative height saying so.
Bytes TopDown(Bytes File) {
    // The stride comes from the file's size, not from its width, so the rows must be the last
    // thing in the file and the height must be positive. Offset 22 is the height field: 14 bytes
    // of file header plus 8.
    uint32_t Offset = Get32(File, 10), Height = Get32(File, 22);
    size_t Stride = (File.size() - Offset) / Height;
    // Swaps pairs from the outside in, leaving the middle row of an odd height in place: with
    // three rows only 0 and 2 change places.
    for (uint32_t Row = 0; Row < Height / 2; ++Row)
        std::swap_ranges(File.begin() + Offset + Row * Stride,
                         File.begin() + Offset + (Row + 1) * Stride,
                         File.begin() + Offset + (Height - 1 - Row) * Stride);
    Put32(File, 22, uint32_t(-int32_t(Height)));
    return File;
}

// A file header and the given information header, table and rows, laid out byte by byte.
Bytes BuiltBMP(const Bytes& Info, const Bytes& Table, const Bytes& Rows) {
    Bytes File(14, 0);
    File[0] = 'B';
    File[1] = 'M';
    File.insert(File.end(), Info.begin(), Info.end());
    File.insert(File.end(), Table.begin(), Table.end());
    // Has to come before the rows are appended, while the file's size is still the position where
    // they will start. The total size at offset 2 can only be set after them.
    Put32(File, 10, uint32_t(File.size()));
    File.insert(File.end(), Rows.begin(), Rows.end());
    Put32(File, 2, uint32_t(File.size()));
    return File;
}

// Offsets count from the start of this header, not of the file. Size must be at least 36 to hold
// the last field written. A negative height, meaning top-down rows, is stored as its two's
// complement.
Bytes InfoHeader(uint32_t Size, int32_t Width, int32_t Height, int Bits, uint32_t Compression,
                 uint32_t ColorsUsed) {
    Bytes Info(Size, 0);
    Put32(Info, 0, Size);
    Put32(Info, 4, uint32_t(Width));
    Put32(Info, 8, uint32_t(Height));
    Put16(Info, 12, 1);
    Put16(Info, 14, uint32_t(Bits));
    Put32(Info, 16, Compression);
    Put32(Info, 32, ColorsUsed);
    return Info;
}

void WriteBMPSeeds(const std::string& Dir) {
    struct TWritten {
        const char* Name;
        TPixelFormat Format;
        int Width, Height, Colors;
    };
    // Several widths leave padding at the end of a row: 13 pixels at 1 bit use 2 of 4 bytes, and 5
    // pixels at 24 bits use 15 of 16. The 8-bit bitmap has a palette of only five colours.
    const TWritten Written[] = {
        {"mono", pf1bit, 13, 3, 2},   {"vga", pf4bit, 7, 4, 16},    {"indexed", pf8bit, 5, 3, 5},
        {"rgb555", pf15bit, 3, 2, 0}, {"rgb565", pf16bit, 4, 3, 0}, {"rgb", pf24bit, 5, 2, 0},
        {"rgbx", pf32bit, 3, 3, 0},
    };
    uint32_t Seed = 10;
    for (const TWritten& W : Written) {
        Bytes File = WrittenBMP(W.Format, W.Width, W.Height, W.Colors, Seed++);
        Write(Dir, std::string(W.Name) + ".bmp", File);
        Write(Dir, std::string(W.Name) + "-topdown.bmp", TopDown(File));
    }

    // An old core header: 16-bit sizes and a full table of three-byte colour entries.
    Bytes Core(12, 0);
    Put32(Core, 0, 12);
    Put16(Core, 4, 3);
    Put16(Core, 6, 2);
    Put16(Core, 8, 1);
    Put16(Core, 10, 4);
    // Sixteen entries of three bytes make the table 48 bytes. Three 4-bit pixels need 12 bits,
    // padded to a row of 4 bytes, so two rows take 8.
    Write(Dir, "core.bmp", BuiltBMP(Core, Noise(16 * 3, 20, 256), Noise(8, 21, 256)));

    // A version 5 header carrying 8-8-8 masks, top-down.
    Bytes V5 = InfoHeader(124, 2, -2, 32, 3, 0);
    // Here the masks are part of the header itself, so no table is passed below. Compression 3
    // announces them, and two rows of two 4-byte pixels make the 16 bytes of noise.
    Put32(V5, 40, 0xFF0000);
    Put32(V5, 44, 0x00FF00);
    Put32(V5, 48, 0x0000FF);
    Write(Dir, "v5-masks.bmp", BuiltBMP(V5, {}, Noise(16, 21, 256)));

    // A plain information header followed by 5-5-5 masks.
    Bytes Masks(12, 0);
    // With the 40-byte header the masks lie behind it, so they go in as the table and the pixels
    // start at 14 + 40 + 12 = 66.
    Put32(Masks, 0, 0x7C00);
    Put32(Masks, 4, 0x03E0);
    Put32(Masks, 8, 0x001F);
    Write(Dir, "masks555.bmp", BuiltBMP(InfoHeader(40, 2, 2, 16, 3, 0), Masks, Noise(8, 22, 256)));

    // Pixels that start after a gap the file header points past.
    Bytes Gap = BuiltBMP(InfoHeader(40, 1, 1, 24, 0, 0), {9, 9, 9, 9}, {1, 2, 3, 0});
    // A 24-bit file needs no table, so the four bytes of 9 only push the pixels from offset 54 to
    // 58. The single pixel's three bytes are padded to four.
    Write(Dir, "gap.bmp", Gap);
}

// decode_fuzzer's header (see there) and payload.
struct TDecodeSeed {
    const char* Name;
    int Width, Height;
    uint8_t Flags, Transparent, MinCodeSize, BlockSize;
    uint16_t Flip1, Flip2, CutAt;
    Bytes Payload;
};

// Value and run-length pairs: runs of 1 and of up to 97 x 97 values.
Bytes RunPairs(size_t Pairs, uint32_t Seed, int Colors) {
    // The second byte of a pair is 0 for noise below 200, about three pairs in four, and otherwise
    // 160 to 179: noise 255 gives 160 + 15 = 175. The result holds twice as many bytes as Pairs.
    Bytes Values = Noise(Pairs, Seed, Colors), Lengths = Noise(Pairs, Seed + 1, 256);
    Bytes Out;
    for (size_t i = 0; i < Pairs; ++i) {
        Out.push_back(Values[i]);
        Out.push_back(Lengths[i] < 200 ? 0 : uint8_t(160 + Lengths[i] % 20));
    }
    return Out;
}

void WriteDecodeSeeds(const std::string& Dir) {
    // Three sub-blocks and a terminator. With a minimum code size of 3 the codes are 4 bits wide,
    // low bits first, so 0x18 0x92 reads as 8 (clear), 1, 2, 9 (end): the two pixels of a 2 x 1
    // frame. The blocks of 3 and 2 bytes after the end code remain to be skipped.
    const Bytes EndSkipsBlocks = {2, 0x18, 0x92, 3, 0xAA, 0xBB, 0xCC, 2, 0xDD, 0xEE, 0};
    const TDecodeSeed Seeds[] = {
        {"codes", 40, 30, 0x00, 0, 8, 253, 0, 0, 0, Noise(600, 30, 256)},
        {"codes-small-size", 7, 5, 0x12, 3, 2, 5, 0, 0, 0, Noise(40, 31, 256)},
        {"codes-size-0", 5, 2, 0x00, 0, 0, 2, 0, 0, 0, Noise(20, 32, 256)},
        {"codes-size-11", 9, 9, 0x40, 0, 11, 100, 0, 0, 0, Noise(120, 33, 256)},
        {"pixels", 250, 130, 0x04, 0, 8, 253, 0, 0, 0, RunPairs(1500, 34, 256)},
        {"pixels-four-colours", 256, 120, 0x05, 0, 2, 0, 0, 0, 0, RunPairs(1000, 35, 4)},
        {"pixels-interlaced-cut", 64, 37, 0x27, 9, 4, 20, 0, 0, 700, RunPairs(600, 36, 16)},
        {"pixels-flipped", 200, 100, 0x84, 0, 8, 253, 1234, 40000, 0, RunPairs(1000, 37, 256)},
        {"full-table", 180, 180, 0x08, 0, 8, 253, 0, 0, 0, RunPairs(1500, 38, 256)},
        {"full-table-runs", 200, 150, 0x88, 0, 4, 60, 777, 9000, 0, RunPairs(1500, 39, 16)},
        {"own-sub-blocks", 2, 1, 0x0C, 0, 3, 0, 0, 0, 0, EndSkipsBlocks},
    };
    for (const TDecodeSeed& S : Seeds) {
        // Fourteen bytes of header come first: two 16-bit sizes, four single bytes and three
        // 16-bit values, with the payload right behind. A size of 250 x 130 is stored as FA 00 82
        // 00.
        Bytes File(14, 0);
        Put16(File, 0, uint32_t(S.Width));
        Put16(File, 2, uint32_t(S.Height));
        File[4] = S.Flags;
        File[5] = S.Transparent;
        File[6] = S.MinCodeSize;
        File[7] = S.BlockSize;
        Put16(File, 8, S.Flip1);
        Put16(File, 10, S.Flip2);
        Put16(File, 12, S.CutAt);
        File.insert(File.end(), S.Payload.begin(), S.Payload.end());
        Write(Dir, std::string(S.Name), File);
    }
}

// A PNG of the given type written by libspng; Rows hold the picture as the PNG stores it.
Bytes EncodedPng(int Width, int Height, uint8_t ColorType, uint8_t Depth, const Bytes& Rows,
                 int PaletteEntries = 0, bool WithTransparency = false) {
    // Owned by a unique_ptr so that the early returns below release the encoder too.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> Context(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                &spng_ctx_free);
    spng_ctx* Ctx = Context.get();
    spng_set_option(Ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr Header{};
    Header.width = uint32_t(Width);
    Header.height = uint32_t(Height);
    Header.bit_depth = Depth;
    Header.color_type = ColorType;
    spng_set_ihdr(Ctx, &Header);
    spng_plte Palette{};
    spng_trns Transparency{};
    // A palette takes precedence: its pictures always get transparency, whatever WithTransparency
    // says. Entry 0 becomes fully transparent and entry 1 half so, while entries without an alpha
    // value stay opaque. That takes at least two entries.
    if (PaletteEntries > 0) {
        Palette.n_entries = uint32_t(PaletteEntries);
        for (int i = 0; i < PaletteEntries; ++i)
            Palette.entries[i] = {uint8_t(i * 50), uint8_t(255 - i * 20), uint8_t(i * 9), 255};
        spng_set_plte(Ctx, &Palette);
        Transparency.n_type3_entries = 2;
        Transparency.type3_alpha[0] = 0;
        Transparency.type3_alpha[1] = 128;
        spng_set_trns(Ctx, &Transparency);
    } else if (WithTransparency) {
        // Sets both the gray and the RGB key, as the colour type decides which of them counts.
        Transparency.gray = 3;
        Transparency.red = Transparency.green = Transparency.blue = 7;
        spng_set_trns(Ctx, &Transparency);
    }
    Bytes Image = Rows;
    // SPNG_FMT_PNG expects samples in the PNG's own channels and depth, so Rows must be exactly as
    // long as that picture. Any failure yields an empty result.
    if (spng_encode_image(Ctx, Image.data(), Image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
        return {};
    size_t Length = 0;
    int Error = 0;
    auto* Encoded = static_cast<uint8_t*>(spng_get_png_buffer(Ctx, &Length, &Error));
    if (Encoded == nullptr) return {};
    Bytes Out(Encoded, Encoded + Length);
    // libspng hands the finished buffer over to the caller, who must free it once the bytes are
    // copied.
    std::free(Encoded);
    return Out;
}

IconBytes Icon(int Width, int Height, int Bits, uint32_t Seed) {
    IconImageLayout Layout;
    Layout.Width = Width;
    Layout.Height = Height;
    Layout.Bits = Bits;
    // At most 16 entries even at 8 bits, where the pixels then use only those. The last one, 15 *
    // 0x0F1F2F = 0xE2D3C1, still fits in 24 bits.
    if (Bits <= 8)
        for (int i = 0; i < 1 << Bits && i < 16; ++i)
            Layout.Palette.push_back(uint32_t(i) * 0x0F1F2F);
    const Bytes Values = Noise(size_t(Width * Height), Seed, 256);
    const int Colors = Bits <= 8 ? int(Layout.Palette.size()) : 256;
    Layout.Pixel = [=](int X, int Y) {
        const uint32_t V = Values[size_t(Y * Width + X)];
        // Above 8 bits the value is spread over three channels, with a top byte of 0 below 40 and
        // 0xFF otherwise: 40 becomes 0xFF285078. For 255 the product carries into the top byte,
        // which the OR covers.
        return Bits <= 8 ? V % uint32_t(Colors) : (V * 0x010203u) | (V < 40 ? 0 : 0xFF000000u);
    };
    Layout.Transparent = [](int X, int Y) { return (X + Y) % 5 == 0; };
    return IconImage(Layout);
}

Bytes Prefixed(uint8_t First, const Bytes& Data) {
    Bytes Out{First};
    Out.insert(Out.end(), Data.begin(), Data.end());
    return Out;
}

// import_fuzzer's inputs: the first byte's low two bits pick the path, its upper six the
// reduction (mod 10) and dither kind (div 10).
uint8_t Path(int Way, int Reduction, int Dither) {
    // The upper six bits hold at most 63, so dither 6 goes with reductions 0 to 3. Path(2, 7, 2)
    // is 27 << 2 | 2 = 110.
    return uint8_t(Way | (Dither * 10 + Reduction) << 2);
}

void WriteImportSeeds(const std::string& Dir) {
    for (int Bits : {1, 4, 8, 24, 32})
        Write(Dir, "icon-" + std::to_string(Bits),
              Prefixed(Path(0, 7, 1), IconFile({Icon(5, 4, Bits, uint32_t(40 + Bits))})));
    Write(Dir, "icon-two-images",
          Prefixed(Path(0, 6, 0), IconFile({Icon(2, 2, 8, 41), Icon(6, 3, 24, 42)})));

    const std::pair<TPixelFormat, int> Bitmaps[] = {{pf1bit, 2},  {pf4bit, 16}, {pf8bit, 5},
                                                    {pf16bit, 0}, {pf24bit, 0}, {pf32bit, 0}};
    uint32_t Seed = 50;
    for (auto [Format, Colors] : Bitmaps) {
        // Computed in its own statement, before Seed++ below, because the order in which arguments
        // are evaluated is not fixed. Seed 50 gives reduction 0 and dither 1, so the byte is 10 <<
        // 2 | 1 = 41.
        const uint8_t First = Path(1, int(Seed % 10), int(Seed % 7));
        Write(Dir, "clipboard-" + std::to_string(BitsPerPixel(Format)),
              Prefixed(First, WrittenBMP(Format, 6, 5, Colors, Seed++)));
    }

    struct TPngSeed {
        const char* Name;
        uint8_t ColorType, Depth;
        // Channels counts bytes per pixel, not samples: 8 for RGBA at 16 bits, 2 for gray at 16
        // bits.
        int Channels, Entries;
        bool Transparency;
    };
    const TPngSeed Pngs[] = {
        {"png-rgb", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3, 0, false},
        {"png-rgb-key", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3, 0, true},
        {"png-rgba", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4, 0, false},
        {"png-rgba16", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 8, 0, false},
        {"png-gray16-key", SPNG_COLOR_TYPE_GRAYSCALE, 16, 2, 0, true},
        {"png-gray-alpha", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2, 0, false},
        {"png-palette", SPNG_COLOR_TYPE_INDEXED, 8, 1, 9, false},
    };
    const int Width = 7, Height = 5;
    for (const TPngSeed& P : Pngs) {
        Bytes Rows = Noise(size_t(Width * Height * P.Channels), 60, P.Entries ? P.Entries : 256);
        Bytes Png =
            EncodedPng(Width, Height, P.ColorType, P.Depth, Rows, P.Entries, P.Transparency);
        // An empty result means the encoder failed, and then no seed is written.
        if (!Png.empty()) Write(Dir, P.Name, Prefixed(Path(2, 7, 2), Png));
    }
    // A 2-bit palette picture: four pixels to a byte.
    Bytes Packed = Noise(size_t(2 * Height), 61, 256);
    // Eight 2-bit pixels fill 2 bytes per row. Any byte will do as noise here, since every 2-bit
    // value names one of the four entries.
    Write(Dir, "png-palette2",
          Prefixed(Path(2, 0, 0), EncodedPng(8, Height, SPNG_COLOR_TYPE_INDEXED, 2, Packed, 4)));

    // Width, height, method, dither, bits + 1, flags (format, transparency), custom palette
    // entries, transparent colour, then pixels.
    struct TTrueColorSeed {
        const char* Name;
        uint8_t Header[10];
    };
    // The third and fourth numbers are values of TReductionMethod and TDitherKind. The quantize4
    // row reads: 9 x 7 pixels, rdQuantize, dkSierra, 5 - 1 = 4 bits, flags 4, no custom entries,
    // transparent colour 1, 2, 3. In the last row dither 7 lies one past dkBurkes.
    const TTrueColorSeed TrueColor[] = {
        {"truecolor-webcube-floyd", {15, 11, 6, 1, 9, 0, 0, 0, 0, 0}},
        {"truecolor-quantize-stucki", {20, 20, 7, 2, 9, 0, 0, 0, 0, 0}},
        {"truecolor-quantize4-transparent", {9, 7, 7, 3, 5, 4, 0, 1, 2, 3}},
        {"truecolor-quantize-system-sierra", {12, 5, 8, 3, 9, 1, 0, 0, 0, 0}},
        {"truecolor-gray4-jarvis", {8, 8, 3, 4, 9, 2, 0, 0, 0, 0}},
        {"truecolor-mono-stevenson", {10, 3, 4, 5, 9, 3, 0, 0, 0, 0}},
        {"truecolor-gray256-burkes", {6, 6, 5, 6, 9, 0, 0, 0, 0, 0}},
        {"truecolor-system20", {5, 4, 1, 0, 9, 0, 0, 0, 0, 0}},
        {"truecolor-halftone", {5, 4, 2, 1, 9, 1, 0, 0, 0, 0}},
        {"truecolor-none", {3, 3, 0, 0, 9, 0, 0, 0, 0, 0}},
        {"truecolor-custom", {13, 9, 9, 1, 9, 0, 12, 0, 0, 0}},
        {"truecolor-out-of-range", {4, 4, 10, 7, 11, 0, 0, 0, 0, 0}},
    };
    for (const TTrueColorSeed& T : TrueColor) {
        // Only the path bits are set, since method and dither have header bytes of their own on
        // this path.
        Bytes File{3};
        File.insert(File.end(), std::begin(T.Header), std::end(T.Header));
        // File[1] is the width and File[3] the method, as the path byte comes first: the web cube
        // seed uses 15 + 6 = 21. The 300 bytes do not follow the picture's size.
        Bytes Pixels = Noise(300, uint32_t(File[1] + File[3]), 256);
        File.insert(File.end(), Pixels.begin(), Pixels.end());
        Write(Dir, T.Name, File);
    }
}

// encode_fuzzer takes any bytes: a few lengths and colour counts.
void WriteEncodeSeeds(const std::string& Dir) {
    const std::pair<size_t, int> Seeds[] = {{64, 4}, {600, 256}, {2000, 16}, {4000, 256}};
    uint32_t Seed = 70;
    for (auto [Size, Colors] : Seeds)
        Write(Dir, "noise-" + std::to_string(Size), Noise(Size, Seed++, Colors));
    // The loop has moved Seed on to 74, so the runs share no seed with the noise files.
    Write(Dir, "runs", RunPairs(1500, Seed, 8));
}

} // namespace

// make_seeds GIFDIR [BMPDIR [DECODEDIR IMPORTDIR ENCODEDIR]]
int main(int argc, char** argv) {
    std::string Dir = argc > 1 ? argv[1] : ".";
    if (argc > 2) WriteBMPSeeds(argv[2]);
    // The last three directories count only as a set: with one or two of them given, none is
    // written.
    if (argc > 5) {
        WriteDecodeSeeds(argv[3]);
        WriteImportSeeds(argv[4]);
        WriteEncodeSeeds(argv[5]);
    }
    // In the flags 0x81 the high bit announces a global table and the low bits 1 give 2^(1+1) = 4
    // colours, matching ColorCount. The 16 indices fill 4 x 4 pixels, and a minimum code size of 2
    // covers 0 to 3.
    Write(Dir, "still.gif",
          GIFBuilder()
              .Header("GIF87a", 4, 4, 0x81)
              .ColorCount(4)
              .Descriptor(0, 0, 4, 4)
              .Pixels(2, Noise(16, 1, 4))
              .Trailer()
              .Data());
    // The loop extension's count of 0 means repeating forever. Control flags 0x05 keep the first
    // frame in place and make index 1 transparent, while 0x08 clears the second to the background.
    // That smaller frame lies at (1, 1) with its own table of four colours.
    Write(Dir, "animation.gif",
          GIFBuilder()
              .Header("GIF89a", 6, 5, 0x80)
              .Colors({0xFF0000, 0x0000FF})
              .Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0,
                    0, 0})
              .GraphicControl(0x05, 10, 1)
              .Descriptor(0, 0, 6, 5)
              .Pixels(2, Noise(30, 2, 2))
              .GraphicControl(0x08, 20, 0)
              .Descriptor(1, 1, 3, 3, 0x81)
              .ColorCount(4)
              .Pixels(2, Noise(9, 3, 4))
              .Comment("end")
              .Trailer()
              .Data());
    // Flag 0x40 marks the rows as interlaced. With nine rows each of the four passes has some, and
    // the first has two: 0 and 8.
    Write(Dir, "interlaced.gif",
          GIFBuilder()
              .Header("GIF89a", 8, 9, 0x87)
              .ColorCount(256)
              .Descriptor(0, 0, 8, 9, 0x40)
              .Pixels(8, Noise(72, 4, 256), 7)
              .Trailer()
              .Data());
    // Puts a plain text extension and an unfamiliar application extension before a frame of 0 x 0
    // pixels. Its data 0x44 0x01 holds the 3-bit codes 4 (clear), 0 and 5 (end), so one pixel
    // arrives for a frame that has none. No trailer follows.
    Write(Dir, "text.gif",
          GIFBuilder()
              .Header("GIF89a", 2, 2)
              .Raw({0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 2, 0, 1, 1, 0, 1, 2, 'h', 'i', 0})
              .Raw({0x21, 0xFF, 11, 'X', 'Y', 'Z', 'A', 'B', 'C', 'D', 'E', '1', '2', '3', 2, 9, 9,
                    0})
              .Descriptor(0, 0, 0, 0)
              .ImageData(2, {0x44, 0x01})
              .Data());
    return 0;
}
