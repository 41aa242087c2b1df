// The converter the programs run, on small cheats files: the codes records it
// makes of every kind of record and name, where it stops, and what it
// rejects. Every case is converted in memory and from a file into a file
// through small buffers; the two must agree byte for byte.
#include "common/cheats_format.h"
#include "common/codes_format.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/conversion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tessa::test;
using tessa::CHECKSUM_PLACEHOLDER;
using tessa::ErrorKind;
using tessa::cheats::MAX_GROUPS;
using tessa::cheats::MAX_NAME_LENGTH;

// Converts in memory and through files; returns what memory made.
Conversion convert(const std::string &cheats) {
    Conversion from_memory = convert_in_memory(cheats);
    const Conversion from_files = convert_through_files(cheats);
    EXPECT_EQ(from_files.error.kind, from_memory.error.kind) << "files and memory disagree";
    EXPECT_TRUE(from_files.codes == from_memory.codes) << "files and memory made other bytes";
    return from_memory;
}

// The codes file tessaport makes: the placeholder checksum, then the totals.
std::string converted(const std::string &payload, std::uint32_t groups, std::uint32_t cheats,
                      std::uint32_t lines) {
    return codes_file(CHECKSUM_PLACEHOLDER, payload, groups, cheats, lines);
}

void expect_invalid(const std::string &cheats, const std::string &what) {
    EXPECT_EQ(convert(cheats).error.kind, ErrorKind::Invalid) << what;
}

TEST(Convert, TheSmallExample) {
    // Header, group "X" with one cheat "Y" holding the code line 1, 2, end
    // marker; the placeholder, payload size 18, one group, cheat and line.
    const std::string cheats(
        "\0\0\0\0\0\0\0\0"
        "X\0\0\0\0\0\0\0\x01\0"
        "Y\0\0\0\0\0\0\0\x01\0\x01\0\0\0\x02\0\0\0"
        "\xff\xff\xff\xff",
        40);
    const std::string codes(
        "\xef\xbe\xad\xde\x12\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0"
        "\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\0\0\0\x02\0\0\0",
        38);
    // The example the suites share, and the builders they make it with.
    ASSERT_EQ(cheats, CHEATS_EXAMPLE);
    ASSERT_EQ(codes, CODES_EXAMPLE);
    ASSERT_EQ(EXAMPLE_PAYLOAD, codes_record(1, "X") + codes_record(1, "Y") + code_lines({{1, 2}}));
    const Conversion c = convert(cheats);
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.codes, codes);
}

TEST(Convert, NoGroupsIsTheHeaderAloneAndTheCheatsHeaderWordsAreDropped) {
    const Conversion c = convert(cheats_header(0x11223344, 0xAABBCCDD) + END_MARKER);
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.codes, std::string("\xef\xbe\xad\xde", 4) + std::string(16, '\0'));
}

// A file with a little of everything, for the truncation tests.
std::string varied_file() {
    return cheats_header(7, 9) + group_record(ascii("Codes"), 2) +
           cheat_record(ascii("Inf HP"), {{1, 2}, {3, 4}}) +
           cheat_record(units({0x30AB, 0x30FC}), {}) + group_record(ascii(""), 0) +
           group_record(units({0xFF21, 0x3000, 0x6F22}), 1) +
           cheat_record(ascii("%"), {{0xFFFFFFFF, 0}}) + END_MARKER;
}

std::string varied_codes() {
    return converted(codes_record(2, "Codes") + codes_record(2, "Inf HP") +
                         code_lines({{1, 2}, {3, 4}}) + codes_record(0, "KA-") +
                         codes_record(0, "") + codes_record(1, "A -") + codes_record(1, "%%") +
                         code_lines({{0xFFFFFFFF, 0}}),
                     3, 3, 3);
}

TEST(Convert, RejectsEveryTruncationAndIgnoresTrailingBytes) {
    const std::string file = varied_file();
    for (std::size_t n = 0; n < file.size(); ++n) {
        expect_invalid(file.substr(0, n), "first " + std::to_string(n) + " bytes");
    }
    for (const std::string &trailing :
         {std::string(), std::string("\x01\x02\x03", 3), std::string(1000, '\xff')}) {
        const Conversion c = convert(file + trailing);
        ASSERT_FALSE(c.error);
        EXPECT_EQ(c.codes, varied_codes());
    }
    // 32767 cheats of 32767 lines claimed, four lines present: the counts
    // announce 8 GiB, the bytes decide.
    std::string claims =
        cheats_header() + group_record(ascii("G"), 0x7FFF) + cheat_record(ascii("C"), {}, 0x7FFF);
    claims += code_lines({{1, 2}, {1, 2}, {1, 2}, {1, 2}});
    expect_invalid(claims, "counts far beyond the bytes");
}

TEST(Convert, CountsAreSignedAndCarriedAsStored) {
    // A count of 0 or with its top bit set is followed directly by the next
    // record, and adds nothing to the totals.
    for (std::uint16_t count : {0x0000, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(count);
        const Conversion c = convert(
            cheats_header() + group_record(ascii("G"), count) + group_record(ascii("H"), 1) +
            cheat_record(ascii("C"), {}, count) + group_record(ascii("D"), 0) + END_MARKER);
        ASSERT_FALSE(c.error);
        EXPECT_EQ(c.codes, converted(codes_record(count, "G") + codes_record(1, "H") +
                                         codes_record(count, "C") + codes_record(0, "D"),
                                     3, 1, 0));
    }
    const CodeLines two{{0xAABBCCDD, 0x11223344}, {5, 6}};
    const Conversion c = convert(
        cheats_header() + group_record(ascii("top bit"), 0x8000) +
        group_record(units({0x30AB, 0x30FC}), 3) + cheat_record(ascii("no lines"), {}) +
        cheat_record(ascii("negative"), {}, 0x8001) + cheat_record(ascii("two"), two) + END_MARKER);
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.codes,
              converted(codes_record(0x8000, "top bit") + codes_record(3, "KA-") +
                            codes_record(0, "no lines") + codes_record(0x8001, "negative") +
                            codes_record(2, "two") + code_lines(two),
                        2, 3, 2));
}

// The same units as a group name and as a cheat name; the record after them
// shows that the converter stayed in step.
std::string named_pair(const std::vector<std::uint32_t> &name) {
    return cheats_header() + group_record(units(name), 1) + cheat_record(units(name), {{1, 2}}) +
           group_record(ascii("next"), 0) + END_MARKER;
}

std::string named_pair_codes(const std::string &name) {
    return converted(codes_record(1, name) + codes_record(1, name) + code_lines({{1, 2}}) +
                         codes_record(0, "next"),
                     2, 1, 1);
}

TEST(Convert, NameUnits) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> units;
        std::string name;
    };
    const Case cases[] = {
        {"empty name", {}, ""},
        {"kana", {0x30AB, 0x30FC}, "KA-"},
        {"only the low 16 bits are a character", {0x12340041, 0xFFFF0042}, "AB"},
        {"0xFFFFFFFF inside a name is an ordinary unit", {0x41, 0xFFFFFFFF, 0x42}, "A-B"},
        {"a unit with low bits 0 ends the text but not the name", {0x41, 0x00010000, 0x42}, "A"},
        {"as the first unit", {0x00010000, 0x42, 0x43}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion got = convert(named_pair(c.units));
        ASSERT_FALSE(got.error);
        EXPECT_EQ(got.codes, named_pair_codes(c.name));
    }
}

TEST(Convert, CheatNameMayStartWithTheEndMarkerUnit) {
    const Conversion c = convert(cheats_header() + group_record(ascii("G"), 1) +
                                 cheat_record(units({0xFFFFFFFF, 0x41}), {}) + END_MARKER);
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.codes, converted(codes_record(1, "G") + codes_record(0, "-A"), 1, 1, 0));
}

TEST(Convert, LongNamesKeepTheWholeUnitsThatFit) {
    const std::uint32_t CHI = 0x30C1;    // three bytes
    const std::uint32_t PERCENT = 0x25;  // two bytes
    struct Case {
        const char *what;
        std::size_t a_count;  // leading 'A' units
        std::vector<std::uint32_t> tail;
        std::size_t kept_a;
        std::string kept_tail;
    };
    const Case cases[] = {
        {"254 bytes fit", 254, {}, 254, ""},
        {"255 bytes lose the last", 255, {}, 254, ""},
        {"a thousand units", 1000, {}, 254, ""},
        {"three-byte unit ending at 254", 251, {CHI}, 251, "CHI"},
        {"three-byte unit passing 254 is dropped whole", 252, {CHI}, 252, ""},
        {"and so is every unit after it", 252, {CHI, 0x42}, 252, ""},
        {"two-byte unit passing 254", 253, {PERCENT}, 253, ""},
        {"two-byte unit ending at 254", 252, {PERCENT, 0x42}, 252, "%%"},
        {"interior 0 before the limit", 10, {0x00020000, CHI}, 10, ""},
    };
    // The longest name fills the size byte.
    ASSERT_EQ(codes_record(1, std::string(MAX_NAME_LENGTH, 'A'))[2], '\xff');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> name(c.a_count, 'A');
        name.insert(name.end(), c.tail.begin(), c.tail.end());
        const Conversion got = convert(named_pair(name));
        ASSERT_FALSE(got.error);
        EXPECT_EQ(got.codes, named_pair_codes(std::string(c.kept_a, 'A') + c.kept_tail));
    }
}

TEST(Convert, HoldsAtMostMaxGroups) {
    std::string groups;
    std::string payload;
    for (std::size_t i = 0; i < MAX_GROUPS; ++i) {
        // Appended rather than "g" + to_string(i): g++ 12 at -O3 warns
        // (-Wrestrict) about the inlined insert at the front of a string.
        const std::string name = std::string("g").append(std::to_string(i));
        groups += group_record(ascii(name), 0);
        payload += codes_record(0, name);
    }
    const Conversion full = convert(cheats_header() + groups + END_MARKER);
    ASSERT_FALSE(full.error);
    EXPECT_EQ(full.codes, converted(payload, 1024, 0, 0));

    expect_invalid(cheats_header() + groups + group_record(ascii("one too many"), 0) + END_MARKER,
                   "1025 groups");
    expect_invalid(cheats_header() + groups + u32le(0x41), "1025th group started, then cut");
}

// A read that fails is the input's failure, and nothing is written.
TEST(Convert, AnInputThatCannotBeReadIsTheInputsFailure) {
    TempDir dir;
    tessa::platform::FileHandle file = tessa::platform::NO_FILE;
    ASSERT_FALSE(tessa::platform::open_read(dir.path().c_str(), &file));
    std::uint8_t in_buffer[SMALL_INPUT_BUFFER];
    std::uint8_t out_buffer[tessa::converter::MIN_OUTPUT_BUFFER];
    tessa::ByteSource in(file, in_buffer, sizeof in_buffer);
    const std::string output = dir.file("out.codes");
    const auto e = tessa::converter::convert_cheats_to_path(in, output.c_str(),
                                                            {out_buffer, sizeof out_buffer});
    EXPECT_FALSE(tessa::platform::close_file(file));
    EXPECT_EQ(e.error.kind, ErrorKind::System);
    EXPECT_EQ(e.error.code, EISDIR);
    EXPECT_FALSE(e.output);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// Cheats of every size, from none to 32767 lines (just under the program's
// 256 KiB buffer), so that records cross the buffers' ends and long runs of
// lines skip them; the result must be the codes file written out beside it,
// record by record, in memory and through files with small and with the
// program's buffers.
TEST(Convert, LargeFilesCrossEveryBufferBoundary) {
    std::string cheats = cheats_header(1, 2);
    std::string payload;
    std::uint32_t word = 0;
    std::uint32_t cheat_total = 0;
    std::uint32_t line_total = 0;
    for (int g = 0; g < 40; ++g) {
        const int cheat_count = g % 5 == 0 ? 0 : 30;
        const std::string group_name = "group " + std::to_string(g);
        cheats += group_record(ascii(group_name), static_cast<std::uint16_t>(cheat_count));
        payload += codes_record(static_cast<std::uint16_t>(cheat_count), group_name);
        for (int i = 0; i < cheat_count; ++i) {
            const int count = (g * 30 + i) % 97 == 1 ? 32767 : (i * 131 + g * 17) % 1100;
            CodeLines lines;
            for (int l = 0; l < count; ++l, ++word) {
                lines.emplace_back(word, ~word);
            }
            // A kana first, so that names convert to other lengths than their units.
            cheats +=
                cheat_record(units({0x3042, static_cast<std::uint32_t>('a' + i % 26)}), lines);
            payload += codes_record(static_cast<std::uint16_t>(count),
                                    std::string("A") + static_cast<char>('a' + i % 26)) +
                       code_lines(lines);
            ++cheat_total;
            line_total += static_cast<std::uint32_t>(count);
        }
    }
    cheats += END_MARKER;
    const std::string expected = converted(payload, 40, cheat_total, line_total);

    const Conversion from_memory = convert_in_memory(cheats);
    ASSERT_FALSE(from_memory.error);
    EXPECT_TRUE(from_memory.codes == expected) << "memory: other bytes";
    const Conversion small = convert_through_files(cheats);
    ASSERT_FALSE(small.error);
    EXPECT_TRUE(small.codes == expected) << "small buffers: other bytes";
    const Conversion program = convert_through_files(cheats, tessa::ByteSource::DEFAULT_CAPACITY,
                                                     tessa::ByteSource::DEFAULT_CAPACITY);
    ASSERT_FALSE(program.error);
    EXPECT_TRUE(program.codes == expected) << "the program's buffers: other bytes";
}

}  // namespace
