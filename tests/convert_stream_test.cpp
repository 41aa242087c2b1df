// tessaport on inputs far larger than its memory: it converts record by record
// through fixed buffers, so a conversion needs the same few MiB whatever the
// input's size, to a file and to a pipe; and the output is still all or
// nothing when the input turns bad, or the payload too large, long after the
// first bytes were written.
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/asan.h"

namespace {

using namespace tessa::test;

constexpr std::size_t MIB = 1024 * 1024;

std::string name_codes(const std::string &ascii_name) {
    return std::string(1, static_cast<char>(ascii_name.size() + 1)) + ascii_name + '\0';
}

// Writes a cheats file and, beside it, the codes file tessaport must make of
// it, record by record, so that neither is ever held whole in memory. The
// records mix what the conversion does to names (kana, fullwidth forms, '%',
// a name cut at 254 bytes, units past a 0 low half) with negative counts and
// runs of lines of many lengths, so that buffer boundaries fall inside names,
// counts and lines alike.
class PairWriter {
  public:
    PairWriter(const std::string &cheats_path, const std::string &codes_path)
        : cheats_(std::fopen(cheats_path.c_str(), "wb")),
          codes_(std::fopen(codes_path.c_str(), "wb")) {
        EXPECT_NE(cheats_, nullptr);
        EXPECT_NE(codes_, nullptr);
        put(cheats_, cheats_header(0x00010002, 7));
        put(codes_, std::string(20, '\0'));  // the header, once the totals are known
    }

    // Adds groups of about `group_bytes` each until the cheats file holds
    // `size` bytes (at most 1024 groups).
    void groups(std::uint64_t size, std::uint64_t group_bytes) {
        while (written_ < size && group_count_ < 1024) {
            group(group_bytes);
        }
    }

    std::uint64_t size() const { return written_; }

    // Cheats: the end marker, then `trailing` bytes. Codes: the header.
    void finish(const std::string &trailing = "") {
        put(cheats_, END_MARKER + trailing);
        std::fseek(codes_, 0, SEEK_SET);
        put(codes_, u32le(0xDEADBEEF) + u32le(static_cast<std::uint32_t>(payload_)) +
                        u32le(group_count_) + u32le(cheat_count_) + u32le(line_count_));
        EXPECT_EQ(std::fclose(cheats_), 0);
        EXPECT_EQ(std::fclose(codes_), 0);
    }

    // Cheats only: the first `cut` bytes of one more group (the file is then
    // cut there), for inputs that turn invalid.
    void cut_group(std::size_t cut) {
        std::string g = group_record(ascii("late"), 1) + cheat_record(ascii("x"), {{1, 2}});
        put(cheats_, g.substr(0, cut));
        EXPECT_EQ(std::fclose(cheats_), 0);
        EXPECT_EQ(std::fclose(codes_), 0);
    }

  private:
    void put(std::FILE *f, const std::string &bytes) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        if (f == cheats_) {
            written_ += bytes.size();
        }
    }

    void record(const std::string &cheats, const std::string &codes) {
        put(cheats_, cheats);
        put(codes_, codes);
        payload_ += codes.size();
    }

    void group(std::uint64_t group_bytes) {
        const std::uint64_t start = written_;
        std::string body_cheats;
        std::string body_codes;
        std::uint16_t cheats = 0;
        while (written_ + body_cheats.size() - start < group_bytes && cheats < 32767) {
            const std::uint32_t k = next_++;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> lines(k * 37 % 300);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                lines[i] = {k * 2654435761u + static_cast<std::uint32_t>(i), ~k};
            }
            std::string name_units;
            std::string name;
            switch (k % 5) {
                case 0:  // katakana KA, hiragana CHI, fullwidth A, '%'
                    name_units = units({0x30AB, 0x3061, 0xFF21, '%', 'z'});
                    name = "KACHIA%%z";
                    break;
                case 1:  // 100 units of "TSU": 84 whole units fit 254 bytes
                    name_units = units(std::vector<std::uint32_t>(100, 0x30C4));
                    for (int i = 0; i < 84; ++i) {
                        name += "TSU";
                    }
                    break;
                case 2:  // the text ends at a unit whose low half is 0
                    name_units = units({'a', 'b', 0x10000, 'c'});
                    name = "ab";
                    break;
                case 3:  // kanji and '|' become '-'
                    name_units = units({0x4E00, '|', 'q'});
                    name = "--q";
                    break;
                default:
                    name_units = ascii("cheat " + std::to_string(k));
                    name = "cheat " + std::to_string(k);
                    break;
            }
            // Every 7th cheat stores a negative count and has no lines.
            const int count = k % 7 == 0 ? -3 : static_cast<int>(lines.size());
            if (count < 0) {
                lines.clear();
            }
            body_cheats += cheat_record(name_units, lines, count & 0xFFFF);
            std::string codes = u16le(static_cast<std::uint16_t>(count)) + name_codes(name);
            for (const auto &[w0, w1] : lines) {
                codes += u32le(w0) + u32le(w1);
            }
            body_codes += codes;
            line_count_ += static_cast<std::uint32_t>(lines.size());
            ++cheats;
        }
        const std::string name = "group " + std::to_string(group_count_);
        record(group_record(ascii(name), cheats), u16le(cheats) + name_codes(name));
        record(body_cheats, body_codes);
        ++group_count_;
        cheat_count_ += cheats;
    }

    std::FILE *cheats_;
    std::FILE *codes_;
    std::uint64_t written_ = 0;
    std::uint64_t payload_ = 0;
    std::uint32_t group_count_ = 0;
    std::uint32_t cheat_count_ = 0;
    std::uint32_t line_count_ = 0;
    std::uint32_t next_ = 0;
};

// Far less address space than the inputs below take.
constexpr std::size_t ADDRESS_SPACE = 64 * MIB;

TEST(TessaportStreaming, ConvertsInputsLargerThanItsAddressSpace) {
#ifdef TESSA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory; an address-space "
                    "limit stops it before main";
#endif
#ifdef _WIN32
    GTEST_SKIP() << "an address-space limit for a child process is a POSIX rlimit";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    const std::string expected_path = dir.file("expected.codes");
    PairWriter pair(input, expected_path);
    pair.groups(96 * MIB, 192 * 1024);
    // Bytes after the end marker are not part of the file.
    pair.finish("trailing bytes");
    ASSERT_GT(pair.size(), ADDRESS_SPACE);
    const std::string expected = read_file(expected_path);

    ProcessOptions options;
    options.in_child = address_space_limit(ADDRESS_SPACE);
    options.env = {"TMPDIR=" + dir.path()};  // where a pipe's payload waits

    // To a file, replacing an older one.
    const std::string output = dir.file("out.codes");
    write_file(output, PREVIOUS);
    auto r = tessaport({input, output}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(output) == expected) << "the file output differs from the expected";

    // To a pipe.
    r = tessaport({input, "/dev/stdout"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected) << "the piped output differs from the expected";
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"in.cheats", "expected.codes", "out.codes"}));
#endif
}

TEST(TessaportStreaming, InputTurningInvalidLateWritesNothing) {
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    PairWriter pair(input, dir.file("unused.codes"));
    // Many output buffers' worth of valid records, then a group cut inside
    // its cheat's name.
    pair.groups(24 * MIB, 96 * 1024);
    pair.cut_group(30);
    std::filesystem::remove(dir.file("unused.codes"));

    ProcessOptions options;
    options.env = {"TMPDIR=" + dir.path()};
    for (const std::string target : {"file", "pipe"}) {
        SCOPED_TRACE(target);
        const std::string output = target == "file" ? dir.file("out.codes") : "/dev/stdout";
        if (target == "file") {
            write_file(output, PREVIOUS);
        }
        const auto r = tessaport({input, output}, options);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, input + ": Not a cheats file or invalid\n");
        if (target == "file") {
            EXPECT_EQ(read_file(output), PREVIOUS);
        }
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));
    }
}

#ifndef _WIN32
// A sparse cheats file of one group "abc" holding 8192 cheats of 32767 code
// lines with empty names, then one of 4094 lines named `last`: a payload of
// exactly 0x7FFFFFFF bytes, the largest a codes header holds, when `last` has
// four letters. The code lines are holes; only the record heads take disk
// blocks.
void write_sparse_input(const std::string &path, const std::string &last) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr std::uint64_t FULL = 8192;
    constexpr std::uint64_t LINES = 32767;
    const std::string head = cheats_header() + group_record(ascii("abc"), FULL + 1);
    const std::string cheat_head = ascii("") + u16le(static_cast<std::uint16_t>(LINES));
    const std::uint64_t cheat_bytes = cheat_head.size() + LINES * 8;
    for (std::uint64_t i = 0; i < FULL; ++i) {
        const auto at = static_cast<off_t>(head.size() + i * cheat_bytes);
        ASSERT_EQ(pwrite(fd, cheat_head.data(), cheat_head.size(), at),
                  static_cast<ssize_t>(cheat_head.size()));
    }
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    const std::string last_head = ascii(last) + u16le(4094);
    const auto at = static_cast<off_t>(head.size() + FULL * cheat_bytes);
    ASSERT_EQ(pwrite(fd, last_head.data(), last_head.size(), at),
              static_cast<ssize_t>(last_head.size()));
    const auto end = static_cast<off_t>(at + static_cast<off_t>(last_head.size() + 4094 * 8));
    ASSERT_EQ(pwrite(fd, END_MARKER.data(), END_MARKER.size(), end), 4);
    ASSERT_EQ(close(fd), 0);
}
#endif

// The largest payload a codes header holds converts; one byte more is too
// large, with nothing written. To a file only: each run costs 2 GiB of writes.
TEST(TessaportStreaming, PayloadUpToTheLargestSizeConvertsAndOneBytePastIsTooLarge) {
#ifdef TESSA_UNDER_ASAN
    GTEST_SKIP() << "streams 2 GiB through the instrumented converter: minutes under "
                    "AddressSanitizer, and the same code paths as the other tests here";
#endif
#ifdef _WIN32
    GTEST_SKIP() << "the sparse 2 GiB input is made with POSIX positioned writes; on Windows a "
                    "short file claiming a 2 GiB payload is tested instead";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    const std::string output = dir.file("out.codes");
    ProcessOptions options;
    options.env = {"TMPDIR=" + dir.path()};

    write_sparse_input(input, "abcd");
    auto r = tessaport({input, output}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(std::filesystem::file_size(output), 20 + 0x7FFFFFFFull);
    std::string header(20, '\0');
    std::ifstream(output, std::ios::binary).read(header.data(), 20);
    EXPECT_EQ(header, u32le(0xDEADBEEF) + u32le(0x7FFFFFFF) + u32le(1) + u32le(8193) +
                          u32le(8192 * 32767 + 4094));

    write_sparse_input(input, "abcde");
    write_file(output, PREVIOUS);
    r = tessaport({input, output}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, output + ": File too large\n");
    EXPECT_EQ(read_file(output), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));
#endif
}

}  // namespace
