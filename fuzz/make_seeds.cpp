// Writes the fuzzers' seed corpus: small GIFs that reach the loader's main paths.
#include "tests/support/GIFBuilder.h"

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

} // namespace

int main(int argc, char** argv) {
    std::string Dir = argc > 1 ? argv[1] : ".";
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
