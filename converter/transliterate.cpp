#include "converter/transliterate.h"

const char *const kana_romaji_table[KANA_ROMAJI_COUNT] = {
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

constexpr std::uint16_t HIRAGANA_FIRST = 0x3041;
constexpr std::uint16_t HIRAGANA_LAST = 0x3096;
constexpr std::uint16_t KATAKANA_FIRST = 0x30A1;
constexpr std::uint16_t KATAKANA_LAST = 0x30FC;

char *put_kana(char *out, std::size_t index) {
    const char *s = kana_romaji_table[index];
    // Every entry has one to three bytes; copy up to the terminator.
    do {
        *out++ = *s++;
    } while (*s != '\0');
    return out;
}

}  // namespace

char *transliterate_unit(char *out, std::uint16_t unit) {
    // The first matching rule decides; the order matters ('%' lies inside the
    // plain ASCII range and fullwidth '%' inside the fullwidth range).
    if (unit == 0x0025 || unit == 0xFF05) {
        *out++ = '%';
        *out++ = '%';
        return out;
    }
    if (unit == 0x0000 || (unit >= 0x0020 && unit <= 0x007A) || unit == 0x007B || unit == 0x007D) {
        *out++ = static_cast<char>(unit);
        return out;
    }
    if ((unit >= 0xFF01 && unit <= 0xFF5B) || unit == 0xFF5D) {
        // Fullwidth forms sit 0xFEE0 above their ASCII twins.
        *out++ = static_cast<char>((unit + 0x20) & 0xFF);
        return out;
    }
    if (unit == 0x3000) {
        *out++ = ' ';
        return out;
    }
    if (unit >= HIRAGANA_FIRST && unit <= HIRAGANA_LAST) {
        return put_kana(out, unit - HIRAGANA_FIRST);
    }
    if (unit >= KATAKANA_FIRST && unit <= KATAKANA_LAST) {
        return put_kana(out, unit - KATAKANA_FIRST);
    }
    // Control characters, '|', '~', DEL and everything else (kanji included).
    *out++ = '-';
    return out;
}
