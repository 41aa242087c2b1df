// Carry-less-multiply CRC kernel on 128-bit registers (PCLMULQDQ with SSE4.1).
// Eight independent accumulators keep the multiplier busy: each step folds
// every accumulator forward by 128 bytes onto the next eight blocks.
#include "common/internal/crc32_clmul.h"

namespace tessa::crc {

using namespace clmul;

TESSA_TARGET_PCLMUL std::uint32_t crc32_pclmul(std::uint32_t crc, const std::uint8_t *p,
                                               std::size_t n) {
    if (n < 16) {
        return crc32_slice16(crc, p, n);
    }
    constexpr std::size_t LANES = 8;
    constexpr std::size_t STRIDE = LANES * 16;
    const __m128i reverse = byte_reverse_mask128();
    const __m128i first =
        _mm_xor_si128(load128(p, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    if (n < STRIDE) {
        return finish128(first, p + 16, n - 16);
    }

    __m128i acc[LANES];
    acc[0] = first;
    for (std::size_t i = 1; i < LANES; ++i) {
        acc[i] = load128(p + 16 * i, reverse);
    }
    p += STRIDE;
    n -= STRIDE;
    const __m128i k_stride = fold_constants128(fold_by(STRIDE * 8));
    while (n >= STRIDE) {
        for (std::size_t i = 0; i < LANES; ++i) {
            acc[i] = _mm_xor_si128(fold128(acc[i], k_stride), load128(p + 16 * i, reverse));
        }
        p += STRIDE;
        n -= STRIDE;
    }

    // Accumulator i lies (7 - i) blocks of 128 bits before the last one.
    const __m128i k[LANES - 1] = {
        fold_constants128(fold_by(7 * 128)), fold_constants128(fold_by(6 * 128)),
        fold_constants128(fold_by(5 * 128)), fold_constants128(fold_by(4 * 128)),
        fold_constants128(fold_by(3 * 128)), fold_constants128(fold_by(2 * 128)),
        fold_constants128(fold_by(1 * 128)),
    };
    __m128i sum = acc[LANES - 1];
    for (std::size_t i = 0; i < LANES - 1; ++i) {
        sum = _mm_xor_si128(sum, fold128(acc[i], k[i]));
    }
    return finish128(sum, p, n);
}

}  // namespace tessa::crc
