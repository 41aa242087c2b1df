// UTF-16 and UTF-8 as the programs read and write them.
//
// A cheats-file name is a run of 32-bit character units whose low half is a
// UTF-16 code unit; the programs print it as UTF-8, tessapack reads it back
// from UTF-8 (or from UTF-16 JSON), and the page saves it the way tessadump
// prints it. Surrogate pairs, the two encodings, and the rule of which units
// a name may hold and still be written as text, are all here, so that every
// one of them agrees with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessa::utf16 {

constexpr bool is_high_surrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool is_low_surrogate(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
constexpr bool is_surrogate(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// The character a high and a low surrogate stand for together.
constexpr std::uint32_t join_pair(std::uint32_t high, std::uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// The two halves of a character beyond U+FFFF.
constexpr std::uint32_t high_half(std::uint32_t c) {
    return 0xD800 + ((c - 0x10000) >> 10);
}
constexpr std::uint32_t low_half(std::uint32_t c) {
    return 0xDC00 + ((c - 0x10000) & 0x3FF);
}

// The most bytes one character takes in UTF-8.
inline constexpr std::size_t MAX_UTF8_BYTES = 4;

// Writes the character c (at most U+10FFFF) as UTF-8 at out; returns the end
// of what it wrote, at most MAX_UTF8_BYTES on.
inline char *put_utf8(char *out, std::uint32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The length of the well-formed UTF-8 sequence at the start of s (shortest
// form, no surrogates, at most U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view s);

// Reads the character at s[*at] of text already known to be well-formed
// UTF-8 (as the JSON parser hands it over) and moves *at past it.
inline std::uint32_t take_utf8(std::string_view s, std::size_t *at) {
    const auto b = static_cast<unsigned char>(s[*at]);
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    std::uint32_t c = extra == 0 ? b : b & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[*at + static_cast<std::size_t>(k)]) & 0x3F);
    }
    *at += static_cast<std::size_t>(extra) + 1;
    return c;
}

// Whether a name's 32-bit units can be written as text and read back as the
// same units: every high half is 0 and every surrogate is one of a pair. A
// name that is not is written as its units ("name_units"); tessadump prints
// by this rule and the page saves by it.
bool units_are_text(const std::uint32_t *units, std::size_t n);

// Appends the units to *out as UTF-8, pairs joined, when units_are_text();
// false (and *out as it was) otherwise.
bool append_utf8(const std::uint32_t *units, std::size_t n, std::string *out);

}  // namespace tessa::utf16
