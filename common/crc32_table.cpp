/*
 * Reference CRC kernel: each byte is XORed into the register's top byte, then shifted through one
 * table lookup.
 */
#include "common/internal/crc32_internal.h"

namespace tessa::crc {

std::uint32_t crc32_bytewise(std::uint32_t crc, const std::uint8_t *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        crc = (crc << 8) ^ BYTE_TABLE[(crc >> 24) ^ p[i]];
    }
    return crc;
}

}  // namespace tessa::crc
