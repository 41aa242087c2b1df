// CRC-32 as the codes format uses it: generator polynomial 0x04C11DB7,
// processed most significant bit first, not reflected, no final inversion and
// no length appended. Check value: crc32_msb(0, "123456789", 9) == 0x89A1897F.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessa {

// Continues the CRC `initial` over `length` bytes; crc32_msb(crc32_msb(0, a), b)
// equals the CRC of a followed by b.
std::uint32_t crc32_msb(std::uint32_t initial, const void *bytes, std::size_t length);

// The CRC of a followed by b, from crc_a (the CRC of a, from any initial
// value) and crc_b (the CRC of b from 0) and the length of b. Lets separate
// parts of a buffer be checksummed independently and joined afterwards.
std::uint32_t crc32_msb_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace tessa
