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
// The decoder's code reader and the encoders' run scan load these in their inner loops. Both
// forms compile to one load; GCC allocates the decoder's registers better around the byte form
// of LoadLE32 (a flat picture decodes about 4% faster) and the encoders' around the memcpy of
// LoadLE64.
inline uint32_t LoadLE32(const uint8_t* P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint64_t LoadLE64(const uint8_t* P) {
    uint64_t Value;
    std::memcpy(&Value, P, 8);
    if constexpr (std::endian::native == std::endian::big) Value = __builtin_bswap64(Value);
    return Value;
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
