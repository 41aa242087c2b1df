// Builders for cheats-file bytes, so that fixtures read as the records they
// hold rather than as hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/cheats_format.h"
#include "tests/support/bytes.h"

namespace tessa::test {

// The two header words.
inline std::string cheats_header(std::uint32_t word0 = 0, std::uint32_t word1 = 0) {
    return u32le(word0) + u32le(word1);
}

// The group-name unit that ends a cheats file.
inline const std::string END_MARKER = u32le(cheats::END_MARKER);

// A name of the given units, then the terminating 0 unit.
inline std::string units(const std::vector<std::uint32_t> &name) {
    std::string s;
    for (std::uint32_t u : name) {
        s += u32le(u);
    }
    return s + u32le(0);
}

// A name of one unit per character of an ASCII string, then the 0 unit.
inline std::string ascii(std::string_view name) {
    std::vector<std::uint32_t> u;
    for (unsigned char c : name) {
        u.push_back(c);
    }
    return units(u);
}

// A group record's head: its name and a cheat count (cheat records follow).
inline std::string group_record(const std::string &name_units, std::uint16_t cheat_count) {
    return name_units + u16le(cheat_count);
}

// A cheat record with its code lines; the line count is the number of lines
// unless given.
inline std::string cheat_record(const std::string &name_units, const CodeLines &lines,
                                int line_count = -1) {
    return name_units +
           u16le(static_cast<std::uint16_t>(line_count < 0 ? static_cast<int>(lines.size())
                                                           : line_count)) +
           code_lines(lines);
}

// The small example: the header, group "X" holding one cheat "Y" with the
// code line 1, 2, and the end marker. tests/support/codes_bytes.h has what
// tessaport makes of it.
inline const std::string CHEATS_EXAMPLE =
    cheats_header() + group_record(ascii("X"), 1) + cheat_record(ascii("Y"), {{1, 2}}) + END_MARKER;

}  // namespace tessa::test
