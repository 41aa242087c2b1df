// tessapack's reading of text: the text tessadump prints (the exact form,
// which says everything a file holds), and the loose lists codes are posted
// in on websites (names and code lines, everything else computed). Both are
// described in docs/format.md, "Text form".
//
// The text is read a line at a time, as a stream, and turned into the events
// of the JSON that says the same tree (PackEvents): the same writer, limits
// and checksum make the file. Memory is bounded by the longest line and the
// largest cheat.
#pragma once

#include "common/json_limits.h"
#include "packer/json_text.h"
#include "packer/pack.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::packer {

// The longest line of text read: a cheats name of the most units tessapack
// takes, each written as a unit in hexadecimal ("units" and 9 bytes a unit),
// with room to spare.
inline constexpr std::size_t MAX_TEXT_LINE = 10u << 20;

// The group that a list's cheats before its first "[Group]" line go into.
inline constexpr char LIST_DEFAULT_GROUP[] = "Cheats";

// Whether the input whose text starts with piece[0 .. n) is JSON: its first
// character after blanks (and line ends) is '{'.
bool starts_as_json(const char *piece, std::size_t n);

// Whether `s` is a code line as a list writes it: two hexadecimal words of 1
// to 8 digits (a word of fewer than 8 digits needs a decimal digit among
// them, so that words such as "Add" or "Face" stay names), separated by
// blanks or a colon, or 16 digits together; blanks around it are allowed.
bool list_code_line(std::string_view s, std::uint32_t words[2]);

// What the reader says of text it is asked to read past the lines it cannot
// place (the page shows it before a paste goes in). Such a line is noted and
// passed over as if it were blank; so are the code lines that follow a name
// or heading passed over, up to the next name placed (they were written for
// it, not for the cheat before). What breaks a limit of the file, and text
// that is not text (a line too long, broken UTF-16), still stop the reading.
struct TextReport {
    struct Unplaced {
        std::uint64_t line = 0;
        std::string message;  // "line L, column C: <what>: '<the line>'"
    };
    std::size_t keep = 1000;         // the unplaced lines noted at most
    std::vector<Unplaced> unplaced;  // the first `keep`, in order
    std::uint64_t unplaced_count = 0;
    bool exact = false;     // tessadump's exact form
    bool headings = false;  // a list with a "[Group]" line
};

// Reads the text form (exact or list) from `text` and writes the file it
// describes to the sink `target` opens, as pack() does for JSON. A list's
// file is in `list_format`; the exact form names its own. Errors about the
// text are "line L, column C: <what>: '<the line>'". With a report, the
// lines it cannot place are noted there and passed over (see TextReport);
// text of nothing but such lines gives a file of no groups.
PackResult pack_text(JsonText &text, OutputTarget &target, Format list_format,
                     TextReport *report = nullptr);

}  // namespace tessa::packer
