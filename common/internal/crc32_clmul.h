// Shared pieces of the x86-64 carry-less-multiply CRC kernels: the 128-bit
// steps every width of kernel ends with. How folding works, and the constants,
// are in crc32_fold.h.
#pragma once

#include "common/internal/crc32_fold.h"
#include "common/internal/crc32_internal.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define TESSA_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))

namespace tessa::crc::clmul {

TESSA_TARGET_PCLMUL inline __m128i fold_constants128(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// Reverses the 16 bytes of a block, giving the most-significant-bit-first order.
TESSA_TARGET_PCLMUL inline __m128i byte_reverse_mask128() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

TESSA_TARGET_PCLMUL inline __m128i load128(const std::uint8_t *p, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
}

// acc * x^distance, congruent mod P and lined up with the block `distance` bits on.
TESSA_TARGET_PCLMUL inline __m128i fold128(__m128i acc, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), _mm_clmulepi64_si128(acc, k, 0x00));
}

// R * x^32 mod P for a 128-bit R.
TESSA_TARGET_PCLMUL inline std::uint32_t reduce128(__m128i r) {
    constexpr std::uint64_t K96 = xpow_mod(96);
    constexpr std::uint64_t K64 = xpow_mod(64);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(K64), static_cast<long long>(K96));
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(POLY_FULL), static_cast<long long>(MU));
    // R * x^32 = R_hi * x^96 + R_lo * x^32: fold the high half, keep the low
    // half shifted up by 32; at most 96 bits remain.
    __m128i t =
        _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x01), _mm_slli_si128(_mm_move_epi64(r), 4));
    // Fold the top 32 of those 96 bits by x^64: at most 64 bits remain.
    const __m128i u =
        _mm_xor_si128(_mm_clmulepi64_si128(_mm_srli_si128(t, 8), k, 0x10), _mm_move_epi64(t));
    // Barrett: q = floor(U / P) = floor((U >> 32) * MU / x^32), and the CRC
    // is the low 32 bits of U - q * P.
    const __m128i q =
        _mm_srli_epi64(_mm_clmulepi64_si128(_mm_srli_epi64(u, 32), barrett, 0x00), 32);
    t = _mm_xor_si128(u, _mm_clmulepi64_si128(q, barrett, 0x10));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(t));
}

// Folds the whole 16-byte blocks at p into acc, which stands for everything
// before p, reduces it to the CRC register and lets the byte tables take the
// last n % 16 bytes.
TESSA_TARGET_PCLMUL inline std::uint32_t finish128(__m128i acc, const std::uint8_t *p,
                                                   std::size_t n) {
    const __m128i reverse = byte_reverse_mask128();
    const __m128i k128 = fold_constants128(fold_by(128));
    while (n >= 16) {
        acc = _mm_xor_si128(fold128(acc, k128), load128(p, reverse));
        p += 16;
        n -= 16;
    }
    return crc32_slice16(reduce128(acc), p, n);
}

}  // namespace tessa::crc::clmul
