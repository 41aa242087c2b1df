/*
 * Checks UTF-8 sequences and converts runs of 32-bit UTF-16 units to UTF-8. append_utf8 validates
 * the whole run with units_are_text before writing anything, so a rejected run leaves the output
 * as it was. It then joins each surrogate pair and encodes each character through put_utf8.
 */
#include "common/utf16.h"

namespace tessa::utf16 {

std::size_t utf8_sequence_length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) {
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) {
            return 0;
        }
        // E0 with a second byte below A0 is an overlong form; ED with one above 9F would encode a
        // surrogate.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) {
            return 0;
        }
        // F0 with a second byte below 90 is overlong; F4 with one above 8F passes U+10FFFF.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

bool units_are_text(const std::uint32_t *units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t u = units[i];
        if (u > 0xFFFF || is_low_surrogate(u)) {
            return false;
        }
        if (is_high_surrogate(u)) {
            if (i + 1 == n || !is_low_surrogate(units[i + 1])) {
                return false;
            }
            ++i;  // the low half of the pair
        }
    }
    return true;
}

bool append_utf8(const std::uint32_t *units, std::size_t n, std::string *out) {
    if (!units_are_text(units, n)) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = units[i];
        if (is_high_surrogate(c)) {
            // units_are_text proved a low half follows each high one, so ++i stays in range.
            c = join_pair(c, units[++i]);
        }
        char bytes[MAX_UTF8_BYTES];
        out->append(bytes, static_cast<std::size_t>(put_utf8(bytes, c) - bytes));
    }
    return true;
}

}  // namespace tessa::utf16
