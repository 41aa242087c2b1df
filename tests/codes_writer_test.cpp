// The codes builder and writer: header, records and totals for models read
// from small cheats files, and the payload-size limit.
#include "converter/codes_writer.h"

#include "common/codes_format.h"
#include "converter/cheats_reader.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessa::test;
using namespace tessa::converter;
using tessa::CHECKSUM_PLACEHOLDER;
using tessa::Error;
using tessa::ErrorKind;
using Lines = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Reads, builds and encodes; the codes bytes, or "" after a fault.
struct Converted {
    // The three steps run in order, and each runs only if the one before it returned no fault, so
    // `bytes` stays empty after any fault. build_codes takes storage away from `cheats`, so the
    // cheats model is not whole after it.
    explicit Converted(const std::string &cheats_bytes) : cheats(std::make_unique<CheatsFile>()) {
        fault = read_cheats_memory(*cheats, cheats_bytes.data(), cheats_bytes.size(), arena);
        if (!fault) {
            fault = build_codes(*cheats, codes, arena);
        }
        if (!fault) {
            fault = encode_codes(codes, bytes);
        }
    }
    // Declared first, so it is built before the constructor body uses it and destroyed after
    // `codes` and `cheats`, which point into it.
    Arena arena;
    std::unique_ptr<CheatsFile> cheats;
    // Value-initialized so the header fields start at zero before build_codes fills them.
    CodesFile codes{};
    Error fault;
    std::string bytes;
};

// Five little-endian words, 20 bytes in all: the checksum placeholder, the payload size, then the
// group, cheat and line totals.
std::string codes_header(std::uint32_t payload, std::uint32_t groups, std::uint32_t cheats,
                         std::uint32_t lines) {
    return u32le(CHECKSUM_PLACEHOLDER) + u32le(payload) + u32le(groups) + u32le(cheats) +
           u32le(lines);
}

// A codes record head: count, size byte, name and its 0 byte.
std::string record(std::uint16_t count, const std::string &name) {
    // The size byte counts the name plus its 0 byte, so "X" gives 2.
    return u16le(count) + static_cast<char>(name.size() + 1) + name + '\0';
}

// Each code line is two little-endian 32-bit words, 8 bytes.
std::string lines_bytes(const Lines &lines) {
    std::string s;
    for (const auto &[w0, w1] : lines) {
        s += u32le(w0) + u32le(w1);
    }
    return s;
}

TEST(CodesWriter, NoGroupsIsTheHeaderAlone) {
    Converted c(cheats_header() + END_MARKER);
    ASSERT_FALSE(c.fault);
    EXPECT_EQ(c.bytes, std::string("\xef\xbe\xad\xde", 4) + std::string(16, '\0'));
}

TEST(CodesWriter, WritesTheSmallExample) {
    Converted c(cheats_header() + group_record(ascii("X"), 1) + cheat_record(ascii("Y"), {{1, 2}}) +
                END_MARKER);
    ASSERT_FALSE(c.fault);
    // 18 bytes: group "X" is a 2-byte count, size byte 2, "X" and 0, which makes 5; cheat "Y" is
    // another 5; its one line is 8.
    const std::string payload("\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\0\0\0\x02\0\0\0", 18);
    EXPECT_EQ(c.bytes, codes_header(18, 1, 1, 1) + payload);
}

TEST(CodesWriter, SignedCountsAreCarriedAndAddNoRecords) {
    const Lines two{{0xAABBCCDD, 0x11223344}, {5, 6}};
    Converted c(cheats_header() + group_record(ascii("empty"), 0) +
                group_record(ascii("top bit"), 0x8000) + group_record(ascii("minus one"), 0xFFFF) +
                group_record(units({0x30AB, 0x30FC}), 3) + cheat_record(ascii("no lines"), {}) +
                cheat_record(ascii("negative"), {}, 0x8001) + cheat_record(ascii("two"), two) +
                END_MARKER);
    ASSERT_FALSE(c.fault);
    // Groups with counts 0, 0x8000 and 0xFFFF are followed by no cheat records. The three cheats
    // all belong to the group counting 3, and the count 0x8001 is kept but adds no lines.
    const std::string payload = record(0, "empty") + record(0x8000, "top bit") +
                                record(0xFFFF, "minus one") + record(3, "KA-") +
                                record(0, "no lines") + record(0x8001, "negative") +
                                record(2, "two") + lines_bytes(two);
    // The totals are 4 groups, 3 cheats and 2 lines, because only "two" carries lines.
    EXPECT_EQ(c.bytes, codes_header(static_cast<std::uint32_t>(payload.size()), 4, 3, 2) + payload);
}

TEST(CodesWriter, LongestNameFillsTheSizeByte) {
    const std::string longest(MAX_NAME_LENGTH, 'n');
    // The reader keeps only MAX_NAME_LENGTH bytes, so "dropped" never reaches the group record.
    Converted c(cheats_header() + group_record(ascii(longest + "dropped"), 1) +
                cheat_record(ascii(longest), {{7, 8}}) + END_MARKER);
    ASSERT_FALSE(c.fault);
    const std::string payload = record(1, longest) + record(1, longest) + lines_bytes({{7, 8}});
    // The size byte of the longest name reaches 0xFF, its largest value.
    ASSERT_EQ(payload[2], '\xff');
    EXPECT_EQ(c.bytes, codes_header(static_cast<std::uint32_t>(payload.size()), 1, 1, 1) + payload);
}

TEST(CodesWriter, TakesOverTheCheatsStorage) {
    Converted c(cheats_header() + group_record(ascii("G"), 1) + cheat_record(ascii("C"), {{1, 2}}) +
                END_MARKER);
    ASSERT_FALSE(c.fault);
    // After the build the cheats model's line and name pointers are null, and the same data is
    // reached through `codes`.
    EXPECT_EQ(c.cheats->groups[0].cheats[0].lines, nullptr);
    EXPECT_EQ(c.cheats->groups[0].cheats[0].name, nullptr);
    EXPECT_EQ(c.codes.groups[0].cheats[0].lines[0].word1, 2u);
}

// Large cheats go out by reference, small ones through the block; the file
// written through a descriptor must equal the bytes built in memory.
TEST(CodesWriter, FileOutputEqualsTheExpectedBytes) {
    std::string cheats = cheats_header();
    std::string payload;
    std::uint32_t word = 0;
    std::uint32_t cheat_total = 0;
    std::uint32_t line_total = 0;
    for (int g = 0; g < 40; ++g) {
        const int cheat_count = g % 5 == 0 ? 0 : 30;
        const std::string group_name = "group " + std::to_string(g);
        cheats += group_record(ascii(group_name), static_cast<std::uint16_t>(cheat_count));
        payload += record(static_cast<std::uint16_t>(cheat_count), group_name);
        for (int i = 0; i < cheat_count; ++i) {
            // Sizes around the by-reference threshold and up to the largest.
            const int count = (g * 30 + i) % 97 == 1 ? 32767 : (i * 131 + g * 17) % 1100;
            Lines lines;
            for (int l = 0; l < count; ++l, ++word) {
                // The second word is the complement of the first, so the two words of a line
                // always differ.
                lines.emplace_back(word, ~word);
            }
            const std::string cheat_name = "cheat " + std::to_string(i);
            cheats += cheat_record(ascii(cheat_name), lines);
            payload += record(static_cast<std::uint16_t>(count), cheat_name) + lines_bytes(lines);
            ++cheat_total;
            line_total += static_cast<std::uint32_t>(count);
        }
    }
    cheats += END_MARKER;
    const std::string expected =
        codes_header(static_cast<std::uint32_t>(payload.size()), 40, cheat_total, line_total) +
        payload;

    Converted c(cheats);
    ASSERT_FALSE(c.fault);
    // EXPECT_TRUE over == reports only the message, whereas EXPECT_EQ would print both
    // multi-megabyte strings.
    EXPECT_TRUE(c.bytes == expected) << "encoded bytes differ";
    TempDir dir;
    ASSERT_FALSE(write_codes_file(c.codes, dir.file("out.codes").c_str()));
    EXPECT_TRUE(read_file(dir.file("out.codes")) == expected) << "written bytes differ";
}

// Builds a model of one group whose cheats share one line array, so that the
// payload can pass 2 GiB without the memory.
struct HugeModel {
    // Cheats of 32767 lines and empty names (262140 bytes each), then one
    // cheat of 4094 lines named `last`: with a group named "abc" the payload
    // is exactly INT32_MAX when `last` has four letters.
    explicit HugeModel(const char *last) : cheats(std::make_unique<CheatsFile>()) {
        // Each full cheat is 4 head bytes (count, size byte 1, 0 byte) plus 32767 * 8, which is
        // 262140. 8192 of them make 2147450880. Group "abc" adds 7, and "abcd" with 4094 lines
        // adds 8 + 32752. The total is 2147483647.
        constexpr int FULL = 8192;
        // Every cheat points at this one array, so about 256 KiB stands in for a payload near 2
        // GiB.
        lines.resize(32767);
        cheat_records.resize(FULL + 1);
        names.assign(FULL, std::string());
        names.emplace_back(last);
        for (int i = 0; i <= FULL; ++i) {
            // Pointers are taken only after `names` holds every entry, since emplace_back may
            // reallocate and move short strings' characters.
            cheat_records[i].name = names[i].data();
            // 32767 is the largest value an int16 line count holds.
            cheat_records[i].line_count = static_cast<std::int16_t>(i < FULL ? 32767 : 4094);
            cheat_records[i].lines = lines.data();
        }
        group_name = "abc";
        cheats->group_count = 1;
        cheats->groups[0] = CheatGroup{group_name.data(), static_cast<std::int16_t>(FULL + 1),
                                       cheat_records.data()};
    }
    std::vector<CodeLine> lines;
    std::vector<Cheat> cheat_records;
    std::vector<std::string> names;
    std::string group_name;
    std::unique_ptr<CheatsFile> cheats;
};

TEST(CodesBuilder, PayloadMustFitASigned32BitSize) {
    {
        HugeModel model("abcd");
        Arena arena;
        CodesFile codes{};
        ASSERT_FALSE(build_codes(*model.cheats, codes, arena));
        // A payload of exactly INT32_MAX is accepted.
        EXPECT_EQ(codes.header.payload_size, 0x7FFFFFFFu);
        EXPECT_EQ(codes.header.cheat_count, 8193u);
        EXPECT_EQ(codes.header.line_count, 8192u * 32767 + 4094);
    }
    {
        HugeModel model("abcde");
        Arena arena;
        CodesFile codes{};
        const Error f = build_codes(*model.cheats, codes, arena);
        // "abcde" adds one byte, giving 2^31, and build_codes fails with EFBIG before any
        // encoding.
        EXPECT_EQ(f.kind, ErrorKind::System);
        EXPECT_EQ(f.code, EFBIG);
    }
}

}  // namespace
