// The codes file: a 20-byte header, then the payload of group records.
//
//   offset 0   checksum      codes_checksum of the payload
//   offset 4   payload size  bytes from offset 20 (a negative int32 is invalid)
//   offset 8   group count   }
//   offset 12  cheat count   } totals of the records in the payload
//   offset 16  line count    }
//
// All values little-endian. Only the payload is covered by the checksum.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t CODES_HEADER_SIZE = 20;
// What the converter writes in the checksum field; the fixer replaces it.
inline constexpr std::uint32_t CHECKSUM_PLACEHOLDER = 0xDEADBEEF;
// XORed into the CRC of the payload to give the stored checksum.
inline constexpr std::uint32_t CODES_CHECKSUM_XOR = 0x5FA27ED6;

struct CodesHeader {
    std::uint32_t checksum;
    std::uint32_t payload_size;
    std::uint32_t group_count;
    std::uint32_t cheat_count;
    std::uint32_t line_count;
};

// Serialises the header into its 20 on-disk bytes.
void encode_codes_header(const CodesHeader &header, std::uint8_t out[CODES_HEADER_SIZE]);
// Parses the 20 on-disk bytes of a header.
CodesHeader decode_codes_header(const std::uint8_t in[CODES_HEADER_SIZE]);

// The checksum stored in a codes header for this payload.
std::uint32_t codes_checksum(const void *payload, std::size_t length);
// Turns a CRC continued over the whole payload (from 0) into the stored checksum.
inline std::uint32_t codes_checksum_from_crc(std::uint32_t crc) {
    return crc ^ CODES_CHECKSUM_XOR;
}
