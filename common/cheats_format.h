// The cheats file, as every program reads it.
//
// All values little-endian; no magic number and no version field:
//   offset 0  header word 0  }  kept, otherwise unused
//   offset 4  header word 1  }
//   offset 8  group records, ended by a group whose first name unit is
//             END_MARKER; nothing after the marker is part of the file.
//
//   group record:  name units, a 16-bit cheat count c, then c cheat records
//   cheat record:  name units, a 16-bit line count l, then l code lines
//   name units:    4 bytes each, up to and including a unit equal to 0 as a
//                  whole; only the low 16 bits of a unit are text (UTF-16)
//   code line:     word0 then word1, 4 bytes each, never interpreted
//
// Counts are signed: 0 and every negative value mean that no records follow.
// A file that ends anywhere before its end marker is invalid, and so is one
// of more than MAX_GROUPS groups. END_MARKER is the end only as the first
// unit of a group name: anywhere else it is an ordinary unit.
#pragma once

#include "common/le.h"

#include <cstddef>
#include <cstdint>

namespace tessa::cheats {

// The two header words.
inline constexpr std::size_t HEADER_SIZE = 8;
// The first unit of a group name that ends the file instead.
inline constexpr std::uint32_t END_MARKER = 0xFFFFFFFF;
// Bytes of one name unit.
inline constexpr std::size_t UNIT_BYTES = 4;
// Bytes of one code line in both file formats: word0, then word1.
inline constexpr std::size_t CODE_LINE_BYTES = 8;

// The most groups a cheats file holds. Every program refuses a file with
// more as invalid (the shared walk, common/cheats_walk.h, decides it), and
// tessapack writes none.
inline constexpr std::size_t MAX_GROUPS = 1024;
// The most records a count can announce: a signed 16-bit count (in both
// formats) says 32767 at most.
inline constexpr std::size_t MAX_RECORD_COUNT = 32767;
// The longest transliterated name kept: a codes file stores the name's length
// plus 1 in one byte. Longer names keep their longest prefix of whole units
// that fits.
inline constexpr std::size_t MAX_NAME_LENGTH = 254;
// Room for a transliterated name and its terminating 0 byte.
inline constexpr std::size_t NAME_BUFFER_SIZE = 256;

// The bytes of a record head whose name has `units` units: the units, the
// unit 0 that ends the name, and the 16-bit count.
inline constexpr std::size_t record_head_size(std::size_t units) {
    return (units + 1) * UNIT_BYTES + 2;
}

// Stores the rest of a record head behind its name: the name's `units` units
// are the caller's, at `head` (none of them 0 as a whole); the unit 0 that
// ends the name and the 16-bit count (cheats of a group, lines of a cheat)
// follow them. Returns record_head_size(units).
inline std::size_t store_record_head(std::uint8_t *head, std::size_t units, std::int16_t count) {
    std::uint8_t *const end = head + units * UNIT_BYTES;
    store_u32le(end, 0);
    store_u16le(end + UNIT_BYTES, static_cast<std::uint16_t>(count));
    return record_head_size(units);
}

}  // namespace tessa::cheats
