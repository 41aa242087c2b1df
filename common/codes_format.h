// The codes file: a 20-byte header, then the payload of group records.
//
//   offset 0   checksum      codes_checksum of the payload
//   offset 4   payload size  bytes from offset 20 (a negative int32 is invalid)
//   offset 8   group count   }
//   offset 12  cheat count   } totals of the records in the payload
//   offset 16  line count    }
//
// The payload holds group count group records, each followed by its cheat
// records; a cheat record is followed by its code lines:
//
//   record head:  a 16-bit count (cheats of a group, lines of a cheat;
//                 signed, <= 0 means none follow), a name-size byte n >= 1,
//                 then n bytes: the ASCII name and its terminating 0 byte
//   code line:    word0 then word1, 4 bytes each
//
// All values little-endian. Only the payload is covered by the checksum.
#pragma once

#include "common/le.h"

#include <cstddef>
#include <cstdint>

namespace tessa {

inline constexpr std::size_t CODES_HEADER_SIZE = 20;
// Offsets of the header fields.
inline constexpr std::size_t CODES_CHECKSUM_OFFSET = 0;
inline constexpr std::size_t CODES_PAYLOAD_SIZE_OFFSET = 4;
inline constexpr std::size_t CODES_GROUP_COUNT_OFFSET = 8;
inline constexpr std::size_t CODES_CHEAT_COUNT_OFFSET = 12;
inline constexpr std::size_t CODES_LINE_COUNT_OFFSET = 16;
// What the converter writes in the checksum field; the fixer replaces it.
inline constexpr std::uint32_t CHECKSUM_PLACEHOLDER = 0xDEADBEEF;
// XORed into the CRC of the payload to give the stored checksum.
inline constexpr std::uint32_t CODES_CHECKSUM_XOR = 0x5FA27ED6;
// The largest payload: the size is a signed 32-bit value, and one with its
// top bit set (negative) makes the file invalid for every program.
inline constexpr std::uint64_t CODES_MAX_PAYLOAD_SIZE = 0x7FFFFFFF;
// Whether a codes file may hold a payload of `size` bytes, as its header
// says or as a writer has it so far.
inline constexpr bool codes_payload_size_valid(std::uint64_t size) {
    return size <= CODES_MAX_PAYLOAD_SIZE;
}

// A record head without its name: the 16-bit count and the name-size byte.
inline constexpr std::size_t CODES_RECORD_OVERHEAD = 3;
// The longest name a record can hold: its size byte counts the 0 byte too.
inline constexpr std::size_t CODES_MAX_NAME_LENGTH = 254;
// Bytes of one code line.
inline constexpr std::size_t CODES_LINE_BYTES = 8;

// Stores a record head in front of its name: the 16-bit count (cheats of a
// group, lines of a cheat) and the name-size byte. The name's bytes and its
// 0 byte, `name_size` bytes in all, are the caller's, at head +
// CODES_RECORD_OVERHEAD. Returns the bytes of the head with its name.
inline std::size_t store_codes_record_head(std::uint8_t *head, std::int16_t count,
                                           std::size_t name_size) {
    store_u16le(head, static_cast<std::uint16_t>(count));
    head[2] = static_cast<std::uint8_t>(name_size);
    return CODES_RECORD_OVERHEAD + name_size;
}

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

}  // namespace tessa
