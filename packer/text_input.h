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
#include <string_view>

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

// Reads the text form (exact or list) from `text` and writes the file it
// describes to the sink `target` opens, as pack() does for JSON. A list's
// file is in `list_format`; the exact form names its own. Errors about the
// text are "line L, column C: <what>: '<the line>'".
PackResult pack_text(JsonText &text, OutputTarget &target, Format list_format);

}  // namespace tessa::packer
