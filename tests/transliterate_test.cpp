// Transliteration of name units to ASCII.
#include "converter/transliterate.h"

#include <gtest/gtest.h>

#include "common/le.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Names as the walk hands them over: the text NameText builds and the unit
// scan() stops at, whatever runs the buffer cuts them into; and, where the
// build has them, the fixed steps for a name ending within 16 units.
struct ScannedName {
    std::string text;
    std::size_t end;
};

// What the converter must make of a name: the text up to the first unit
// whose low half is 0, whole units only, at most MAX_LENGTH bytes; the end at
// the first unit 0 as a whole.
ScannedName expected_name(const std::vector<std::uint32_t> &units) {
    ScannedName name{"", units.size()};
    bool open = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == 0) {
            name.end = i;
            break;
        }
        const std::string t = transliterated(static_cast<std::uint16_t>(units[i]));
        open =
            open && (units[i] & 0xFFFF) != 0 && name.text.size() + t.size() <= NameText::MAX_LENGTH;
        if (open) {
            name.text += t;
        }
    }
    return name;
}

std::vector<std::uint8_t> stored(const std::vector<std::uint32_t> &units) {
    std::vector<std::uint8_t> bytes(units.size() * 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
        tessa::store_u32le(bytes.data() + 4 * i, units[i]);
    }
    return bytes;
}

// Scans `units` (4 bytes each) in runs of at most `run` units, as the walk
// does when the buffer cuts the name.
ScannedName scanned(const std::vector<std::uint32_t> &units, std::size_t run) {
    const std::vector<std::uint8_t> bytes = stored(units);
    char buffer[tessa::cheats::NAME_BUFFER_SIZE];
    NameText name(buffer);
    std::size_t at = 0;
    while (at < units.size()) {
        const std::size_t n = std::min(run, units.size() - at);
        const std::size_t k = name.scan(bytes.data() + 4 * at, n);
        at += k;
        if (k < n) {
            break;
        }
    }
    const std::size_t length = name.finish();
    return {std::string(buffer, length), at};
}

TEST(Transliterate, NamesScanAlikeWhateverTheirRuns) {
    // Each name is followed by its 0 unit and then units of a code line, so
    // that a short name has all 16 units in the buffer.
    const std::vector<std::uint32_t> after = {0,      0x0001FFFF, 0x41, 0x42, 0xFFFFFFFF, 0x10000,
                                              0x30AB, 0x43,       0x44, 0x45, 0x46,       0x47,
                                              0x48,   0x49,       0x4A, 0x4B, 0x4C};
    std::vector<std::vector<std::uint32_t>> names = {
        {},                                // empty
        {0x41},                            // one unit
        {0x30AB, 0x30C3, 0x30C8, 0xFF05},  // kana and a doubled '%': 2-3 bytes each
        {0x12340041, 0x41, 0x7F},          // high halves are not text; '-' for DEL
        {0x41, 0x10000, 0x42},             // the text ends at a low half of 0
        {0x10000},                         // and may be empty
    };
    // Lengths around the 16 units looked at together.
    for (std::size_t n : {14, 15, 16, 17, 31}) {
        names.emplace_back(n, 0x30C1);  // "CHI" each
    }
    // Past the 254-byte limit: the last unit that fits whole is kept.
    names.emplace_back(90, 0x30C1);
    names.emplace_back(std::vector<std::uint32_t>(126, 0x30AB));
    names.back().insert(names.back().begin(), 0x41);
    for (const auto &name : names) {
        std::vector<std::uint32_t> units = name;
        units.insert(units.end(), after.begin(), after.end());
        const ScannedName want = expected_name(units);
        ASSERT_EQ(want.end, name.size());
        for (std::size_t run : {units.size(), name.size() + 1, std::size_t{1}, std::size_t{7}}) {
            const ScannedName got = scanned(units, run);
            EXPECT_EQ(got.text, want.text) << name.size() << " units in runs of " << run;
            EXPECT_EQ(got.end, want.end) << name.size() << " units in runs of " << run;
        }
#if defined(TESSA_HAS_SHORT_NAMES)
        // Taken whole only when the name and its text end within the 16.
        const tessa::cheats::ShortName short_name(stored(units).data());
        const bool cut = std::find_if(name.begin(), name.end(), [](std::uint32_t u) {
                             return (u & 0xFFFF) == 0;
                         }) != name.end();
        ASSERT_EQ(short_name.whole(), name.size() < 16 && !cut) << name.size() << " units";
        if (short_name.whole()) {
            char buffer[tessa::cheats::NAME_BUFFER_SIZE];
            char *end = transliterate_short_name(buffer, short_name);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(end - buffer)), want.text)
                << name.size() << " units";
            EXPECT_EQ(short_name.end(), want.end) << name.size() << " units";
        }
#endif
    }
}

TEST(Transliterate, WholeNamesWithWhatTheyLose) {
    struct Row {
        std::vector<std::uint32_t> units;
        std::string text;
        bool lossy;
        bool cut;
    };
    const std::vector<std::uint32_t> a254(254, 0x41);
    std::vector<std::uint32_t> a253_ka(253, 0x41);
    a253_ka.push_back(0x30AB);
    std::vector<std::uint32_t> a255(255, 0x41);
    std::vector<std::uint32_t> a300_kanji(300, 0x41);
    a300_kanji.push_back(0x7121);
    std::string chi84;
    for (int i = 0; i < 84; ++i) {
        chi84 += "CHI";
    }
    const Row rows[] = {
        {{}, "", false, false},
        {{0x41, 0x7C, 0x42}, "A-B", true, false},
        // Hyphens spelled on purpose lose nothing.
        {{0x2D, 0xFF0D, 0x30FC}, "---", false, false},
        {{0x48, 0x50, 0x7121, 0x9650}, "HP--", true, false},
        {a254, std::string(254, 'A'), false, false},
        // One more unit has no room: cut, whatever it is.
        {a255, std::string(254, 'A'), false, true},
        // A unit that would not fit whole is dropped whole.
        {a253_ka, std::string(253, 'A'), false, true},
        // What is lost past the cut is not counted.
        {a300_kanji, std::string(254, 'A'), false, true},
        // A low half of 0 ends the text: neither cut nor lost.
        {{0x41, 0x10000, 0x7121}, "A", false, false},
        // The high half is not text.
        {{0x12340041}, "A", false, false},
        // 84 units of 3 bytes fit whole; 85 do not.
        {std::vector<std::uint32_t>(84, 0x30C1), chi84, false, false},
        {std::vector<std::uint32_t>(85, 0x30C1), chi84, false, true},
    };
    for (const Row &row : rows) {
        ConvertedName name;
        name.lossy = name.cut = true;  // as a name before this one may leave them
        convert_name(row.units.data(), row.units.size(), &name);
        EXPECT_EQ(name.text, row.text) << row.units.size() << " units";
        EXPECT_EQ(name.lossy, row.lossy) << row.units.size() << " units";
        EXPECT_EQ(name.cut, row.cut) << row.units.size() << " units";
        ConvertedName marks;
        marks.lossy = marks.cut = true;
        convert_marks(row.units.data(), row.units.size(), &marks);
        EXPECT_EQ(marks.lossy, row.lossy) << row.units.size() << " units, marks alone";
        EXPECT_EQ(marks.cut, row.cut) << row.units.size() << " units, marks alone";
    }
}

}  // namespace
