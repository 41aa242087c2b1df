// The fixer's check over an open file, read in one pass or as two halves at
// once: both must give the same verdict and checksum on every file.
#include "fixer/amend.h"
#include "common/codes_format.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <random>
#include <string>

namespace {

using tessa::test::u32le;

// Checks the file holding `bytes`, splitting payloads of at least parallel_min bytes.
CodesCheck check(const std::string &bytes, std::size_t parallel_min) {
    std::FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    ::lseek(fileno(f), 0, SEEK_SET);
    const CodesCheck c = check_codes_fd(fileno(f), parallel_min);
    std::fclose(f);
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
        CodesVerdict verdict;
    };
    const std::size_t n = payload.size();
    const Case cases[] = {
        {"whole", static_cast<std::uint32_t>(n), n, CodesVerdict::Valid},
        {"odd length, trailing bytes", static_cast<std::uint32_t>(n - 1), n, CodesVerdict::Valid},
        {"two bytes", 2, n, CodesVerdict::Valid},
        {"cut in the second half", static_cast<std::uint32_t>(n), n - 1, CodesVerdict::Invalid},
        {"cut in the first half", static_cast<std::uint32_t>(n), n / 3, CodesVerdict::Invalid},
        {"nothing after the header", static_cast<std::uint32_t>(n), 0, CodesVerdict::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file =
            u32le(0) + u32le(c.claimed) + std::string(12, '\0') + payload.substr(0, c.present);
        const CodesCheck one = check(file, SIZE_MAX);
        const CodesCheck two = check(file, 1);
        EXPECT_EQ(one.verdict, c.verdict);
        EXPECT_EQ(two.verdict, c.verdict);
        if (c.verdict == CodesVerdict::Valid) {
            EXPECT_EQ(one.computed, codes_checksum(payload.data(), c.claimed));
            EXPECT_EQ(two.computed, one.computed);
        }
    }
}

}  // namespace
