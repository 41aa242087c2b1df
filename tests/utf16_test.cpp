#include "common/utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// Characters at each boundary of UTF-8's lengths, and a pair's.
TEST(Utf16, CharactersEncodeAndDecodeAsUtf8) {
    struct Case {
        std::uint32_t c;
        std::string utf8;
    };
    const Case cases[] = {
        {0x00, "\0"s},
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0xE9, "\xc3\xa9"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x30AB, "\xe3\x82\xab"},
        {0xFFFD, "\xef\xbf\xbd"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.c);
        char bytes[tessa::utf16::MAX_UTF8_BYTES];
        const char *end = tessa::utf16::put_utf8(bytes, k.c);
        const char *begin = bytes;
        EXPECT_EQ(std::string(begin, end), k.utf8);
        EXPECT_EQ(tessa::utf16::utf8_sequence_length(k.utf8), k.utf8.size());
        std::size_t at = 0;
        EXPECT_EQ(tessa::utf16::take_utf8(k.utf8, &at), k.c);
        EXPECT_EQ(at, k.utf8.size());
    }
}

TEST(Utf16, PairsJoinAndSplit) {
    struct Case {
        std::uint32_t high, low, c;
    };
    const Case cases[] = {
        {0xD800, 0xDC00, 0x10000},
        {0xD83D, 0xDE00, 0x1F600},
        {0xDBFF, 0xDFFF, 0x10FFFF},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(tessa::utf16::join_pair(k.high, k.low), k.c);
        EXPECT_EQ(tessa::utf16::high_half(k.c), k.high);
        EXPECT_EQ(tessa::utf16::low_half(k.c), k.low);
    }
    EXPECT_FALSE(tessa::utf16::is_surrogate(0xD7FF));
    EXPECT_TRUE(tessa::utf16::is_high_surrogate(0xDBFF));
    EXPECT_FALSE(tessa::utf16::is_high_surrogate(0xDC00));
    EXPECT_TRUE(tessa::utf16::is_low_surrogate(0xDFFF));
    EXPECT_FALSE(tessa::utf16::is_surrogate(0xE000));
}

TEST(Utf16, OnlyWellFormedUtf8HasALength) {
    const std::string malformed[] = {
        "\x80",              // a continuation byte alone
        "\xc0\x80",          // U+0000 in two bytes
        "\xc1\xbf",          // U+007F in two bytes
        "\xc3",              // cut
        "\xe0\x9f\xbf",      // U+07FF in three bytes
        "\xed\xa0\x80",      // the surrogate U+D800
        "\xed\xbf\xbf",      // the surrogate U+DFFF
        "\xe3\x82",          // cut
        "\xf0\x8f\xbf\xbf",  // U+FFFF in four bytes
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf5\x80\x80\x80",
        "\xf0\x9f\x98",  // cut
        "\xe3\x41\xab",  // not a continuation
        "\xff",
    };
    for (const std::string &s : malformed) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(tessa::utf16::utf8_sequence_length(s), 0u);
    }
    // Only the first sequence counts.
    EXPECT_EQ(tessa::utf16::utf8_sequence_length("\xc3\xa9\xff"), 2u);
}

// The rule tessadump prints names by and the page saves them by: text
// exactly when the units read back from it.
TEST(Utf16, NamesAreTextWhenEveryUnitIsAUtf16UnitAndEverySurrogatePaired) {
    struct Case {
        std::vector<std::uint32_t> units;
        bool text;
        std::string utf8;
    };
    const Case cases[] = {
        {{}, true, ""},
        {{0x41, 0x7E}, true, "A~"},
        {{0x30AB, 0xFF0D}, true, "\xe3\x82\xab\xef\xbc\x8d"},
        {{0xD83D, 0xDE00}, true, "\xf0\x9f\x98\x80"},
        {{0x41, 0xDBFF, 0xDFFF, 0x42},
         true,
         "A\xf4\x8f\xbf\xbf"
         "B"},
        {{0xFFFF}, true, "\xef\xbf\xbf"},
        {{0x10041}, false, ""},           // a high half that is not 0
        {{0x41, 0xFFFF0041}, false, ""},  // the same, at its top
        {{0xD83D}, false, ""},            // a high surrogate at the end
        {{0xD83D, 0x41}, false, ""},      // followed by no low one
        {{0xDE00, 0xD83D}, false, ""},    // the halves the wrong way round
        {{0x41, 0xDE00}, false, ""},      // a low surrogate alone
        {{0xD83D, 0xD83D, 0xDE00}, false, ""},
        {{0xD83D, 0x1DE00}, false, ""},  // a low half with its high half set
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.units));
        EXPECT_EQ(tessa::utf16::units_are_text(k.units.data(), k.units.size()), k.text);
        std::string out = "x";
        EXPECT_EQ(tessa::utf16::append_utf8(k.units.data(), k.units.size(), &out), k.text);
        EXPECT_EQ(out, k.text ? "x" + k.utf8 : "x");
    }
}

}  // namespace
