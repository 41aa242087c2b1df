// Portable CRC kernel, slice-by-16: sixteen tables let one step fold sixteen
// message bytes into the register with independent lookups, instead of a chain
// of sixteen dependent ones.
#include "common/internal/crc32_internal.h"

namespace tessa::crc {

namespace {

using SliceTables = std::array<std::array<std::uint32_t, 256>, 16>;

// TABLES[k][b] is the register after the byte b followed by k zero bytes has
// been shifted in from zero: row 0 is the byte table, and each further row
// shifts one more zero byte through the previous one.
constexpr SliceTables make_slice_tables() {
    SliceTables t{};
    t[0] = BYTE_TABLE;
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = t[k - 1][b];
            t[k][b] = (prev << 8) ^ BYTE_TABLE[prev >> 24];
        }
    }
    return t;
}

constexpr SliceTables TABLES = make_slice_tables();
static_assert(TABLES[0][1] == POLY);

// The four bytes at p, first byte highest: the order they enter the register.
inline std::uint32_t load_u32be(const std::uint8_t *p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// The contribution of the four bytes of w that lie `after` bytes before the
// end of the step; the XORs pair up so that they take two levels, not three.
inline std::uint32_t lookup4(std::uint32_t w, std::size_t after) {
    return (TABLES[after + 3][w >> 24] ^ TABLES[after + 2][(w >> 16) & 0xFF]) ^
           (TABLES[after + 1][(w >> 8) & 0xFF] ^ TABLES[after][w & 0xFF]);
}

}  // namespace

std::uint32_t crc32_slice16(std::uint32_t crc, const std::uint8_t *p, std::size_t n) {
    // Within a step, the byte that has k bytes after it is looked up in
    // TABLES[k]; the register enters XORed into the first four bytes. The
    // twelve lookups that do not depend on the register come first, so that
    // only four lookups and three XORs lie on the chain from step to step
    // (twice the speed of the plain left-to-right order).
    while (n >= 16) {
        const std::uint32_t rest = (lookup4(load_u32be(p + 4), 8) ^ lookup4(load_u32be(p + 8), 4)) ^
                                   lookup4(load_u32be(p + 12), 0);
        crc = rest ^ lookup4(crc ^ load_u32be(p), 12);
        p += 16;
        n -= 16;
    }
    if (n >= 8) {
        crc = lookup4(load_u32be(p + 4), 0) ^ lookup4(crc ^ load_u32be(p), 4);
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n) {
        crc = (crc << 8) ^ BYTE_TABLE[(crc >> 24) ^ *p++];
    }
    return crc;
}

}  // namespace tessa::crc
