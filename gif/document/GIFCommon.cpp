/*
 * Raises the component's errors, moves bytes and text through streams, and does the bit arithmetic
 * for palettes and rows. ReadExact raises on a short read, while ReadByte answers 0. The two text
 * functions share one layout, length-prefixed blocks closed by a zero, but a line over 255 bytes
 * comes back as several.
 */
#include "gif/document/GIFCommon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

void RaiseGIFError(const std::string& Message) {
    throw GIFException(Message);
}

void ReadExact(TStream& Stream, void* Buffer, int64_t Count) {
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) RaiseGIFError(gifmsg::PrematureEnd);
}

uint8_t ReadByte(TStream& Stream) {
    uint8_t Value = 0;
    return Stream.Read(&Value, 1) == 1 ? Value : 0;
}

void WriteByte(TStream& Stream, uint8_t Value) {
    Stream.Write(&Value, 1);
}

void WriteTextSubBlocks(TStream& Stream, const TStringList& Lines) {
    for (const std::string& Line : Lines.Lines()) {
        const char* Data = Line.data();
        size_t Left = Line.size();
        while (Left > 0) {
            uint8_t N = uint8_t(std::min<size_t>(Left, 255));
            WriteByte(Stream, N);
            Stream.WriteBuffer(Data, N);
            Data += N;
            Left -= N;
        }
    }
    WriteByte(Stream, 0);
}

void ReadTextSubBlocks(TStream& Stream, TStringList& Lines) {
    Lines.Clear();
    char Block[255];
    for (;;) {
        uint8_t N = 0;
        // A stream that ends where a length is due closes the list like a zero; one that ends
        // inside a block raises.
        if (Stream.Read(&N, 1) != 1 || N == 0) return;
        ReadExact(Stream, Block, N);
        // A line ends at the first zero byte of its sub-block.
        const char* End = static_cast<const char*>(std::memchr(Block, 0, N));
        Lines.Add(std::string(Block, End != nullptr ? size_t(End - Block) : size_t(N)));
    }
}

int BitsForColors(int Count) {
    if (Count <= 0) return 0;
    int Bits = 1;
    while ((1 << Bits) < Count)
        ++Bits;
    return Bits;
}

int BitsForPixels(const uint8_t* Pixels, size_t Count) {
    // The largest index has the highest bit of all of them together; eight at a time.
    uint64_t Wide = 0;
    size_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        uint64_t Eight;
        std::memcpy(&Eight, Pixels + i, 8);
        Wide |= Eight;
    }
    for (; i < Count; ++i)
        Wide |= Pixels[i];
    // Pixels 3 and 8 combine to 11, which needs 4 bits just as 8 does. No pixels at all still give
    // 1.
    uint8_t All = 0;
    for (int Byte = 0; Byte < 8; ++Byte)
        All |= uint8_t(Wide >> (8 * Byte));
    int Bits = 1;
    while (Bits < 8 && (All >> Bits) != 0)
        ++Bits;
    return Bits;
}

int AlignedRowBytes(int Width, int BitsPerPixel, int Alignment) {
    // Computed in 64 bits so that a large width cannot overflow. 13 pixels at 1 bit with alignment
    // 32 give 44, cut to 32 bits, or 4 bytes.
    int64_t Bits = int64_t(Width) * BitsPerPixel + Alignment - 1;
    return int((Bits & ~int64_t(Alignment - 1)) >> 3);
}

void RaiseOutOfResources() {
    // Saved first, before another call can change errno.
    int Code = errno;
    if (Code != 0) {
        std::string Text = std::strerror(Code);
        if (!Text.empty() && Text.size() <= 256) throw EOutOfResources(Text);
    }
    throw EOutOfResources(SOutOfResources);
}
