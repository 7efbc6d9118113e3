// Clipboard format registry of the platform layer.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint16_t CF_BITMAP = 2;

// Answers the id of a named format, the same id for the same name (case-insensitive);
// registered ids start at 0xC000. 0 for an empty name.
uint16_t RegisterClipboardFormat(const std::string& Name);
// The name of a registered format, empty when unknown.
std::string GetClipboardFormatName(uint16_t Format);
