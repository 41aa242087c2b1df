// The walks of the two file formats as tessadump and the page take them: each
// checks a whole file against its format and hands the tree, in file order,
// to a TreeSink. Nothing is held in memory but the record being read, so any
// file can be walked in constant memory.
#pragma once

#include "common/bytes_io.h"
#include "common/cheats_walk.h"
#include "common/codes_walk.h"
#include "common/error.h"

namespace tessa::dumper {

using Level = RecordLevel;
using tessa::TreeSink;

// Records actually present, summed over the whole file.
using Totals = cheats::WalkTotals;
using CheatsSummary = cheats::WalkSummary;
using CodesSummary = codes::WalkSummary;

// A walk's result is the first thing wrong with the file (Malformed: what and
// where, e.g. "cheats file ends inside a cheat name" at offset 12), or the
// System error that stopped it, or NO_ERROR. Walks read `source` from the
// offsets of the file itself, whatever was read from it before.

// Walks source as a cheats file, up to its end marker (the walk every program
// shares, common/cheats_walk.h); Malformed when the file ends before the
// marker, Invalid when it holds more than cheats::MAX_GROUPS groups.
Error walk_cheats(ByteSource &source, TreeSink &sink, CheatsSummary *summary);

// Walks source as a codes file (common/codes_walk.h).
inline Error walk_codes(ByteSource &source, TreeSink &sink, CodesSummary *summary) {
    return codes::walk(source, sink, summary);
}

// The codes_checksum of the payload (common/codes_walk.h).
using codes::payload_checksum;

}  // namespace tessa::dumper
