/*
 * Holds three one-row BMP files as hex text, which BytesFromHex turns into bytes, each with the
 * colours expected for its pixels.
 */
#include "tests/support/ShortTableBMPs.h"

std::vector<uint8_t> BytesFromHex(const std::string& Hex) {
    std::vector<uint8_t> Out;
    // Two digits make one byte, so "424d" gives 0x42, 0x4D; a single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        Out.push_back(uint8_t(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return Out;
}

// In the first file the table has one colour, so indices 4 and 1 both lie beyond it and show
// black.
std::vector<TShortTableBMP> ShortTableBMPs() {
    return {
        {"8 bits, 2 x 1, one colour, indices 4 and 1",
         BytesFromHex("424d3e000000000000003a00000028000000020000000100000001000800000000000400"
                      "0000130b0000130b000001000000000000004080c00004010000"),
         {0x000000, 0x000000}},
        {"4 bits, 3 x 1, two colours, indices 0, 7 and 1",
         BytesFromHex("424d42000000000000003e00000028000000030000000100000001000400000000000400"
                      "0000130b0000130b000002000000000000004080c0003020100007100000"),
         {0xC08040, 0x000000, 0x102030}},
        {"1 bit, 2 x 1, one colour, indices 0 and 1",
         BytesFromHex("424d3e000000000000003a00000028000000020000000100000001000100000000000400"
                      "0000130b0000130b000001000000000000004080c00040000000"),
         {0xC08040, 0x000000}},
    };
}
