#include "converter/transliterate.h"

#include <array>

namespace tessa::converter {

// Defined constexpr so that the lookup pages below are built from it at
// compile time.
constexpr const char *kana_romaji_table[KANA_ROMAJI_COUNT] = {
    "a",  "A",  "i",   "I",  "u",   "U",   "e",  "E",  "o",  "O",   // 0..9
    "KA", "GA", "KI",  "GI", "KU",  "GU",  "KE", "GE", "KO", "GO",  // 10..19
    "SA", "ZA", "SI",  "JI", "SU",  "ZU",  "SE", "ZE", "SO", "ZO",  // 20..29
    "TA", "DA", "CHI", "JI", "tsu", "TSU", "ZU", "TE", "DE", "TO",  // 30..39
    "DO", "NA", "NI",  "NU", "NE",  "NO",  "HA", "BA", "PA", "HI",  // 40..49
    "BI", "PI", "FU",  "BU", "PU",  "HE",  "BE", "PE", "HO", "BO",  // 50..59
    "PO", "MA", "MI",  "MU", "ME",  "MO",  "ya", "YA", "yu", "YU",  // 60..69
    "yo", "YO", "RA",  "RI", "RU",  "RE",  "RO", "wa", "WA", "I",   // 70..79
    "E",  "O",  "N",   "VU", "ka",  "ke",  "VA", "VI", "VE", "VO",  // 80..89
    " ",  "-",                                                      // 90..91
};

namespace {

// A unit's output packed in 32 bits: the byte count in bits 0..1, then the
// bytes in bits 8..15, 16..23 and 24..31 (unused ones 0).
using Packed = std::uint32_t;

constexpr Packed pack(const char *s) {
    Packed p = 0;
    std::uint32_t n = 0;
    for (; s[n] != '\0'; ++n) {
        p |= static_cast<Packed>(static_cast<unsigned char>(s[n])) << (8 * (n + 1));
    }
    return p | n;
}

constexpr Packed pack_byte(std::uint32_t byte) {
    return (byte & 0xFF) << 8 | 1;
}

// The transliteration rules, tried in this order; the first that matches
// decides ('%' lies inside the plain ASCII range and fullwidth '%' inside
// the fullwidth range, so they come first).
constexpr Packed rule(std::uint32_t unit) {
    if (unit == 0x0025 || unit == 0xFF05) {
        return pack("%%");
    }
    if (unit == 0x0000 || (unit >= 0x0020 && unit <= 0x007A) || unit == 0x007B || unit == 0x007D) {
        return pack_byte(unit);  // the 0 unit writes the byte that ends a name
    }
    if ((unit >= 0xFF01 && unit <= 0xFF5B) || unit == 0xFF5D) {
        return pack_byte(unit + 0x20);  // fullwidth forms sit 0xFEE0 above ASCII
    }
    if (unit == 0x3000) {
        return pack(" ");  // ideographic space
    }
    if (unit >= 0x3041 && unit <= 0x3096) {
        return pack(kana_romaji_table[unit - 0x3041]);  // hiragana
    }
    if (unit >= 0x30A1 && unit <= 0x30FC) {
        return pack(kana_romaji_table[unit - 0x30A1]);  // katakana
    }
    // Control characters, '|', '~', DEL and everything else (kanji included).
    return pack("-");
}

// Only three 256-unit pages hold anything but '-': U+00xx, U+30xx and U+FFxx.
// Each unit is one lookup in its page, without a branch per rule.
enum Page : std::uint8_t { PAGE_OTHER, PAGE_00, PAGE_30, PAGE_FF, PAGE_COUNT };

constexpr std::array<std::array<Packed, 256>, PAGE_COUNT> make_pages() {
    std::array<std::array<Packed, 256>, PAGE_COUNT> pages{};
    constexpr std::uint32_t BASES[PAGE_COUNT] = {0x0100, 0x0000, 0x3000, 0xFF00};
    for (std::size_t p = 0; p < PAGE_COUNT; ++p) {
        for (std::uint32_t low = 0; low < 256; ++low) {
            pages[p][low] = rule(BASES[p] + low);
        }
    }
    return pages;
}

constexpr std::array<std::uint8_t, 256> make_page_index() {
    std::array<std::uint8_t, 256> index{};
    index[0x00] = PAGE_00;
    index[0x30] = PAGE_30;
    index[0xFF] = PAGE_FF;
    return index;
}

constexpr auto PAGES = make_pages();
constexpr auto PAGE_INDEX = make_page_index();

static_assert(PAGES[PAGE_30][0xC1] == pack("CHI") && PAGES[PAGE_FF][0x05] == pack("%%"));

}  // namespace

char *transliterate_unit(char *out, std::uint16_t unit) {
    const Packed p = PAGES[PAGE_INDEX[unit >> 8]][unit & 0xFF];
    // All three bytes are stored, whatever the count: fewer branches, and the
    // caller's room for three bytes allows it.
    out[0] = static_cast<char>(p >> 8);
    out[1] = static_cast<char>(p >> 16);
    out[2] = static_cast<char>(p >> 24);
    return out + (p & 3);
}

}  // namespace tessa::converter
