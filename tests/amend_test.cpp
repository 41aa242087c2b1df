// The fixer's check over an open file, read in one pass or as two halves at
// once, and over bytes in memory: all must give the same verdict and checksum.
#include "fixer/amend.h"
#include "common/codes_format.h"
#include "tests/support/bytes.h"

#include "common/platform/platform.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace tessa;
using namespace tessa::fixer;
using tessa::test::u32le;

struct Checked {
    Error error;
    CodesCheck check;
};

// Checks the file holding `bytes`, splitting payloads of at least parallel_min bytes.
Checked check(const std::string &bytes, std::size_t parallel_min) {
    platform::FileHandle file = platform::NO_FILE;
    Checked c;
    EXPECT_FALSE(platform::open_anonymous_temp(&file));
    EXPECT_FALSE(platform::write_full(file, bytes.data(), bytes.size()));
    c.error = check_codes(file, &c.check, parallel_min);
    EXPECT_FALSE(platform::close_file(file));
    return c;
}

TEST(CheckCodes, TwoHalvesAgreeWithOnePass) {
    std::mt19937 rng(5);
    std::string payload(3 * 1024 * 1024 + 7, '\0');
    for (char &c : payload) {
        c = static_cast<char>(rng());
    }
    struct Case {
        const char *what;
        std::uint32_t claimed;  // payload size in the header
        std::size_t present;    // payload bytes in the file
        ErrorKind verdict;
    };
    const std::size_t n = payload.size();
    const Case cases[] = {
        {"whole", static_cast<std::uint32_t>(n), n, ErrorKind::None},
        {"odd length, trailing bytes", static_cast<std::uint32_t>(n - 1), n, ErrorKind::None},
        {"two bytes", 2, n, ErrorKind::None},
        {"cut in the second half", static_cast<std::uint32_t>(n), n - 1, ErrorKind::Invalid},
        {"cut in the first half", static_cast<std::uint32_t>(n), n / 3, ErrorKind::Invalid},
        {"nothing after the header", static_cast<std::uint32_t>(n), 0, ErrorKind::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file =
            u32le(0) + u32le(c.claimed) + std::string(12, '\0') + payload.substr(0, c.present);
        const Checked one = check(file, SIZE_MAX);
        const Checked two = check(file, 1);
        EXPECT_EQ(one.error.kind, c.verdict);
        EXPECT_EQ(two.error.kind, c.verdict);
        if (c.verdict == ErrorKind::None) {
            EXPECT_EQ(one.check.computed, codes_checksum(payload.data(), c.claimed));
            EXPECT_EQ(two.check.computed, one.check.computed);
        }
    }
}

// The page checks codes files held in memory: every header the file check
// accepts or refuses must get the same answer there.
TEST(CheckCodes, InMemoryAgreesWithTheFile) {
    const std::string payload = "\x01\x02\x03\x04\x05";
    const std::string counts(12, '\0');
    struct Case {
        const char *what;
        std::string bytes;
        ErrorKind verdict;
    };
    const Case cases[] = {
        {"empty", "", ErrorKind::Invalid},
        {"cut in the size field", u32le(7) + "\0\0", ErrorKind::Invalid},
        {"empty payload, eight bytes", u32le(7) + u32le(0), ErrorKind::None},
        {"empty payload, whole header", u32le(7) + u32le(0) + counts, ErrorKind::None},
        {"payload, header cut", u32le(7) + u32le(5) + "\0\0\0\0", ErrorKind::Invalid},
        {"payload one byte short", u32le(7) + u32le(5) + counts + payload.substr(0, 4),
         ErrorKind::Invalid},
        {"whole", u32le(7) + u32le(5) + counts + payload, ErrorKind::None},
        {"bytes after the payload", u32le(7) + u32le(3) + counts + payload, ErrorKind::None},
        {"negative size", u32le(7) + u32le(0x80000000u) + counts + payload, ErrorKind::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Checked file = check(c.bytes, SIZE_MAX);
        CodesCheck memory{1, 1};
        const Error e = check_codes_memory(c.bytes.data(), c.bytes.size(), &memory);
        EXPECT_EQ(file.error.kind, c.verdict);
        EXPECT_EQ(e.kind, c.verdict);
        if (c.verdict == ErrorKind::None) {
            EXPECT_EQ(memory.stored, 7u);
            EXPECT_EQ(memory.stored, file.check.stored);
            EXPECT_EQ(memory.computed, file.check.computed);
        }
    }
}

}  // namespace
