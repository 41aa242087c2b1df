// Walks of the two file formats: each checks a whole file against its format
// and hands the tree, in file order, to a sink. Nothing is held in memory but
// the record being read, so any file can be walked in constant memory.
#pragma once

#include "common/bytes_io.h"
#include "common/cheats_walk.h"
#include "common/codes_format.h"
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessa::dumper {

using Level = RecordLevel;

// Receives the tree as a walk meets it. Every record is begin_record, its name
// (units or bytes), end_name, its children (cheats or code lines), end_record.
// The base ignores everything, which makes a walk a pure check.
class TreeSink {
  public:
    virtual ~TreeSink() = default;
    // A group or cheat record starts.
    virtual void begin_record(Level) {}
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
    virtual void end_record(Level) {}
};

// Records actually present, summed over the whole file.
using Totals = cheats::WalkTotals;
using CheatsSummary = cheats::WalkSummary;

struct CodesSummary {
    CodesHeader header{};
    Totals totals;
};

// A walk's result is the first thing wrong with the file (Malformed: what and
// where, e.g. "cheats file ends inside a cheat name" at offset 12), or the
// System error that stopped it, or NO_ERROR. Walks read `source` from the
// offsets of the file itself, whatever was read from it before.

// Walks source as a cheats file, up to its end marker (the walk every program
// shares, common/cheats_walk.h); Malformed when the file ends before the
// marker, Invalid when it holds more than cheats::MAX_GROUPS groups.
Error walk_cheats(ByteSource &source, TreeSink &sink, CheatsSummary *summary);

// Walks source as a codes file and checks that its header agrees with it: the
// payload size is at most CODES_MAX_PAYLOAD_SIZE and is the number of bytes
// after the header, the group count
// records fill the payload exactly, every name size is at least 1 and the
// name's last byte is 0, and the cheat and line counts are the totals of the
// payload's records.
Error walk_codes(ByteSource &source, TreeSink &sink, CodesSummary *summary);

// Computes codes_checksum over the bytes from offset 20, payload_size of
// them; Malformed or System when they cannot all be read.
Error payload_checksum(ByteSource &source, std::uint32_t payload_size, std::uint32_t *checksum);

// Reads one record again, at `offset` of a file a walk has accepted (the
// offset its begin_record was at), for a reader that goes back to records in
// any order (the page): begin_record, its name, end_name, and for a cheat
// with `lines`, its code lines. The caller ends the record. `codes` says the
// file's format. Malformed where the bytes there are no such record.
Error read_record(ByteSource &source, bool codes, Level level, std::uint64_t offset, TreeSink &sink,
                  bool lines);

}  // namespace tessa::dumper
