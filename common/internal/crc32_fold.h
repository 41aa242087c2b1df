// The constants of the carry-less-multiply CRC kernels, derived at compile
// time from the polynomial; shared by every instruction set's kernels.
//
// How folding works. The CRC of a message M, from a zero register, is
// M(x) * x^32 mod P(x), with the first message bit as the highest coefficient;
// any part of M may be replaced by something congruent to it mod P without
// changing the result. Measured in the units of a later block B, a 128-bit
// block A that starts D bits before B contributes A(x) * x^D. Splitting A into
// 64-bit halves,
//     A * x^D = A_hi * x^(D+64) + A_lo * x^D
//            == A_hi * (x^(D+64) mod P) + A_lo * (x^D mod P)        (mod P),
// two 64x32-bit carry-less products of at most 95 bits, which line up with B
// and are XORed into it. Repeating this folds any number of blocks into one
// 128-bit value R, whose CRC is then R * x^32 mod P: two more folds bring it
// down to 64 bits, and a Barrett reduction finishes it.
//
// Bit order: the CRC is most-significant-bit first, so a 16-byte block is
// byte-reversed after loading; its first byte then sits in bits 127..120, its
// first bit at bit 127, which is exactly the coefficient order the
// carry-less multiplier uses. The initial CRC is XORed into the top 32 bits of
// the first block, as the table algorithm does with its register.
#pragma once

#include "common/internal/crc32_internal.h"

#include <cstdint>

namespace tessa::crc::clmul {

// x^k mod P, by shifting 1 left k times and subtracting (XORing) P each time
// the x^32 term appears: the polynomial arithmetic of the CRC register itself.
consteval std::uint64_t xpow_mod(unsigned k) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < k; ++i) {
        r = (r & 0x80000000u) ? (r << 1) ^ POLY : (r << 1);
    }
    return r;
}

// floor(x^64 / P) by schoolbook long division over GF(2): bring down the 65
// dividend bits of x^64 one at a time; whenever the running remainder reaches
// degree 32 the quotient bit is 1 and P is subtracted. The quotient has degree
// 32, so it needs 33 bits.
consteval std::uint64_t barrett_mu() {
    std::uint32_t rem = 0;
    std::uint64_t quot = 0;
    for (int degree = 64; degree >= 0; --degree) {
        const std::uint32_t bit = degree == 64 ? 1 : 0;
        const bool reaches_x32 = (rem & 0x80000000u) != 0;
        rem = (rem << 1) | bit;
        if (reaches_x32) {
            rem ^= POLY;
        }
        quot = (quot << 1) | (reaches_x32 ? 1 : 0);
    }
    return quot;
}

// The low 64 bits of the carry-less product a * b.
consteval std::uint64_t clmul_low64(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) {
        if ((b >> i) & 1) {
            r ^= a << i;
        }
    }
    return r;
}

// P with its x^32 term.
inline constexpr std::uint64_t POLY_FULL = (std::uint64_t{1} << 32) | POLY;
inline constexpr std::uint64_t MU = barrett_mu();

static_assert(xpow_mod(32) == POLY);
// x^64 = MU * P + (x^64 mod P): below bit 64 the product equals the remainder.
static_assert(MU >> 32 == 1 && clmul_low64(MU, POLY_FULL) == xpow_mod(64));

// The pair of multipliers that folds a 128-bit block forward by `distance`
// bits: x^(distance+64) mod P for its high half, x^distance mod P for its low
// half. The order matches a register whose high lane multiplies the high half.
struct FoldConstants {
    std::uint64_t hi;
    std::uint64_t lo;
};
consteval FoldConstants fold_by(unsigned distance) {
    return {xpow_mod(distance + 64), xpow_mod(distance)};
}

}  // namespace tessa::crc::clmul
