// The two outputs of tessadump: indented text and JSON. A printer is the sink
// of a walk, framed by the summary the checking walk found beforehand, and
// writes into a byte sink: a file, or a string for callers in memory.
#pragma once

#include "common/bytes_io.h"
#include "dumper/walk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // The bytes after a cheats file's end marker, after the tree: how many
    // (called only when there are some), then the bytes in pieces. Both
    // outputs show them, so that packing either gives the file back.
    virtual void begin_after_end(std::uint64_t /*total*/) {}
    virtual void after_end(const std::uint8_t * /*bytes*/, std::size_t /*n*/) {}
    // Prints what comes after the tree.
    virtual void finish() = 0;
};

// Members a caller adds to every group and cheat of the JSON, after the
// record's name: for a reader that shows the names rather than packing them
// again (the page). The JSON printer hands them on in its own layout.
class NoteWriter {
  public:
    // A member whose value is `utf8` as a JSON string.
    virtual void text(const char *key, std::string_view utf8) = 0;
    // A member whose value is true or false.
    virtual void flag(const char *key, bool value) = 0;
    // A member whose value is a non-negative integer.
    virtual void number(const char *key, std::uint64_t value) = 0;

  protected:
    ~NoteWriter() = default;
};

class NameNotes {
  public:
    virtual ~NameNotes() = default;
    // Called once a record's name is complete, with its character units (a
    // cheats file) or its bytes (a codes file).
    virtual void cheats_name(const std::vector<std::uint32_t> & /*units*/, NoteWriter &) {}
    virtual void codes_name(const std::vector<std::uint8_t> & /*bytes*/, NoteWriter &) {}
};

// Indented text: a few summary lines, then one line per group, cheat and code
// line, then the bytes after a cheats file's end marker. tessapack reads it
// back (docs/format.md, "Text form"): a name is quoted text with escapes, or,
// for a cheats-file name with a unit whose high half is set, `units` and its
// units in hexadecimal.
std::unique_ptr<Printer> make_text_printer(ByteSink &out);

// One JSON object: the format, the header, the totals and the tree of groups.
// `notes`, when given, adds members to every record and must outlive the printer.
std::unique_ptr<Printer> make_json_printer(ByteSink &out, NameNotes *notes = nullptr);

// A name as the text output shows it between its quotes, in UTF-8: from the
// UTF-16 units of a cheats-file name (the low halves of its character
// units), or from the bytes of a codes-file name. Every character that would
// hide or reorder text is escaped, so that two different names never look
// alike.
std::string shown_name(const std::uint16_t *units, std::size_t n);
std::string shown_name(const std::uint8_t *bytes, std::size_t n);

}  // namespace tessa::dumper
