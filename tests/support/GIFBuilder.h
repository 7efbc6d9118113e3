// Builds small GIF byte sequences for tests, block by block.
#pragma once

#include "gif/GIFImage.h"
#include "platform/Clipboard.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

class GIFBuilder {
public:
    // "GIF" + version, then the logical screen descriptor.
    GIFBuilder& Header(const std::string& Signature, uint16_t Width, uint16_t Height,
                       uint8_t Flags = 0, uint8_t Background = 0, uint8_t Aspect = 0);
    // Colour entries as 0xRRGGBB.
    GIFBuilder& Colors(std::initializer_list<uint32_t> Rgb);
    GIFBuilder& ColorCount(int Count); // Count entries of a grey ramp
    GIFBuilder& Descriptor(uint16_t Left, uint16_t Top, uint16_t Width, uint16_t Height,
                           uint8_t Flags = 0);
    // Graphic control extension: flags, delay, transparent index.
    GIFBuilder& GraphicControl(uint8_t Flags, uint16_t Delay, uint8_t Transparent);
    GIFBuilder& Comment(const std::string& Text);
    // Minimum code size, then the data cut into sub-blocks of at most BlockSize bytes, then
    // the terminator.
    GIFBuilder& ImageData(uint8_t MinCodeSize, const Bytes& Data, size_t BlockSize = 255);
    // LZW-encodes Pixels (a plain reference encoder: clear code first, end code last).
    GIFBuilder& Pixels(uint8_t MinCodeSize, const Bytes& Indices, size_t BlockSize = 255);
    GIFBuilder& Raw(std::initializer_list<uint8_t> Data);
    GIFBuilder& Raw(const Bytes& Data);
    GIFBuilder& Trailer() { return Raw({0x3B}); }

    const Bytes& Data() const { return FData; }
    TMemoryStream Stream() const { return TMemoryStream(FData); }

private:
    Bytes FData;
};

// LZW codes packed little-endian, as a GIF stream holds them; Codes are (code, width) pairs.
Bytes PackCodes(const std::vector<std::pair<int, int>>& Codes);

// A straightforward LZW encoder for fixtures; output is the packed code stream only. With
// ClearFullTable false, a full table goes on as it is instead of being cleared.
Bytes ReferenceLZW(uint8_t MinCodeSize, const Bytes& Indices, bool ClearFullTable = true);

// Collects the issue reports of an image.
struct IssueLog {
    std::vector<std::string> Messages;
    std::vector<TObject*> Senders;
    void Attach(TGIFImage& Image) {
        Image.OnIssue = [this](TObject* Sender, TIssueLevel, const std::string& Message) {
            Senders.push_back(Sender);
            Messages.push_back(Message);
        };
    }
};
