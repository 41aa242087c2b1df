// Hexadecimal as every program and the page print it: lower-case digits,
// eight for a 32-bit word, two for a byte.
#pragma once

#include <cstdint>
#include <string>

namespace tessa {

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes the 8 digits of v at out (no terminator).
inline void format_hex8(char *out, std::uint32_t v) {
    for (int i = 7; i >= 0; --i) {
        out[i] = HEX_DIGITS[v & 0xF];
        v >>= 4;
    }
}

// The 8 digits of v, e.g. "deadbeef".
inline std::string hex8(std::uint32_t v) {
    std::string text(8, '0');
    format_hex8(text.data(), v);
    return text;
}

}  // namespace tessa
