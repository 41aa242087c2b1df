// End-to-end runs of the real tessamend binary on small codes files.
#include "common/codes_format.h"
#include "common/internal/crc32_internal.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace tessa;

using tessa::test::codes_file;
using tessa::test::EXAMPLE_PAYLOAD;
using tessa::test::read_file;
using tessa::test::TempDir;
using tessa::test::tessamend;
using tessa::test::u32le;
using tessa::test::write_file;

TEST(Tessamend, FixesThenReportsOk) {
    struct Case {
        const char *what;
        std::string file;
        const char *old_value;
        const char *new_value;
    };
    const std::string empty = u32le(0xDEADBEEF) + std::string(16, '\0');
    const Case cases[] = {
        {"no groups", empty, "deadbeef", "5fa27ed6"},
        {"one group, one cheat, one line", codes_file(0xDEADBEEF, EXAMPLE_PAYLOAD), "deadbeef",
         "e7724105"},
        {"8 bytes, payload size 0, no header room", u32le(0) + u32le(0), "00000000", "5fa27ed6"},
        {"bytes after the payload are not covered",
         codes_file(0x12345678, EXAMPLE_PAYLOAD) + "trailing", "12345678", "e7724105"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("in.codes");
        write_file(path, c.file);

        auto r = tessamend({path});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, path + ": Checksum Fix: " + c.old_value + " -> " + c.new_value + "\n");
        const std::string fixed = read_file(path);
        ASSERT_EQ(fixed.size(), c.file.size());
        EXPECT_EQ(fixed.substr(4), c.file.substr(4)) << "only the first four bytes may change";
        EXPECT_EQ(fixed.substr(0, 4),
                  u32le(static_cast<std::uint32_t>(std::stoul(c.new_value, nullptr, 16))));

        r = tessamend({path, "ignored-extra-argument"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, path + ": Checksum OK: " + c.new_value + "\n");
        EXPECT_EQ(read_file(path), fixed);
    }
}

TEST(Tessamend, CountsAreNotCovered) {
    TempDir dir;
    const std::string path = dir.file("c");
    write_file(path, codes_file(0xE7724105, EXAMPLE_PAYLOAD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
    const auto r = tessamend({path});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, path + ": Checksum OK: e7724105\n");
}

TEST(Tessamend, LargePayloadGivesTheSameChecksumWithEveryKernel) {
    // Several read blocks and an odd remainder, with bytes after the payload
    // that must not count.
    std::mt19937 rng(5);
    std::string payload((3 << 20) + 1001, '\0');
    for (char &c : payload) {
        c = static_cast<char>(rng());
    }
    const std::uint32_t expect = codes_checksum_from_crc(tessa::crc::crc32_bytewise(
        0, reinterpret_cast<const std::uint8_t *>(payload.data()), payload.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", expect);

    TempDir dir;
    const std::string path = dir.file("big.codes");
    const std::string file = codes_file(0, payload) + "tail";
    write_file(path, file);
    std::vector<std::string> names{"portable"};
    std::size_t count = 0;
    const tessa::crc::KernelInfo *kernels = tessa::crc::available_kernels(&count);
    for (std::size_t i = 0; i < count; ++i) {
        names.emplace_back(kernels[i].name);
    }
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string verdict =
            name == names.front() ? "Checksum Fix: 00000000 -> " : "Checksum OK: ";
        tessa::test::ProcessOptions options;
        options.env = {"TESSA_CRC_KERNEL=" + name};
        const auto r = tessamend({path}, options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, path + ": " + verdict + hex + "\n");
    }
    EXPECT_EQ(read_file(path), u32le(expect) + file.substr(4));
}

TEST(Tessamend, RejectsMalformedFilesUntouched) {
    struct Case {
        const char *what;
        std::string file;
    };
    const std::string example = codes_file(0, EXAMPLE_PAYLOAD);
    const Case cases[] = {
        {"empty file", ""},
        {"checksum only", u32le(0)},
        {"7 bytes", std::string(7, '\0')},
        {"payload size 1, nothing after the header", u32le(0) + u32le(1) + std::string(12, '\0')},
        {"payload one byte short", example.substr(0, example.size() - 1)},
        {"payload size 0x80000000", u32le(0) + u32le(0x80000000) + std::string(12, '\0')},
        {"payload size 0xFFFFFFFF", u32le(0) + u32le(0xFFFFFFFF) + std::string(12, '\0')},
        {"2 GiB claimed by a 20-byte file", u32le(0) + u32le(0x7FFFFFFF) + std::string(12, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("bad.codes");
        write_file(path, c.file);
        const auto r = tessamend({path});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, path + ": Not a cheats file or invalid\n");
        EXPECT_EQ(read_file(path), c.file);
    }
}

TEST(Tessamend, ReportsUsageAndSystemErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string missing = dir.file("missing");
    const Case cases[] = {
        {{}, "", "usage: tessamend codes\n"},
        {{missing}, "", missing + ": No such file or directory\n"},
        {{dir.path()}, "", dir.path() + ": Is a directory\n"},
#ifndef _WIN32
        // /dev/full reads as zeros (checksum 0, payload size 0) and refuses the rewrite;
        // the Fix line still comes first.
        {{"/dev/full"},
         "/dev/full: Checksum Fix: 00000000 -> 5fa27ed6\n",
         "/dev/full: No space left on device\n"},
#endif
    };
    for (const Case &c : cases) {
        const auto r = tessamend(c.args);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
