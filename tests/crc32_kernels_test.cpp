// Every CRC kernel this build contains, held to the byte-wise reference:
// known answers, every short length at several misalignments, streaming in two
// parts, and large random buffers. A kernel this CPU cannot run is reported
// as skipped.
#include "common/internal/crc32_internal.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tessa::crc {

// Names the kernel in test output instead of dumping the struct's bytes.
void PrintTo(const KernelInfo &kernel, std::ostream *os) {
    *os << kernel.name;
}

}  // namespace tessa::crc

namespace {

using tessa::crc::crc32_bytewise;
using tessa::crc::KernelInfo;

std::vector<KernelInfo> kernels() {
    std::size_t count = 0;
    const KernelInfo *list = tessa::crc::built_kernels(&count);
    return {list, list + count};
}

using tessa::test::random_bytes;

class CrcKernel : public testing::TestWithParam<KernelInfo> {
  protected:
    void SetUp() override {
        if (!GetParam().runs) {
            GTEST_SKIP() << "this CPU lacks the instructions of the " << GetParam().name
                         << " kernel";
        }
    }

    std::uint32_t crc(std::uint32_t initial, const std::uint8_t *p, std::size_t n) const {
        return GetParam().fn(initial, p, n);
    }
};

TEST_P(CrcKernel, KnownAnswers) {
    struct Row {
        std::string data;
        std::uint32_t initial;
        std::uint32_t crc;
    };
    const Row rows[] = {
        {"", 0, 0},
        {"", 0x12345678, 0x12345678},
        {"123456789", 0, 0x89A1897F},
        {"abc", 0, 0x2C17398C},
        // Long enough for every kernel's widest path; a CRC from 0 cannot see
        // leading zero bytes.
        {std::string(5000, '\0'), 0, 0},
        {std::string(5000, '\0') + "123456789", 0, 0x89A1897F},
    };
    for (const Row &r : rows) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(r.data.data());
        EXPECT_EQ(crc(r.initial, p, r.data.size()), r.crc) << r.data.size() << " bytes";
    }
}

TEST_P(CrcKernel, EveryShortLengthAtEveryAlignment) {
    // Each case gets a heap block of exactly its own size, so that a kernel
    // reading past the end shows up under AddressSanitizer.
    const auto source = random_bytes(1024 + 64, 1);
    const std::uint32_t initials[] = {0, 0xFFFFFFFF, 0x9E3779B9};
    for (std::size_t misalign : {0, 1, 3, 8, 15, 33}) {
        for (std::size_t n = 0; n <= 1024; ++n) {
            const std::vector<std::uint8_t> block(source.begin(),
                                                  source.begin() + static_cast<long>(misalign + n));
            const std::uint8_t *p = block.data() + misalign;
            for (std::uint32_t initial : initials) {
                ASSERT_EQ(crc(initial, p, n), crc32_bytewise(initial, p, n))
                    << "length " << n << ", misalignment " << misalign << ", initial " << initial;
            }
        }
    }
}

TEST_P(CrcKernel, SplitInTwoEqualsOnePass) {
    const auto data = random_bytes(5000, 2);
    const std::uint32_t whole = crc(0x5A5A5A5A, data.data(), data.size());
    ASSERT_EQ(whole, crc32_bytewise(0x5A5A5A5A, data.data(), data.size()));
    for (std::size_t cut :
         {0, 1, 4, 15, 16, 17, 63, 64, 100, 127, 128, 255, 256, 257, 1000, 4095, 4999, 5000}) {
        const std::uint32_t head = crc(0x5A5A5A5A, data.data(), cut);
        EXPECT_EQ(crc(head, data.data() + cut, data.size() - cut), whole) << "cut " << cut;
    }
}

TEST_P(CrcKernel, LargeRandomBuffersMatchReference) {
    std::mt19937 rng(3);
    for (std::size_t n :
         {std::size_t{1} << 20, (std::size_t{3} << 20) + 77, std::size_t{65536 + 1}}) {
        const auto data = random_bytes(n, static_cast<std::uint32_t>(n));
        const std::uint32_t initial = rng();
        EXPECT_EQ(crc(initial, data.data(), n), crc32_bytewise(initial, data.data(), n))
            << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Built, CrcKernel, testing::ValuesIn(kernels()),
                         [](const testing::TestParamInfo<KernelInfo> &info) {
                             return std::string(info.param.name);
                         });

// The carry-less kernels of this architecture. One that the compiler could
// not build or the CPU lacks is not in the list above, so its tests do not
// run: it shows here as skipped instead of vanishing without a word.
class CarrylessKernel : public testing::TestWithParam<const char *> {};

TEST_P(CarrylessKernel, IsAvailable) {
    for (const KernelInfo &k : kernels()) {
        if (std::string(k.name) == GetParam()) {
            return;
        }
    }
    GTEST_SKIP() << GetParam() << " is not in this build or this CPU lacks its instructions";
}

#if defined(__x86_64__)
#define CARRYLESS_KERNELS "pclmul", "vpclmul512"
#elif defined(__aarch64__)
#define CARRYLESS_KERNELS "pmull"
#endif
#ifdef CARRYLESS_KERNELS
INSTANTIATE_TEST_SUITE_P(ThisArchitecture, CarrylessKernel, testing::Values(CARRYLESS_KERNELS),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CarrylessKernel);
#endif

}  // namespace
