// Transliteration of name units to ASCII.
#include "converter/transliterate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace tessa::converter;

std::string transliterated(std::uint16_t unit) {
    char out[8];
    std::memset(out, '#', sizeof out);
    char *end = transliterate_unit(out, unit);
    EXPECT_GE(end - out, 1);
    EXPECT_LE(end - out, 3);
    EXPECT_EQ(out[MAX_UNIT_BYTES], '#') << "wrote past its room for unit " << unit;
    return std::string(out, static_cast<std::size_t>(end - out));
}

TEST(Transliterate, EveryRuleInOrder) {
    struct Row {
        std::uint16_t unit;
        std::string bytes;
    };
    const Row rows[] = {
        // '%' in either width doubles, before the ASCII and fullwidth ranges.
        {0x0025, "%%"},
        {0xFF05, "%%"},
        // The 0 unit writes the byte that ends a name.
        {0x0000, std::string(1, '\0')},
        // Printable ASCII up to 'z', and the braces, pass through.
        {0x0020, " "},
        {0x0041, "A"},
        {0x007A, "z"},
        {0x007B, "{"},
        {0x007D, "}"},
        // Controls, '|', '~' and DEL are not in the output set.
        {0x0001, "-"},
        {0x001F, "-"},
        {0x007C, "-"},
        {0x007E, "-"},
        {0x007F, "-"},
        {0x0080, "-"},
        {0x00E9, "-"},
        // Fullwidth forms map to their ASCII twins, except '|' and '~'.
        {0xFF00, "-"},
        {0xFF01, "!"},
        {0xFF10, "0"},
        {0xFF21, "A"},
        {0xFF5A, "z"},
        {0xFF5B, "{"},
        {0xFF5C, "-"},
        {0xFF5D, "}"},
        {0xFF5E, "-"},
        {0xFFFF, "-"},
        // Ideographic space.
        {0x3000, " "},
        {0x3001, "-"},
        // Hiragana share the katakana entries; small kana are lower case.
        {0x3040, "-"},
        {0x3041, "a"},
        {0x304B, "KA"},
        {0x3063, "tsu"},
        {0x3096, "ke"},
        {0x3097, "-"},
        {0x30A0, "-"},
        {0x30A1, "a"},
        {0x30AB, "KA"},
        {0x30B7, "SI"},
        {0x30C1, "CHI"},
        {0x30C4, "TSU"},
        {0x30D5, "FU"},
        {0x30F4, "VU"},
        {0x30FA, "VO"},
        {0x30FB, " "},
        {0x30FC, "-"},
        {0x30FD, "-"},
        // Kanji and everything else.
        {0x6F22, "-"},
        {0xD800, "-"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(transliterated(row.unit), row.bytes) << std::hex << "unit " << row.unit;
    }
}

TEST(Transliterate, KanaTableHasEveryEntryForBothScripts) {
    // The romaji of U+30A1 + i, in index order.
    const char *const expected[] = {
        "a",  "A",  "i",  "I",  "u",   "U",  "e",   "E",   "o",  "O",  "KA", "GA", "KI", "GI",
        "KU", "GU", "KE", "GE", "KO",  "GO", "SA",  "ZA",  "SI", "JI", "SU", "ZU", "SE", "ZE",
        "SO", "ZO", "TA", "DA", "CHI", "JI", "tsu", "TSU", "ZU", "TE", "DE", "TO", "DO", "NA",
        "NI", "NU", "NE", "NO", "HA",  "BA", "PA",  "HI",  "BI", "PI", "FU", "BU", "PU", "HE",
        "BE", "PE", "HO", "BO", "PO",  "MA", "MI",  "MU",  "ME", "MO", "ya", "YA", "yu", "YU",
        "yo", "YO", "RA", "RI", "RU",  "RE", "RO",  "wa",  "WA", "I",  "E",  "O",  "N",  "VU",
        "ka", "ke", "VA", "VI", "VE",  "VO", " ",   "-",
    };
    static_assert(sizeof expected / sizeof expected[0] == KANA_ROMAJI_COUNT);
    for (std::size_t i = 0; i < KANA_ROMAJI_COUNT; ++i) {
        EXPECT_STREQ(kana_romaji_table[i], expected[i]) << "index " << i;
        EXPECT_EQ(transliterated(static_cast<std::uint16_t>(0x30A1 + i)), expected[i]);
        if (i < 86) {
            EXPECT_EQ(transliterated(static_cast<std::uint16_t>(0x3041 + i)), expected[i]);
        }
    }
}

TEST(Transliterate, EveryUnitGivesOnlyBytesOfTheOutputSet) {
    for (std::uint32_t unit = 1; unit <= 0xFFFF; ++unit) {
        for (char c : transliterated(static_cast<std::uint16_t>(unit))) {
            const auto b = static_cast<unsigned char>(c);
            ASSERT_TRUE((b >= 0x20 && b <= 0x7B) || b == 0x7D)
                << std::hex << "unit " << unit << " gives byte " << int{b};
        }
    }
}

TEST(Transliterate, UnitsAppendOneAfterAnother) {
    char name[16];
    char *p = name;
    for (std::uint16_t unit : {0xFF11, 0xFF10, 0xFF10, 0xFF05, 0x0000}) {
        p = transliterate_unit(p, unit);
    }
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(p - name)), std::string("100%%\0", 6));
}

}  // namespace
