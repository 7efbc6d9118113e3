/*
 * Shifts ASCII letters between cases by their fixed distance of 32, whatever the locale.
 */
#include "platform/SysUtils.h"

#include <algorithm>

std::string AsciiLowerCase(std::string Text) {
    // Bytes from 128 up fail the range test, so UTF-8 sequences stay intact.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
    return Text;
}

std::string AsciiUpperCase(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    return Text;
}
