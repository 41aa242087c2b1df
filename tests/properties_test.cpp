// Properties of a conversion, checked on randomly generated valid cheats
// files (a fixed seed, so every run sees the same files): the codes file the
// real tessaport writes agrees with itself and with the input's records,
// tessamend fixes it once and then finds it right, touching only the
// checksum, and every truncation of the input is refused without an output.
#include "common/codes_format.h"
#include "common/hex.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/conversion.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessa::test;
using tessa::codes_checksum;
using tessa::CODES_HEADER_SIZE;

constexpr int FILE_COUNT = 40;
// The most prefixes of one file converted in memory; every FILE_CUT_STEP-th
// of them is also converted from a file into a file.
constexpr std::size_t MAX_CUTS = 256;
constexpr std::size_t FILE_CUT_STEP = 4;

// A generated cheats file and the records it holds.
struct Generated {
    std::string bytes;
    std::uint32_t groups = 0;
    std::uint32_t cheats = 0;  // in groups whose count is positive
    std::uint32_t lines = 0;   // in cheats whose count is positive
};

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Generated file() {
        Generated g;
        g.bytes = cheats_header(rng_(), rng_());
        g.groups = pick(0, 6);
        for (std::uint32_t i = 0; i < g.groups; ++i) {
            const std::int16_t cheat_count = count(4);
            g.bytes += group_record(name(true), static_cast<std::uint16_t>(cheat_count));
            for (int c = 0; c < cheat_count; ++c) {
                const std::int16_t line_count = count(5);
                std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
                for (int l = 0; l < line_count; ++l) {
                    lines.emplace_back(rng_(), rng_());
                }
                g.bytes += cheat_record(name(false), lines,
                                        static_cast<std::uint16_t>(line_count) & 0xFFFF);
                ++g.cheats;
                g.lines += line_count > 0 ? static_cast<std::uint32_t>(line_count) : 0;
            }
        }
        g.bytes += END_MARKER;
        if (pick(0, 3) == 0) {
            g.bytes += std::string(pick(1, 9), '\x5A');  // never read
        }
        return g;
    }

  private:
    std::uint32_t pick(std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
    }

    // Mostly small, sometimes 0 or with the top bit set (no records follow).
    std::int16_t count(std::uint32_t most) {
        switch (pick(0, 7)) {
            case 0:
                return 0;
            case 1:
                return static_cast<std::int16_t>(0x8000 | pick(0, 0x7FFF));
            default:
                return static_cast<std::int16_t>(pick(1, most));
        }
    }

    // Units from every rule of transliteration, and now and then a name long
    // enough to be cut at the codes format's limit. A group name never starts
    // with 0xFFFFFFFF, which would end the file instead.
    std::string name(bool group) {
        static const std::uint32_t POOL[] = {
            'A',    'z',    ' ',        '%',        '|',        '~',    '{',    '}',
            0x01,   0x7F,   0xFF05,     0xFF21,     0xFF5C,     0xFF5D, 0x3000, 0x3041,
            0x3063, 0x3096, 0x30A1,     0x30C1,     0x30C4,     0x30FB, 0x30FC, 0x30FD,
            0x6F22, 0xFFFF, 0xFFFFFFFF, 0x12340041, 0x00010000,
        };
        const std::uint32_t length = pick(0, 7) == 0 ? pick(80, 300) : pick(0, 8);
        std::vector<std::uint32_t> u;
        for (std::uint32_t i = 0; i < length; ++i) {
            u.push_back(POOL[pick(0, std::size(POOL) - 1)]);
        }
        if (group && !u.empty() && u[0] == 0xFFFFFFFF) {
            u[0] = 'G';
        }
        return units(u);
    }

    std::mt19937 rng_;
};

TEST(Properties, ConvertedFilesAgreeWithThemselvesAndAreFixedOnce) {
    Generator gen(20240611);
    for (int n = 0; n < FILE_COUNT; ++n) {
        SCOPED_TRACE("file " + std::to_string(n));
        const Generated in = gen.file();
        TempDir dir;
        write_file(dir.file("in"), in.bytes);
        const std::string out = dir.file("out");
        auto r = tessaport({dir.file("in"), out});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        ASSERT_EQ(r.err + r.out, "");

        // The header's counts are the records the payload holds (the walk
        // checks), and those are the records of the input.
        const std::string codes = read_file(out);
        const CodesWalk w = walk_converted_codes(codes);
        ASSERT_STREQ(w.fault, nullptr);
        EXPECT_EQ(w.groups, in.groups);
        EXPECT_EQ(w.cheats, in.cheats);
        EXPECT_EQ(w.lines, in.lines);

        const std::uint32_t sum =
            codes_checksum(codes.data() + CODES_HEADER_SIZE, codes.size() - CODES_HEADER_SIZE);
        r = tessamend({out});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, out + ": Checksum Fix: deadbeef -> " + tessa::hex_word(sum) + "\n");
        const std::string fixed = read_file(out);
        ASSERT_EQ(fixed.size(), codes.size());
        EXPECT_EQ(fixed.substr(0, 4), u32le(sum));
        EXPECT_TRUE(fixed.compare(4, std::string::npos, codes, 4) == 0)
            << "bytes after the checksum changed";

        r = tessamend({out});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, out + ": Checksum OK: " + tessa::hex_word(sum) + "\n");
        EXPECT_TRUE(read_file(out) == fixed);
    }
}

// Every proper prefix ends before the end marker. The converter is asked about
// every one of them (or hundreds, for a larger file) in memory, and about a
// quarter of them through files; the program about a spread of them, each
// time with an output path that must not come into being.
TEST(Properties, EveryTruncationIsRefusedWithoutOutput) {
    Generator gen(77);
    std::mt19937 rng(5);
    for (int n = 0; n < FILE_COUNT; ++n) {
        SCOPED_TRACE("file " + std::to_string(n));
        const Generated in = gen.file();
        const std::size_t end = in.bytes.rfind(END_MARKER) + END_MARKER.size();

        // Every cut of a small file; for a larger one, cuts a fixed step
        // apart from a random start, and the last one.
        const std::size_t step = end > MAX_CUTS ? end / MAX_CUTS : 1;
        std::vector<std::size_t> converter_cuts{end - 1};
        for (std::size_t cut = rng() % step; cut < end; cut += step) {
            converter_cuts.push_back(cut);
        }
        for (std::size_t i = 0; i < converter_cuts.size(); ++i) {
            const std::string cut = in.bytes.substr(0, converter_cuts[i]);
            ASSERT_EQ(convert_in_memory(cut).error.kind, tessa::ErrorKind::Invalid)
                << "first " << cut.size() << " bytes accepted";
            if (i % FILE_CUT_STEP == 0) {
                ASSERT_EQ(convert_through_files(cut).error.kind, tessa::ErrorKind::Invalid)
                    << "first " << cut.size() << " bytes accepted from a file";
            }
        }

        // The program stops the same way wherever the input ends; a couple
        // of cuts per file spread the runs over every kind of record.
        const std::size_t cuts[] = {end - 1,
                                    std::uniform_int_distribution<std::size_t>(0, end - 1)(rng)};
        TempDir dir;
        const std::string input = dir.file("in");
        for (std::size_t cut : cuts) {
            write_file(input, in.bytes.substr(0, cut));
            const auto r = tessaport({input, dir.file("out")});
            EXPECT_EQ(r.exit_status, 1) << "first " << cut << " bytes";
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, input + ": Not a cheats file or invalid\n");
        }
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(e.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"in"});
    }
}

}  // namespace
