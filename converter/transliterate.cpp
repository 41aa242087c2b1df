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

using Packed = detail::PackedUnit;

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
constexpr std::uint32_t TEXT_PAGES[] = {0x0000, 0x3000, 0xFF00};

struct Tables {
    std::array<std::uint8_t, 0x10000> form_of{};
    std::array<Packed, detail::MAX_FORMS> forms{};
};

// Every unit's form, each distinct form stored once: the rules are tried for
// the three pages only, every other unit shares the form of '-'.
constexpr Tables make_tables() {
    Tables t;
    std::size_t count = 0;
    const auto form = [&](Packed p) {
        std::size_t k = 0;
        while (k < count && t.forms[k] != p) {
            ++k;
        }
        if (k == count) {
            t.forms[count++] = p;  // past MAX_FORMS: not a constant expression
        }
        return static_cast<std::uint8_t>(k);
    };
    const std::uint8_t dash = form(pack("-"));
    for (std::uint32_t unit = 0; unit < 0x10000; ++unit) {
        t.form_of[unit] = dash;
    }
    for (const std::uint32_t base : TEXT_PAGES) {
        for (std::uint32_t low = 0; low < 256; ++low) {
            t.form_of[base + low] = form(rule(base + low));
        }
    }
    return t;
}

constexpr Tables TABLES = make_tables();

static_assert(TABLES.forms[TABLES.form_of[0x30C1]] == pack("CHI") &&
              TABLES.forms[TABLES.form_of[0xFF05]] == pack("%%") &&
              TABLES.forms[TABLES.form_of[0x4E00]] == pack("-"));

}  // namespace

// The compile-time tables, as the arrays the inline step reads.
const std::array<std::uint8_t, 0x10000> detail::transliteration_form_of = TABLES.form_of;
const std::array<detail::PackedUnit, detail::MAX_FORMS> detail::transliteration_forms =
    TABLES.forms;

}  // namespace tessa::converter
