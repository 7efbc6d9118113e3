// BMP files whose pixels use indices beyond their short colour tables, as found in the wild.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TShortTableBMP {
    std::string Name;
    std::vector<uint8_t> File;
    // One row; what a reader shows of it, 0xRRGGBB: indices beyond the table show black.
    std::vector<uint32_t> Shown;
};

// 8, 4 and 1 bits per pixel, each with a table of one or two colours.
std::vector<TShortTableBMP> ShortTableBMPs();

std::vector<uint8_t> BytesFromHex(const std::string& Hex);
