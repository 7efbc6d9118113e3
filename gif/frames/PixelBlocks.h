// Pixel blocks that frames gave back, kept for the next frames of the same size: loading one
// animation after another then writes into memory that is already mapped and touched instead
// of faulting in fresh pages for every frame.
#pragma once

#include <cstdint>
#include <memory>

// Bytes of freed pixel blocks kept at most, and how many of them; 0 keeps none. Blocks beyond
// the limits are freed at once.
inline int64_t MaxCachedPixelBytes = int64_t(64) << 20;
inline int32_t MaxCachedPixelBlocks = 256;

// A block of Size bytes, its content undefined: a kept one of that size, else a new one.
// Raises EOutOfMemory.
std::unique_ptr<uint8_t[]> TakePixelBlock(int64_t Size);
// Keeps a block of exactly Size bytes for a later TakePixelBlock, or frees it.
void ReturnPixelBlock(std::unique_ptr<uint8_t[]> Block, int64_t Size);
// Frees every kept block; answers the bytes freed.
int64_t ReleaseCachedPixels();
// The bytes kept now.
int64_t CachedPixelBytes();
