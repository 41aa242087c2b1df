// Hexadecimal as the programs write and read it: a 32-bit word as eight
// digits, the highest first (code lines, name units, checksums), and bytes as
// pairs of digits in file order (raw names, the bytes after a cheats file's
// end marker). Written in lower case; read in either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessa {

// The value of the hexadecimal digit c, or -1 when c is none.
constexpr signed char hex_digit_value(unsigned char c) {
    return c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                  : -1;
}

namespace detail {

// hex_digit_value of every byte, looked up rather than compared: a run of
// digits is then read without a branch per digit.
struct HexDigits {
    signed char value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = hex_digit_value(static_cast<unsigned char>(c));
        }
    }
};
inline constexpr HexDigits HEX_DIGITS;

inline constexpr char HEX_LOWER[] = "0123456789abcdef";

}  // namespace detail

// Reads the 8 digits at p as one word into *out; false when any of them is
// not a digit (*out is then meaningless).
inline bool parse_hex_word(const char *p, std::uint32_t *out) {
    std::uint32_t v = 0;
    int bad = 0;
    for (int i = 0; i < 8; ++i) {
        const signed char d = detail::HEX_DIGITS.value[static_cast<unsigned char>(p[i])];
        bad |= d;  // negative once any digit is not one
        v = (v << 4) | static_cast<std::uint32_t>(d & 0xF);
    }
    *out = v;
    return bad >= 0;
}

// A string that is one word, exactly 8 digits.
inline bool parse_hex_word(std::string_view s, std::uint32_t *out) {
    return s.size() == 8 && parse_hex_word(s.data(), out);
}

// Appends to `out` the bytes spelled by s, a run of digit pairs; false when
// s has an odd length or a character that is not a digit (`out` may then
// hold some of the bytes before it).
inline bool parse_hex_bytes(std::string_view s, std::vector<std::uint8_t> &out) {
    if (s.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const signed char hi = detail::HEX_DIGITS.value[static_cast<unsigned char>(s[i])];
        const signed char lo = detail::HEX_DIGITS.value[static_cast<unsigned char>(s[i + 1])];
        if ((hi | lo) < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return true;
}

// Writes the low `digits` digits of v at out, the highest first, in lower
// case (no terminating 0): 8 for a word, 4 for a UTF-16 unit, 2 for a byte.
inline void write_hex(char *out, std::uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = detail::HEX_LOWER[v & 0xF];
        v >>= 4;
    }
}

// Writes v as 8 lower-case digits at out (no terminating 0).
inline void write_hex_word(char *out, std::uint32_t v) {
    write_hex(out, v, 8);
}

// v as 8 lower-case digits, e.g. "deadbeef".
inline std::string hex_word(std::uint32_t v) {
    std::string text(8, '0');
    write_hex_word(text.data(), v);
    return text;
}

// Writes the n bytes as 2n lower-case digits at out (no terminating 0).
inline void write_hex_bytes(char *out, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        write_hex(out + 2 * i, bytes[i], 2);
    }
}

}  // namespace tessa
