// Carry-less-multiply CRC kernel on 128-bit NEON registers (PMULL and PMULL2
// of the ARMv8 crypto extension). It folds as crc32_fold.h describes, with the
// same constants as the x86-64 kernels: four independent accumulators take 64
// bytes per step, so that each one's multiply latency hides behind the other
// three, and the remaining 16-byte blocks fold into one before the reduction.
//
// Only this file is built with the crypto extension, and only its functions
// carry it (the target attribute), so the rest of the library keeps the
// baseline instruction set and the dispatcher offers this kernel only when the
// CPU reports PMULL.
#include "common/internal/crc32_fold.h"
#include "common/internal/crc32_internal.h"

#include <arm_neon.h>

#if defined(__clang__)
#define TESSA_TARGET_PMULL __attribute__((target("crypto")))
#else
#define TESSA_TARGET_PMULL __attribute__((target("+crypto")))
#endif

namespace tessa::crc {

namespace {

using namespace clmul;

// A register with k.lo in its low lane and k.hi in its high lane.
TESSA_TARGET_PMULL inline poly64x2_t fold_constants(FoldConstants k) {
    return vreinterpretq_p64_u64(vcombine_u64(vcreate_u64(k.lo), vcreate_u64(k.hi)));
}

// Sixteen bytes in most-significant-bit-first order: the first byte in bits
// 127..120. REV64 reverses the bytes of each half, EXT swaps the halves.
TESSA_TARGET_PMULL inline uint8x16_t load_reversed(const std::uint8_t *p) {
    const uint8x16_t halves_reversed = vrev64q_u8(vld1q_u8(p));
    return vextq_u8(halves_reversed, halves_reversed, 8);
}

// acc * x^distance, congruent mod P, for the constants of fold_by(distance):
// the low half times the low constant (PMULL), the high half times the high
// one (PMULL2).
TESSA_TARGET_PMULL inline uint8x16_t fold(uint8x16_t acc, poly64x2_t k) {
    const poly64x2_t a = vreinterpretq_p64_u8(acc);
    const poly128_t low = vmull_p64(vgetq_lane_p64(a, 0), vgetq_lane_p64(k, 0));
    const poly128_t high = vmull_high_p64(a, k);
    return veorq_u8(vreinterpretq_u8_p128(low), vreinterpretq_u8_p128(high));
}

// The 128-bit carry-less product of two 64-bit values, as two 64-bit lanes.
TESSA_TARGET_PMULL inline uint64x2_t multiply(std::uint64_t a, std::uint64_t b) {
    return vreinterpretq_u64_p128(vmull_p64(a, b));
}

// R * x^32 mod P for a 128-bit R: the steps of the x86-64 kernels' reduction.
TESSA_TARGET_PMULL std::uint32_t reduce(uint8x16_t r) {
    const uint64x2_t halves = vreinterpretq_u64_u8(r);
    const std::uint64_t r_lo = vgetq_lane_u64(halves, 0);
    const std::uint64_t r_hi = vgetq_lane_u64(halves, 1);
    // R * x^32 = R_hi * x^96 + R_lo * x^32: fold the high half, keep the low
    // half shifted up by 32; at most 96 bits remain.
    const uint64x2_t t = veorq_u64(multiply(r_hi, xpow_mod(96)),
                                   vcombine_u64(vcreate_u64(r_lo << 32), vcreate_u64(r_lo >> 32)));
    // Fold the top 32 of those 96 bits by x^64: at most 64 bits remain.
    const std::uint64_t u =
        vgetq_lane_u64(multiply(vgetq_lane_u64(t, 1), xpow_mod(64)), 0) ^ vgetq_lane_u64(t, 0);
    // Barrett: q = floor(U / P) = floor((U >> 32) * MU / x^32), and the CRC
    // is the low 32 bits of U - q * P. Both products fit in 64 bits.
    const std::uint64_t q = vgetq_lane_u64(multiply(u >> 32, MU), 0) >> 32;
    return static_cast<std::uint32_t>(u ^ vgetq_lane_u64(multiply(q, POLY_FULL), 0));
}

}  // namespace

TESSA_TARGET_PMULL std::uint32_t crc32_pmull(std::uint32_t crc, const std::uint8_t *p,
                                             std::size_t n) {
    if (n < 16) {
        return crc32_slice16(crc, p, n);
    }
    // The register enters the top 32 bits of the first block.
    const uint8x16_t initial =
        vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(0), vcreate_u64(std::uint64_t{crc} << 32)));
    uint8x16_t sum = veorq_u8(load_reversed(p), initial);  // everything before p + 16
    p += 16;
    n -= 16;
    if (n >= 48) {
        // Four accumulators, named rather than an array so that they stay in
        // registers: a0 holds the oldest 16 bytes of each 64, a3 the newest.
        uint8x16_t a0 = sum;
        uint8x16_t a1 = load_reversed(p);
        uint8x16_t a2 = load_reversed(p + 16);
        uint8x16_t a3 = load_reversed(p + 32);
        p += 48;
        n -= 48;
        const poly64x2_t k512 = fold_constants(fold_by(512));
        while (n >= 64) {
            a0 = veorq_u8(fold(a0, k512), load_reversed(p));
            a1 = veorq_u8(fold(a1, k512), load_reversed(p + 16));
            a2 = veorq_u8(fold(a2, k512), load_reversed(p + 32));
            a3 = veorq_u8(fold(a3, k512), load_reversed(p + 48));
            p += 64;
            n -= 64;
        }
        // a0, a1 and a2 lie 384, 256 and 128 bits before a3.
        sum = veorq_u8(veorq_u8(a3, fold(a2, fold_constants(fold_by(128)))),
                       veorq_u8(fold(a1, fold_constants(fold_by(256))),
                                fold(a0, fold_constants(fold_by(384)))));
    }

    // The whole 16-byte blocks that remain, then the last n % 16 bytes by table.
    const poly64x2_t k128 = fold_constants(fold_by(128));
    while (n >= 16) {
        sum = veorq_u8(fold(sum, k128), load_reversed(p));
        p += 16;
        n -= 16;
    }
    return crc32_slice16(reduce(sum), p, n);
}

}  // namespace tessa::crc
