/*
 * Appends GIF blocks to one growing byte vector and LZW-encodes pixel indices for it. The append
 * methods return the builder, so calls chain, and the order of calls is the order of bytes in the
 * file; the caller keeps the flags in step with the colour tables it adds. Pixels has ReferenceLZW
 * list (code, width) pairs, which PackCodes turns into bytes and ImageData cuts into sub-blocks.
 */
#include "tests/support/GIFBuilder.h"

#include <unordered_map>

GIFBuilder& GIFBuilder::Header(const std::string& Signature, uint16_t Width, uint16_t Height,
                               uint8_t Flags, uint8_t Background, uint8_t Aspect) {
    FData.insert(FData.end(), Signature.begin(), Signature.end());
    // 16-bit fields go low byte first: a width of 300 becomes 0x2C, 0x01.
    return Raw({uint8_t(Width), uint8_t(Width >> 8), uint8_t(Height), uint8_t(Height >> 8), Flags,
                Background, Aspect});
}

GIFBuilder& GIFBuilder::Colors(std::initializer_list<uint32_t> Rgb) {
    for (uint32_t C : Rgb)
        Raw({uint8_t(C >> 16), uint8_t(C >> 8), uint8_t(C)});
    return *this;
}

GIFBuilder& GIFBuilder::ColorCount(int Count) {
    for (int i = 0; i < Count; ++i)
        Raw({uint8_t(i), uint8_t(i), uint8_t(i)});
    return *this;
}

GIFBuilder& GIFBuilder::Descriptor(uint16_t Left, uint16_t Top, uint16_t Width, uint16_t Height,
                                   uint8_t Flags) {
    return Raw({0x2C, uint8_t(Left), uint8_t(Left >> 8), uint8_t(Top), uint8_t(Top >> 8),
                uint8_t(Width), uint8_t(Width >> 8), uint8_t(Height), uint8_t(Height >> 8), Flags});
}

GIFBuilder& GIFBuilder::GraphicControl(uint8_t Flags, uint16_t Delay, uint8_t Transparent) {
    return Raw({0x21, 0xF9, 4, Flags, uint8_t(Delay), uint8_t(Delay >> 8), Transparent, 0});
}

GIFBuilder& GIFBuilder::Comment(const std::string& Text) {
    Raw({0x21, 0xFE});
    // A sub-block's length is one byte, so 300 characters go out as 255 and 45; an empty text
    // leaves only the terminator.
    for (size_t i = 0; i < Text.size(); i += 255) {
        size_t N = std::min<size_t>(255, Text.size() - i);
        FData.push_back(uint8_t(N));
        FData.insert(FData.end(), Text.begin() + long(i), Text.begin() + long(i + N));
    }
    return Raw({0});
}

GIFBuilder& GIFBuilder::ImageData(uint8_t MinCodeSize, const Bytes& Data, size_t BlockSize) {
    FData.push_back(MinCodeSize);
    // BlockSize must lie in 1 to 255: it is the loop's step, and the length is stored in one byte.
    for (size_t i = 0; i < Data.size(); i += BlockSize) {
        size_t N = std::min(BlockSize, Data.size() - i);
        FData.push_back(uint8_t(N));
        FData.insert(FData.end(), Data.begin() + long(i), Data.begin() + long(i + N));
    }
    FData.push_back(0);
    return *this;
}

GIFBuilder& GIFBuilder::Pixels(uint8_t MinCodeSize, const Bytes& Indices, size_t BlockSize) {
    return ImageData(MinCodeSize, ReferenceLZW(MinCodeSize, Indices), BlockSize);
}

GIFBuilder& GIFBuilder::Raw(std::initializer_list<uint8_t> Data) {
    FData.insert(FData.end(), Data.begin(), Data.end());
    return *this;
}

GIFBuilder& GIFBuilder::Raw(const Bytes& Data) {
    FData.insert(FData.end(), Data.begin(), Data.end());
    return *this;
}

Bytes PackCodes(const std::vector<std::pair<int, int>>& Codes) {
    Bytes Out;
    uint32_t Accumulator = 0;
    int Bits = 0;
    for (auto [Code, Width] : Codes) {
        // Fewer than 8 bits wait here, and the new code goes in above them: (4, 3), (1, 3), (5, 3)
        // add up to 0x14C, giving the bytes 0x4C and 0x01.
        Accumulator |= uint32_t(Code) << Bits;
        Bits += Width;
        while (Bits >= 8) {
            Out.push_back(uint8_t(Accumulator));
            Accumulator >>= 8;
            Bits -= 8;
        }
    }
    if (Bits > 0) Out.push_back(uint8_t(Accumulator));
    return Out;
}

Bytes ReferenceLZW(uint8_t MinCodeSize, const Bytes& Indices, bool ClearFullTable) {
    const int Clear = 1 << MinCodeSize, End = Clear + 1;
    std::vector<std::pair<int, int>> Codes;
    // Entries by prefix and appended value (prefix * 256 + value).
    std::unordered_map<int, int> Table;
    Table.reserve(4096);
    int Width = MinCodeSize + 1, Next = Clear + 2;
    Codes.push_back({Clear, Width});
    int Prefix = -1;
    for (uint8_t Pixel : Indices) {
        if (Prefix < 0) {
            Prefix = Pixel;
            continue;
        }
        auto It = Table.find(Prefix * 256 + Pixel);
        if (It != Table.end()) {
            Prefix = It->second;
            continue;
        }
        Codes.push_back({Prefix, Width});
        if (Next < 4096) {
            Table[Prefix * 256 + Pixel] = Next++;
            // With width 3, adding entry 8 moves Next to 9 and the width to 4, because the next
            // code may already be 8; 12 bits stay the limit.
            if (Next > (1 << Width) && Width < 12) ++Width;
        } else if (ClearFullTable) {
            // The clear code still goes out at the old width; only the codes after it use the
            // short one.
            Codes.push_back({Clear, Width});
            Table.clear();
            Width = MinCodeSize + 1;
            Next = Clear + 2;
        }
        Prefix = Pixel;
    }
    // Empty Indices leave Prefix at -1, so just the clear and end codes are written.
    if (Prefix >= 0) Codes.push_back({Prefix, Width});
    Codes.push_back({End, Width});
    return PackCodes(Codes);
}
