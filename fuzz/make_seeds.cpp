// Writes the fuzzers' seed corpora: small GIFs that reach the loader's main paths and small
// BMPs in every layout the bitmap reader accepts.
#include "platform/Bitmaps.h"
#include "platform/Classes.h"
#include "tests/support/GIFBuilder.h"

#include <algorithm>

#include <cstdio>
#include <string>

namespace {

void Write(const std::string& Dir, const std::string& Name, const Bytes& Data) {
    std::string Path = Dir + "/" + Name;
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    if (F == nullptr) return;
    std::fwrite(Data.data(), 1, Data.size(), F);
    std::fclose(F);
}

Bytes Noise(size_t Count, uint32_t Seed, int Colors) {
    Bytes Out(Count);
    for (uint8_t& P : Out) {
        Seed = Seed * 1103515245u + 12345u;
        P = uint8_t((Seed >> 16) % uint32_t(Colors));
    }
    return Out;
}

void Put16(Bytes& Out, size_t At, uint32_t V) {
    Out[At] = uint8_t(V);
    Out[At + 1] = uint8_t(V >> 8);
}
void Put32(Bytes& Out, size_t At, uint32_t V) {
    Put16(Out, At, V);
    Put16(Out, At + 2, V >> 16);
}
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
        for (int i = 0; i < Colors; ++i)
            Log.palPalEntry.push_back({uint8_t(i * 40), uint8_t(255 - i * 30), uint8_t(i * 7), 0});
        Bitmap.SetPalette(CreatePalette(Log));
    }
    int Values = Colors > 0 ? Colors : 256;
    for (int Row = 0; Row < Height; ++Row) {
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
    uint32_t Offset = Get32(File, 10), Height = Get32(File, 22);
    size_t Stride = (File.size() - Offset) / Height;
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
    Put32(File, 10, uint32_t(File.size()));
    File.insert(File.end(), Rows.begin(), Rows.end());
    Put32(File, 2, uint32_t(File.size()));
    return File;
}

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
    Write(Dir, "core.bmp", BuiltBMP(Core, Noise(16 * 3, 20, 256), Noise(8, 21, 256)));

    // A version 5 header carrying 8-8-8 masks, top-down.
    Bytes V5 = InfoHeader(124, 2, -2, 32, 3, 0);
    Put32(V5, 40, 0xFF0000);
    Put32(V5, 44, 0x00FF00);
    Put32(V5, 48, 0x0000FF);
    Write(Dir, "v5-masks.bmp", BuiltBMP(V5, {}, Noise(16, 21, 256)));

    // A plain information header followed by 5-5-5 masks.
    Bytes Masks(12, 0);
    Put32(Masks, 0, 0x7C00);
    Put32(Masks, 4, 0x03E0);
    Put32(Masks, 8, 0x001F);
    Write(Dir, "masks555.bmp", BuiltBMP(InfoHeader(40, 2, 2, 16, 3, 0), Masks, Noise(8, 22, 256)));

    // Pixels that start after a gap the file header points past.
    Bytes Gap = BuiltBMP(InfoHeader(40, 1, 1, 24, 0, 0), {9, 9, 9, 9}, {1, 2, 3, 0});
    Write(Dir, "gap.bmp", Gap);
}

} // namespace

// make_seeds GIFDIR [BMPDIR]
int main(int argc, char** argv) {
    std::string Dir = argc > 1 ? argv[1] : ".";
    if (argc > 2) WriteBMPSeeds(argv[2]);
    Write(Dir, "still.gif",
          GIFBuilder()
              .Header("GIF87a", 4, 4, 0x81)
              .ColorCount(4)
              .Descriptor(0, 0, 4, 4)
              .Pixels(2, Noise(16, 1, 4))
              .Trailer()
              .Data());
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
    Write(Dir, "interlaced.gif",
          GIFBuilder()
              .Header("GIF89a", 8, 9, 0x87)
              .ColorCount(256)
              .Descriptor(0, 0, 8, 9, 0x40)
              .Pixels(8, Noise(72, 4, 256), 7)
              .Trailer()
              .Data());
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
