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
        p |= static_cast<Packed>(static_cast<unsigned char>(s[n])) << (8 * n);
    }
    return p | n << 24;
}

constexpr Packed pack_byte(std::uint32_t byte) {
    return (byte & 0xFF) | 1u << 24;
}

// The transliteration rules. A unit without an ASCII form of its own
// (has_ascii_form: controls, '|', '~', DEL and everything else, kanji
// included) is '-'; the others are spelled by the first rule below that
// matches ('%' lies inside the plain ASCII range and fullwidth '%' inside the
// fullwidth range, so they come first).
constexpr Packed rule(std::uint32_t unit) {
    if (!has_ascii_form(static_cast<std::uint16_t>(unit))) {
        return pack("-");
    }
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
    return pack(kana_romaji_table[unit - 0x30A1]);  // katakana
}

// Only three 256-unit pages hold anything but '-': U+00xx, U+30xx and U+FFxx.
constexpr std::uint32_t TEXT_PAGES[] = {0x0000, 0x3000, 0xFF00};

// Every unit's form: the rules are tried for the three pages only, every
// other unit is '-'.
constexpr std::array<Packed, 0x10000> make_table() {
    std::array<Packed, 0x10000> table{};
    for (Packed &p : table) {
        p = pack("-");
    }
    for (const std::uint32_t base : TEXT_PAGES) {
        for (std::uint32_t low = 0; low < 256; ++low) {
            table[base + low] = rule(base + low);
        }
    }
    return table;
}

}  // namespace

constinit const std::array<detail::PackedUnit, 0x10000> detail::transliteration_table =
    make_table();

static_assert(pack("CHI") == (0x03000000u | 'I' << 16 | 'H' << 8 | 'C'));

void convert_name(const std::uint32_t *units, std::size_t count, ConvertedName *name) {
    char buffer[cheats::NAME_BUFFER_SIZE];
    NameText text(buffer);
    // Handed over as a walk would, in runs of stored units.
    constexpr std::size_t RUN = 64;
    std::uint8_t stored[RUN * cheats::UNIT_BYTES];
    for (std::size_t at = 0; at < count; at += RUN) {
        const std::size_t n = count - at < RUN ? count - at : RUN;
        for (std::size_t i = 0; i < n; ++i) {
            store_u32le(stored + i * cheats::UNIT_BYTES, units[at + i]);
        }
        text.add(stored, n);
    }
    name->text.assign(buffer, text.finish());
    name->lossy = false;
    // The units the text kept: each adds its whole form, at least one byte.
    std::size_t kept = 0;
    for (std::size_t length = 0; length < name->text.size(); ++kept) {
        const auto low = static_cast<std::uint16_t>(units[kept]);
        length += detail::transliteration_of(low) >> 24;
        name->lossy = name->lossy || !has_ascii_form(low);
    }
    // The text stopped before the name's end for want of room, rather than
    // at a unit whose low half is 0.
    name->cut = kept < count && static_cast<std::uint16_t>(units[kept]) != 0;
}

void convert_marks(const std::uint32_t *units, std::size_t count, ConvertedName *name) {
    if (count > NameText::MAX_LENGTH / MAX_UNIT_BYTES) {
        convert_name(units, count, name);
        return;
    }
    // Every unit fits whatever its form: the text ends at the name's end or
    // at a unit whose low half is 0, never for want of room.
    name->lossy = false;
    name->cut = false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto low = static_cast<std::uint16_t>(units[i]);
        if (low == 0) {
            break;
        }
        name->lossy = name->lossy || !has_ascii_form(low);
    }
}

}  // namespace tessa::converter
