// The cheats reader on small byte fixtures: the model it builds, where it
// stops, and what it rejects.
#include "converter/cheats_reader.h"

#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tessa::test;
using namespace tessa::converter;
using tessa::Error;
using tessa::ErrorKind;

// The model as text: one line per group, cheat and code line.
std::string describe(const CheatsFile &f) {
    std::ostringstream s;
    s << "header " << f.header_word0 << " " << f.header_word1 << "\n";
    for (std::int32_t g = 0; g < f.group_count; ++g) {
        const CheatGroup &group = f.groups[g];
        s << "group '" << group.name << "' " << group.cheat_count << "\n";
        EXPECT_EQ(group.cheats == nullptr, group.cheat_count <= 0);
        for (int c = 0; c < group.cheat_count; ++c) {
            const Cheat &cheat = group.cheats[c];
            s << " cheat '" << cheat.name << "' " << cheat.line_count << "\n";
            EXPECT_EQ(cheat.lines == nullptr, cheat.line_count <= 0);
            for (int l = 0; l < cheat.line_count; ++l) {
                s << "  " << cheat.lines[l].word0 << " " << cheat.lines[l].word1 << "\n";
            }
        }
    }
    return s.str();
}

// Reads bytes with a fresh model and arena; the arena outlives the model's use.
struct Read {
    explicit Read(const std::string &bytes, std::size_t arena_limit = SIZE_MAX)
        : arena(arena_limit), file(std::make_unique<CheatsFile>()) {
        fault = read_cheats_memory(*file, bytes.data(), bytes.size(), arena);
    }
    Arena arena;
    std::unique_ptr<CheatsFile> file;
    Error fault;
};

void expect_invalid(const std::string &bytes, const std::string &what) {
    Read r(bytes);
    EXPECT_EQ(r.fault.kind, ErrorKind::Invalid) << what;
}

// Header, group "X" with one cheat "Y" holding the code line 1, 2, end marker.
const std::string EXAMPLE(
    "\0\0\0\0\0\0\0\0"
    "X\0\0\0\0\0\0\0\x01\0"
    "Y\0\0\0\0\0\0\0\x01\0\x01\0\0\0\x02\0\0\0"
    "\xff\xff\xff\xff",
    40);

TEST(CheatsReader, ReadsTheSmallExample) {
    ASSERT_EQ(EXAMPLE, cheats_header() + group_record(ascii("X"), 1) +
                           cheat_record(ascii("Y"), {{1, 2}}) + END_MARKER);
    Read r(EXAMPLE);
    ASSERT_FALSE(r.fault);
    EXPECT_EQ(describe(*r.file), "header 0 0\ngroup 'X' 1\n cheat 'Y' 1\n  1 2\n");
}

TEST(CheatsReader, HeaderAndEndMarkerAloneMakeAnEmptyModel) {
    Read r(cheats_header(0x11223344, 0xAABBCCDD) + END_MARKER);
    ASSERT_FALSE(r.fault);
    EXPECT_EQ(r.file->group_count, 0);
    EXPECT_EQ(describe(*r.file), "header 287454020 2864434397\n");
}

// A file with a little of everything, for the truncation and stream tests.
std::string varied_file() {
    return cheats_header(7, 9) + group_record(ascii("Codes"), 2) +
           cheat_record(ascii("Inf HP"), {{1, 2}, {3, 4}}) +
           cheat_record(units({0x30AB, 0x30FC}), {}) + group_record(ascii(""), 0) +
           group_record(units({0xFF21, 0x3000, 0x6F22}), 1) +
           cheat_record(ascii("%"), {{0xFFFFFFFF, 0}}) + END_MARKER;
}

const char VARIED_MODEL[] =
    "header 7 9\n"
    "group 'Codes' 2\n cheat 'Inf HP' 2\n  1 2\n  3 4\n cheat 'KA-' 0\n"
    "group '' 0\n"
    "group 'A -' 1\n cheat '%%' 1\n  4294967295 0\n";

TEST(CheatsReader, RejectsEveryTruncationAndIgnoresTrailingBytes) {
    const std::string file = varied_file();
    for (std::size_t n = 0; n < file.size(); ++n) {
        expect_invalid(file.substr(0, n), "first " + std::to_string(n) + " bytes");
    }
    for (const std::string &trailing :
         {std::string(), std::string("\x01\x02\x03", 3), std::string(1000, '\xff')}) {
        Read r(file + trailing);
        ASSERT_FALSE(r.fault);
        EXPECT_EQ(describe(*r.file), VARIED_MODEL);
    }
}

TEST(CheatsReader, CountsAreSignedAndKeptAsRead) {
    // A count of 0 or with its top bit set is followed directly by the next record.
    for (std::uint16_t count : {0x0000, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(count);
        Read r(cheats_header() + group_record(ascii("G"), count) + group_record(ascii("H"), 1) +
               cheat_record(ascii("C"), {}, count) + group_record(ascii("D"), 0) + END_MARKER);
        ASSERT_FALSE(r.fault);
        const auto s = std::to_string(static_cast<std::int16_t>(count));
        EXPECT_EQ(describe(*r.file), "header 0 0\ngroup 'G' " + s + "\ngroup 'H' 1\n cheat 'C' " +
                                         s + "\ngroup 'D' 0\n");
    }
}

TEST(CheatsReader, NameUnits) {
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
        // The same units as a group name and as a cheat name; the records
        // after them prove the reader stayed in step.
        Read r(cheats_header() + group_record(units(c.units), 1) +
               cheat_record(units(c.units), {{1, 2}}) + group_record(ascii("next"), 0) +
               END_MARKER);
        ASSERT_FALSE(r.fault);
        EXPECT_EQ(describe(*r.file), "header 0 0\ngroup '" + c.name + "' 1\n cheat '" + c.name +
                                         "' 1\n  1 2\ngroup 'next' 0\n");
    }
}

TEST(CheatsReader, CheatNameMayStartWithTheEndMarkerUnit) {
    Read r(cheats_header() + group_record(ascii("G"), 1) +
           cheat_record(units({0xFFFFFFFF, 0x41}), {}) + END_MARKER);
    ASSERT_FALSE(r.fault);
    EXPECT_EQ(describe(*r.file), "header 0 0\ngroup 'G' 1\n cheat '-A' 0\n");
}

TEST(CheatsReader, LongNamesKeepTheWholeUnitsThatFit) {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> name(c.a_count, 'A');
        name.insert(name.end(), c.tail.begin(), c.tail.end());
        Read r(cheats_header() + group_record(units(name), 1) +
               cheat_record(units(name), {{1, 2}}) + group_record(ascii("next"), 0) + END_MARKER);
        ASSERT_FALSE(r.fault);
        const std::string kept = std::string(c.kept_a, 'A') + c.kept_tail;
        EXPECT_EQ(describe(*r.file), "header 0 0\ngroup '" + kept + "' 1\n cheat '" + kept +
                                         "' 1\n  1 2\ngroup 'next' 0\n");
    }
}

TEST(CheatsReader, HoldsAtMostMaxGroups) {
    std::string groups;
    for (std::size_t i = 0; i < MAX_GROUPS; ++i) {
        // Appended rather than "g" + to_string(i): g++ 12 at -O3 warns
        // (-Wrestrict) about the inlined insert at the front of a string.
        groups += group_record(ascii(std::string("g").append(std::to_string(i))), 0);
    }
    Read full(cheats_header() + groups + END_MARKER);
    ASSERT_FALSE(full.fault);
    EXPECT_EQ(full.file->group_count, 1024);
    EXPECT_STREQ(full.file->groups[1023].name, "g1023");

    expect_invalid(cheats_header() + groups + group_record(ascii("one too many"), 0) + END_MARKER,
                   "1025 groups");
    expect_invalid(cheats_header() + groups + u32le(0x41), "1025th group started, then cut");
}

TEST(CheatsReader, MemoryFollowsTheBytesPresentNotTheCounts) {
    // 32767 cheats of 32767 lines claimed, four lines present: the file is
    // found truncated within an arena limit far below the 8 GiB claimed.
    std::string bytes =
        cheats_header() + group_record(ascii("G"), 0x7FFF) + cheat_record(ascii("C"), {}, 0x7FFF);
    for (int i = 0; i < 4; ++i) {
        bytes += u32le(1) + u32le(2);
    }
    Read r(bytes, 8 * 1024 * 1024);
    EXPECT_EQ(r.fault.kind, ErrorKind::Invalid);
}

TEST(CheatsReader, ReportsExhaustedMemory) {
    Read r(EXAMPLE, 0);
    EXPECT_EQ(r.fault.kind, ErrorKind::NoMemory);
}

TEST(CheatsReader, ReportsFilesThatCannotBeOpenedOrRead) {
    TempDir dir;
    Arena arena;
    auto file = std::make_unique<CheatsFile>();
    Error f = read_cheats_file(*file, dir.file("missing").c_str(), arena);
    EXPECT_EQ(f.kind, ErrorKind::System);
    EXPECT_EQ(f.code, ENOENT);
    // A directory opens but fails to read: an error, not an invalid file.
    f = read_cheats_file(*file, dir.path().c_str(), arena);
    EXPECT_EQ(f.kind, ErrorKind::System);
    EXPECT_EQ(f.code, EISDIR);
}

// Large records cross the reader's buffer and skip it; the result must equal
// reading the same bytes from memory.
TEST(CheatsReader, FileAndMemoryReadsAgreeAcrossBufferBoundaries) {
    std::string bytes = cheats_header(1, 2);
    std::uint32_t word = 0;
    for (int g = 0; g < 5; ++g) {
        bytes += group_record(ascii("group " + std::to_string(g)), 4);
        for (int c = 0; c < 4; ++c) {
            // 32767 lines (just under the buffer), a few, none, and an odd size.
            const int count = (c == 0) ? 32767 : (c == 1) ? 3 : (c == 2) ? 0 : 9000 + g;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
            for (int l = 0; l < count; ++l, word += 2) {
                lines.emplace_back(word, word + 1);
            }
            bytes += cheat_record(units({0x3042, static_cast<std::uint32_t>('a' + c)}), lines);
        }
    }
    bytes += END_MARKER;

    TempDir dir;
    write_file(dir.file("big.cheats"), bytes);
    Read from_memory(bytes);
    ASSERT_FALSE(from_memory.fault);
    Arena arena;
    auto from_file = std::make_unique<CheatsFile>();
    ASSERT_FALSE(read_cheats_file(*from_file, dir.file("big.cheats").c_str(), arena));
    EXPECT_EQ(describe(*from_file), describe(*from_memory.file));
    EXPECT_EQ(from_file->groups[4].cheats[3].lines[9003].word1, word - 1);
}

}  // namespace
