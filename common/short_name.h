// Finding where a short name ends without a branch per unit.
//
// A name is a run of 4-byte units up to one that is 0 as a whole. A loop that
// looks at one unit at a time and stops at the name's end pays a mispredicted
// branch at every name, since name lengths follow no pattern; on a collection
// of many small cheats that is a good part of the conversion's time. Instead,
// the next SHORT_NAME_UNITS units are compared at once with vector
// instructions: one bit mask gives the name's end, and the units are handed
// back with those from the end on set to 0, so that the transliteration of a
// short name is a fixed run of steps.
//
// Where the build has no such instructions, TESSA_HAS_SHORT_NAMES is not
// defined, nor ShortName: the converter keeps its unit-by-unit loop alone.
#pragma once

#include "common/le.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TESSA_HAS_SHORT_NAMES 1
#define TESSA_SHORT_NAMES_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#define TESSA_HAS_SHORT_NAMES 1
#endif

namespace tessa::cheats {

// Units looked at together, and their bytes.
inline constexpr std::size_t SHORT_NAME_UNITS = 16;
inline constexpr std::size_t SHORT_NAME_BYTES = SHORT_NAME_UNITS * 4;

#if defined(TESSA_HAS_SHORT_NAMES)

// The SHORT_NAME_UNITS units (4 little-endian bytes each) at `units`, which
// must all be readable.
class ShortName {
  public:
#if defined(TESSA_SHORT_NAMES_SSE2)
    explicit ShortName(const std::uint8_t *units) {
        __m128i raw[4];
        for (int j = 0; j < 4; ++j) {
            raw[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 16 * j));
        }
        // One bit per unit, in unit order, set where the unit is 0. Signed
        // saturation keeps a value 0 exactly when it was 0, so two packs
        // bring the 16 units down to one byte each.
        const auto zero_bits = [](__m128i a, __m128i b, __m128i c, __m128i d) {
            const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        };
        text_end_ = first(zero_bits(_mm_slli_epi32(raw[0], 16), _mm_slli_epi32(raw[1], 16),
                                    _mm_slli_epi32(raw[2], 16), _mm_slli_epi32(raw[3], 16)));
        end_ = ends_text(units) ? text_end_ : first(zero_bits(raw[0], raw[1], raw[2], raw[3]));
        const __m128i ends = _mm_set1_epi32(static_cast<int>(end_));
        for (int j = 0; j < 4; ++j) {
            const __m128i index = _mm_setr_epi32(4 * j, 4 * j + 1, 4 * j + 2, 4 * j + 3);
            units_[j] = _mm_and_si128(raw[j], _mm_cmplt_epi32(index, ends));
        }
    }

    // The low 16 bits of unit I; 0 from the name's end on.
    template <std::size_t I>
    std::uint16_t unit() const {
        return static_cast<std::uint16_t>(_mm_extract_epi16(units_[I / 4], (I % 4) * 2));
    }
#else
    explicit ShortName(const std::uint8_t *units) {
        uint32x4_t raw[4];
        for (int j = 0; j < 4; ++j) {
            raw[j] = vreinterpretq_u32_u8(vld1q_u8(units + 16 * j));
        }
        // Four bits per unit, in unit order, set where the unit is 0: each
        // unit's test narrowed to a byte, and the bytes halved.
        const auto zero_nibbles = [](const uint32x4_t *v) {
            const uint16x8_t lo =
                vcombine_u16(vmovn_u32(vceqzq_u32(v[0])), vmovn_u32(vceqzq_u32(v[1])));
            const uint16x8_t hi =
                vcombine_u16(vmovn_u32(vceqzq_u32(v[2])), vmovn_u32(vceqzq_u32(v[3])));
            const uint8x16_t bytes = vcombine_u8(vmovn_u16(lo), vmovn_u16(hi));
            return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)),
                                 0);
        };
        const auto nibble_first = [](std::uint64_t nibbles) {
            return nibbles == 0 ? static_cast<unsigned>(SHORT_NAME_UNITS)
                                : static_cast<unsigned>(__builtin_ctzll(nibbles)) / 4;
        };
        const uint32x4_t low_half = vdupq_n_u32(0xFFFF);
        const uint32x4_t low[4] = {vandq_u32(raw[0], low_half), vandq_u32(raw[1], low_half),
                                   vandq_u32(raw[2], low_half), vandq_u32(raw[3], low_half)};
        text_end_ = nibble_first(zero_nibbles(low));
        end_ = ends_text(units) ? text_end_ : nibble_first(zero_nibbles(raw));
        const uint32x4_t ends = vdupq_n_u32(end_);
        for (unsigned j = 0; j < 4; ++j) {
            const std::uint32_t lanes[4] = {4 * j, 4 * j + 1, 4 * j + 2, 4 * j + 3};
            units_[j] = vandq_u32(raw[j], vcltq_u32(vld1q_u32(lanes), ends));
        }
    }

    // The low 16 bits of unit I; 0 from the name's end on.
    template <std::size_t I>
    std::uint16_t unit() const {
        return vgetq_lane_u16(vreinterpretq_u16_u32(units_[I / 4]), (I % 4) * 2);
    }
#endif

    // Whether the name ends among these units, with its text whole: no unit
    // before its end has a low half of 0 (where the text would end early).
    bool whole() const {
        return end_ == text_end_ && end_ < SHORT_NAME_UNITS;
    }
    // The index of the first unit that is 0 as a whole: the name's end.
    unsigned end() const {
        return end_;
    }

  private:
    // Whether the first unit with a low half of 0, found already, is 0 as a
    // whole and so the name's end too, as it nearly always is: one load
    // instead of a second search.
    bool ends_text(const std::uint8_t *units) const {
        return text_end_ < SHORT_NAME_UNITS && load_u32le(units + 4 * text_end_) == 0;
    }

    static unsigned first(unsigned bits) {
        return static_cast<unsigned>(__builtin_ctz(bits | 1u << SHORT_NAME_UNITS));
    }

#if defined(TESSA_SHORT_NAMES_SSE2)
    __m128i units_[4];
#else
    uint32x4_t units_[4];
#endif
    unsigned end_;       // SHORT_NAME_UNITS when no unit is 0
    unsigned text_end_;  // the first unit with a low half of 0, or as end_
};
#endif

}  // namespace tessa::cheats
