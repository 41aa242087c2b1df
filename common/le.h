// Little-endian loads and stores on byte arrays. Both file formats store every
// multi-byte integer lowest byte first; these helpers spell that with shifts so
// that the result never depends on the host's byte order or alignment.
#pragma once

#include <cstdint>

namespace tessa {

// Returns the 16-bit value stored lowest byte first at p.
inline std::uint16_t load_u16le(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Returns the 32-bit value stored lowest byte first at p.
inline std::uint32_t load_u32le(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Stores v at p, lowest byte first.
inline void store_u16le(std::uint8_t *p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores v at p, lowest byte first.
inline void store_u32le(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace tessa
