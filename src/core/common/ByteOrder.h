#pragma once
// The controller sends every number least significant byte first, whatever its
// width, and several of them sit at odd offsets: read and write byte by byte.
#include <cstddef>
#include <cstdint>

namespace ambrevo {

// The n bytes (1..4) at p as a little-endian number.
constexpr uint32_t ReadLE(const uint8_t* p, size_t n) {
    uint32_t value = 0;
    for (size_t i = n; i-- > 0;)
        value = (value << 8) | p[i];
    return value;
}

// Writes the low n bytes (1..4) of value at p, least significant first.
constexpr void WriteLE(uint8_t* p, size_t n, uint32_t value) {
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace ambrevo
