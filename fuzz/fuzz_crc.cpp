// Differential fuzz target for the CRC kernels. Every kernel that this build
// contains and this CPU runs must agree with the byte-at-a-time reference on
// the input: from any starting CRC, from every alignment of the data, and
// when the data is fed in pieces. The public crc32_msb must agree too.
#include "common/crc32.h"
#include "common/internal/crc32_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tessa::crc32_msb;

void require(bool ok, const char *kernel, const char *rule) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_crc: kernel %s: %s\n", kernel, rule);
        std::abort();
    }
}

std::uint32_t le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The data starts at these offsets from a 64-byte boundary, so that wide
// kernels meet every misalignment within a vector and the cache line.
constexpr std::size_t OFFSETS[] = {0,  1,  2,  3,  4,  5,  6,  7,  8, 9,
                                   11, 13, 15, 16, 17, 31, 32, 33, 63};

// A copy of the data that ends exactly where its allocation ends, so that
// AddressSanitizer flags any read past the last byte.
struct Placed {
    void *block = nullptr;
    const std::uint8_t *data = nullptr;

    Placed(const std::uint8_t *src, std::size_t size, std::size_t offset) {
        if (posix_memalign(&block, 64, offset + size + (offset + size == 0)) != 0) {
            std::abort();
        }
        auto *p = static_cast<std::uint8_t *>(block) + offset;
        if (size > 0) {
            std::memcpy(p, src, size);
        }
        data = p;
    }
    ~Placed() { std::free(block); }
    Placed(const Placed &) = delete;
    Placed &operator=(const Placed &) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using tessa::crc::crc32_bytewise;
    // The first bytes, when present, also choose the starting CRC and two cut
    // points; the whole input is the message.
    const std::uint32_t init = size >= 4 ? le32(data) : 0;
    const std::size_t cut_a = size >= 6 ? (data[4] | data[5] << 8) % (size + 1) : size / 3;
    const std::size_t cut_b = size >= 8 ? (data[6] | data[7] << 8) % (size + 1) : size / 2;
    const std::size_t lo = cut_a < cut_b ? cut_a : cut_b;
    const std::size_t hi = cut_a < cut_b ? cut_b : cut_a;

    const std::uint32_t want = crc32_bytewise(init, data, size);
    require(crc32_msb(init, data, size) == want, "crc32_msb", "differs from the reference");

    std::size_t count = 0;
    const tessa::crc::KernelInfo *kernels = tessa::crc::available_kernels(&count);
    for (std::size_t k = 0; k < count; ++k) {
        const tessa::crc::Kernel crc = kernels[k].fn;
        const char *name = kernels[k].name;
        for (std::size_t offset : OFFSETS) {
            const Placed in(data, size, offset);
            require(crc(init, in.data, size) == want, name, "whole input differs");
        }
        // Continuing a CRC over consecutive pieces equals one pass.
        const Placed in(data, size, 0);
        const std::uint8_t *p = in.data;
        require(crc(crc(init, p, lo), p + lo, size - lo) == want, name, "split in two differs");
        require(crc(crc(crc(init, p, lo), p + lo, hi - lo), p + hi, size - hi) == want, name,
                "split in three differs");
        require(crc(init, p, 0) == init, name, "empty input changes the CRC");
    }
    return 0;
}
