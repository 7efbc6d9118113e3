// Little-endian fields of files and pixel rows, so that neither the host's byte order nor
// alignment matters: each compiles to one load or store where the host allows. The one set of
// these helpers for the platform layer and the component.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t LoadLE16(const uint8_t* P) {
    return uint16_t(P[0] | P[1] << 8);
}
inline uint32_t LoadLE24(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16;
}
// The decoder's code reader and the encoders' run scan load these in their inner loops. GCC
// turns the bytes into one load, as it does a memcpy, but allocates the decoder's registers
// better around this form: a flat picture decoded about 4% slower through memcpy.
inline uint32_t LoadLE32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint64_t LoadLE64(const uint8_t* P) {
    return uint64_t(LoadLE32(P)) | uint64_t(LoadLE32(P + 4)) << 32;
}

inline void StoreLE16(uint8_t* P, uint32_t Value) {
    P[0] = uint8_t(Value);
    P[1] = uint8_t(Value >> 8);
}
inline void StoreLE24(uint8_t* P, uint32_t Value) {
    StoreLE16(P, Value);
    P[2] = uint8_t(Value >> 16);
}
// 32-bit pixels are stored whole by the pixel transfer.
inline void StoreLE32(uint8_t* P, uint32_t Value) {
    if constexpr (std::endian::native == std::endian::big) Value = __builtin_bswap32(Value);
    std::memcpy(P, &Value, 4);
}
