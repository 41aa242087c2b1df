// Carry-less-multiply CRC kernel on 512-bit registers (VPCLMULQDQ with
// AVX-512): each instruction folds four 128-bit blocks at once, and several
// independent accumulators hide the multiplier's latency.
#include "common/internal/crc32_clmul.h"

#define TESSA_TARGET_VPCLMUL512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")))

namespace tessa::crc {

using namespace clmul;

namespace {

// The zero-masked forms of broadcast and extract below do the same as the
// plain ones, whose "undefined" filler trips g++ 12's uninitialised-use warning.

// Four copies of a 128-bit value, one per lane.
TESSA_TARGET_VPCLMUL512 inline __m512i broadcast4(__m128i x) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, x);
}

// Four copies of the 128-bit fold multipliers, one per lane.
TESSA_TARGET_VPCLMUL512 inline __m512i fold_constants512(FoldConstants k) {
    return broadcast4(fold_constants128(k));
}

TESSA_TARGET_VPCLMUL512 inline __m512i load512(const std::uint8_t *p, __m512i reverse) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// Each lane of acc folded forward by the distance of k, XORed into next.
TESSA_TARGET_VPCLMUL512 inline __m512i fold512(__m512i acc, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x11),
                                     _mm512_clmulepi64_epi128(acc, k, 0x00), next, 0x96);
}

// Folds the four lanes of z (lane 0 first in the message) into one 128-bit
// block standing where lane 3 stands.
TESSA_TARGET_VPCLMUL512 inline __m128i fold_lanes(__m512i z) {
    constexpr FoldConstants K384 = fold_by(384), K256 = fold_by(256), K128 = fold_by(128);
    const __m512i k =
        _mm512_set_epi64(0, 0, static_cast<long long>(K128.hi), static_cast<long long>(K128.lo),
                         static_cast<long long>(K256.hi), static_cast<long long>(K256.lo),
                         static_cast<long long>(K384.hi), static_cast<long long>(K384.lo));
    // Lane 3 has zero multipliers: it contributes nothing here and is XORed in unchanged.
    const __m512i t = _mm512_xor_si512(_mm512_clmulepi64_epi128(z, k, 0x11),
                                       _mm512_clmulepi64_epi128(z, k, 0x00));
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, t, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, t, 1));
    return _mm_ternarylogic_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1),
                                  _mm512_maskz_extracti32x4_epi32(0xF, z, 3), 0x96);
}

}  // namespace

TESSA_TARGET_VPCLMUL512 std::uint32_t crc32_vpclmul512(std::uint32_t crc, const std::uint8_t *p,
                                                       std::size_t n) {
    if (n < 64) {
        return crc32_pclmul(crc, p, n);
    }
    constexpr std::size_t ACCS = 4;
    constexpr std::size_t STRIDE = ACCS * 64;
    const __m512i reverse = broadcast4(byte_reverse_mask128());
    __m512i z = _mm512_xor_si512(
        load512(p, reverse), _mm512_zextsi128_si512(_mm_set_epi32(static_cast<int>(crc), 0, 0, 0)));
    p += 64;
    n -= 64;

    if (n >= STRIDE - 64) {
        __m512i acc[ACCS];
        acc[0] = z;
        for (std::size_t i = 1; i < ACCS; ++i) {
            acc[i] = load512(p + 64 * (i - 1), reverse);
        }
        p += STRIDE - 64;
        n -= STRIDE - 64;
        const __m512i k_stride = fold_constants512(fold_by(STRIDE * 8));
        while (n >= STRIDE) {
            for (std::size_t i = 0; i < ACCS; ++i) {
                acc[i] = fold512(acc[i], k_stride, load512(p + 64 * i, reverse));
            }
            p += STRIDE;
            n -= STRIDE;
        }
        // Halve the accumulators until one is left: the first half folds onto
        // the second, each by the half's length.
        const __m512i k1024 = fold_constants512(fold_by(1024));
        const __m512i k512 = fold_constants512(fold_by(512));
        acc[2] = fold512(acc[0], k1024, acc[2]);
        acc[3] = fold512(acc[1], k1024, acc[3]);
        z = fold512(acc[2], k512, acc[3]);
    }

    const __m512i k512 = fold_constants512(fold_by(512));
    while (n >= 64) {
        z = fold512(z, k512, load512(p, reverse));
        p += 64;
        n -= 64;
    }
    return finish128(fold_lanes(z), p, n);
}

}  // namespace tessa::crc
