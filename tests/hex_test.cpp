#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Hex, WordsReadInEitherCaseAndOnlyAsEightDigits) {
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"0123abcd", true, 0x0123ABCD},
        {"DEADBEEF", true, 0xDEADBEEF},
        {"DeAdBeEf", true, 0xDEADBEEF},
        {"ffffffff", true, 0xFFFFFFFF},
        {"00000000", true, 0},
        {"0123abc", false, 0},      // seven digits
        {"0123abcde", false, 0},    // nine
        {"0123abcg", false, 0},     // a letter past f
        {" 123abcd", false, 0},     // a blank
        {"0x23abcd", false, 0},     // a prefix
        {"1234567\xff", false, 0},  // a byte above 0x7F (negative as a signed char)
        {"1234567\xb0", false, 0},  // '0' with its top bit set
        {"1234567\0"s, false, 0},   // a NUL byte inside the string
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t v = 0;
        EXPECT_EQ(tessa::parse_hex_word(std::string_view(c.text), &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(Hex, ExactlyTheTwentyTwoDigitCharactersAreDigits) {
    int digits = 0;
    for (int c = 0; c < 256; ++c) {
        const std::string text = "0000000" + std::string(1, static_cast<char>(c));
        std::uint32_t v = 0;
        const bool ok = tessa::parse_hex_word(std::string_view(text), &v);
        const bool is_digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(ok, is_digit) << c;
        digits += ok ? 1 : 0;
    }
    EXPECT_EQ(digits, 22);
}

TEST(Hex, BytesReadAsDigitPairs) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"", true, {}},
        {"00ff10Ab", true, {0x00, 0xFF, 0x10, 0xAB}},
        {"0", false, {}},    // half a pair
        {"00f", false, {}},  // a pair and a half
        {"0g", false, {}},   // not a digit
        {"g0", false, {}},
        {"\xff"
         "0",
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(tessa::parse_hex_bytes(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
    // The bytes are appended.
    std::vector<std::uint8_t> out = {7};
    EXPECT_TRUE(tessa::parse_hex_bytes("0102", out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 1, 2}));
}

TEST(Hex, WhatIsWrittenReadsBack) {
    char word[8];
    tessa::write_hex_word(word, 0x0123ABCD);
    EXPECT_EQ(std::string(word, 8), "0123abcd");
    for (const std::uint32_t v : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        tessa::write_hex_word(word, v);
        std::uint32_t back = ~v;
        ASSERT_TRUE(tessa::parse_hex_word(word, &back));
        EXPECT_EQ(back, v);
    }

    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    std::string text(512, '?');
    tessa::write_hex_bytes(text.data(), all.data(), all.size());
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(504), "fcfdfeff");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(tessa::parse_hex_bytes(text, back));
    EXPECT_EQ(back, all);
}

}  // namespace
