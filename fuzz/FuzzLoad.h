// Fuzz input loaded as a GIF with its warnings ignored: the first step of every GIF target.
#pragma once

#include "gif/GIFImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Answers whether the bytes loaded; a stated failure is not a finding.
inline bool LoadQuietly(TGIFImage& Image, const uint8_t* Data, size_t Size) {
    Image.OnIssue = [](TObject*, TIssueLevel, const std::string&) {};
    TMemoryStream Stream(std::vector<uint8_t>(Data, Data + Size));
    try {
        Image.LoadFromStream(Stream);
    } catch (const Exception&) {
        return false;
    }
    return true;
}
