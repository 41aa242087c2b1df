// The two outputs of tessadump: indented text and JSON. A printer is the sink
// of a walk, framed by the summary the checking walk found beforehand, and
// writes into a byte sink: a file, or a string for callers in memory.
#pragma once

#include "common/bytes_io.h"
#include "dumper/walk.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessa::dumper {

class Printer : public TreeSink {
  public:
    // Prints what comes before the tree of a cheats file. also_valid_as names
    // the other format when the file is whole in it too and nothing said
    // which was meant ("codes" or "cheats"); nullptr otherwise.
    virtual void begin_cheats(const CheatsSummary &summary, const char *also_valid_as) = 0;
    // Prints what comes before the tree of a codes file; computed_checksum is
    // codes_checksum of its payload.
    virtual void begin_codes(const CodesSummary &summary, std::uint32_t computed_checksum,
                             const char *also_valid_as) = 0;
    // The bytes after a cheats file's end marker, in pieces, after the tree.
    // Only the JSON shows them, so that packing the JSON gives the file back.
    virtual void after_end(const std::uint8_t * /*bytes*/, std::size_t /*n*/) {}
    // Prints what comes after the tree.
    virtual void finish() = 0;
};

// Indented text: a few summary lines, then one line per group, cheat and code line.
std::unique_ptr<Printer> make_text_printer(ByteSink &out);

// One JSON object: the format, the header, the totals and the tree of groups.
std::unique_ptr<Printer> make_json_printer(ByteSink &out);

}  // namespace tessa::dumper
