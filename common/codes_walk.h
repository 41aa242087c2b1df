// The walk of the codes format (common/codes_format.h) and its payload
// checksum, beside the cheats walk (common/cheats_walk.h).
//
// The walk checks a whole codes file against its header and hands the tree,
// in file order, to a TreeSink; nothing is held but the record being read.
// The checksum is folded over the payload a block at a time, by whatever
// reads the caller's file: tessadump and the page through a ByteSource,
// tessamend straight from its file, as two halves at once when it is large.
#pragma once

#include "common/bytes_io.h"
#include "common/cheats_walk.h"
#include "common/codes_format.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tessa {

// Receives the tree of either format as a walk meets it. Every record is
// begin_record, its name (units or bytes), end_name, its children (cheats or
// code lines), end_record. The base ignores everything, which makes a walk a
// pure check.
class TreeSink {
  public:
    virtual ~TreeSink() = default;
    // A group or cheat record starts.
    virtual void begin_record(RecordLevel) {}
    // One 32-bit character unit of a cheats-file name, whole: its low half is
    // the UTF-16 code unit, the high half is not text but part of the file.
    virtual void name_unit(std::uint32_t) {}
    // A run of `count` such units as the file stores them, 4 bytes each
    // (little-endian), from a cheats-file walk; by default handed on a unit
    // at a time. A sink that only measures names takes the run whole.
    virtual void name_units(const std::uint8_t *units, std::size_t count);
    // One byte of a codes-file name.
    virtual void name_byte(std::uint8_t) {}
    // The name is complete; count is the record's stored 16-bit count.
    virtual void end_name(std::int16_t /*count*/) {}
    // One code line of the current cheat.
    virtual void line(std::uint32_t /*word0*/, std::uint32_t /*word1*/) {}
    // The record, children included, is complete.
    virtual void end_record(RecordLevel) {}
};

namespace codes {

// What a complete walk found: the header, and the records actually present.
struct WalkSummary {
    CodesHeader header{};
    cheats::WalkTotals totals;
};

// Walks source as a codes file, from offset 0, and checks that its header
// agrees with it: the payload size is at most CODES_MAX_PAYLOAD_SIZE and is
// the number of bytes after the header, the group count records fill the
// payload exactly, every name size is at least 1 and the name's last byte is
// 0, and the cheat and line counts are the totals of the payload's records.
// The first thing wrong (Malformed: what and where), the System error that
// stopped it, or NO_ERROR.
Error walk(ByteSource &source, TreeSink &sink, WalkSummary *summary);

// Reads the group or cheat record at `offset` of a file the walk accepted:
// begin_record, its name, end_name, and for a cheat with `lines`, its code
// lines. The caller ends the record. Malformed where the bytes there are no
// such record.
Error walk_record(ByteSource &source, RecordLevel level, std::uint64_t offset, TreeSink &sink,
                  bool lines);

// ---- the payload checksum ----

// How the checksum reads the caller's file: up to `n` bytes from `offset`
// into `buffer`, their number in *got; fewer than n where the file ends.
using ReadAt = std::function<Error(unsigned char *buffer, std::size_t n, std::uint64_t offset,
                                   std::size_t *got)>;

// The CRC (crc32_msb from 0) of a stretch of the payload, or why it could
// not be had: `error` when a read failed, else `short_at` when the file
// ended inside the stretch (the offset of the read that came back short).
struct PayloadSum {
    static constexpr std::uint64_t WHOLE = UINT64_MAX;
    Error error;
    std::uint64_t short_at = WHOLE;
    std::uint32_t crc = 0;
};

// The CRC of `length` bytes from `offset`, read through buffer[0 .. capacity).
PayloadSum payload_part(const ReadAt &read, unsigned char *buffer, std::size_t capacity,
                        std::uint64_t offset, std::uint64_t length);

// The CRC of the payload (payload_size bytes from offset 20). With a second
// buffer, as two halves at once, the second on a thread of its own: a single
// thread is bound by copying the bytes out of the page cache, and two copy
// (and checksum) nearly twice as fast. The halves' CRCs are joined by
// crc32_msb_combine; the failure of the first half in file order is the one
// reported, as a single pass would report it. Where no thread can be
// started, one pass.
PayloadSum payload_crc(const ReadAt &read, unsigned char *buffer, unsigned char *second_buffer,
                       std::size_t capacity, std::uint32_t payload_size);

// The payload's codes_checksum, read from `source` 16 KiB at a time:
// Malformed ("codes file ends inside its payload") or System when the
// payload cannot all be read.
Error payload_checksum(ByteSource &source, std::uint32_t payload_size, std::uint32_t *checksum);

}  // namespace codes

}  // namespace tessa
