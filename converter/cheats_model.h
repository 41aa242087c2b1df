// The cheat tree as read from a cheats file: groups of named cheats, each a
// list of code lines. Names are already transliterated to ASCII.
#pragma once

#include "common/cheats_format.h"

#include <cstddef>
#include <cstdint>

namespace tessa::converter {

using cheats::CODE_LINE_BYTES;
using cheats::MAX_GROUPS;
using cheats::MAX_NAME_LENGTH;
using cheats::NAME_BUFFER_SIZE;

// One code line: two words that nothing in the system interprets. On a
// little-endian host an array of CodeLine has exactly the files' layout.
struct CodeLine {
    std::uint32_t word0;
    std::uint32_t word1;
};
static_assert(sizeof(CodeLine) == CODE_LINE_BYTES);

struct Cheat {
    char *name;               // ASCII, 0-terminated, at most MAX_NAME_LENGTH bytes
    std::int16_t line_count;  // as stored in the file; <= 0 means no lines
    CodeLine *lines;          // line_count entries, or nullptr when line_count <= 0
};

struct CheatGroup {
    char *name;                // ASCII, 0-terminated, at most MAX_NAME_LENGTH bytes
    std::int16_t cheat_count;  // as stored in the file; <= 0 means no cheats
    Cheat *cheats;             // cheat_count entries, or nullptr when cheat_count <= 0
};

struct CheatsFile {
    std::int32_t group_count;    // groups[0 .. group_count) are filled
    std::uint32_t header_word0;  // the two leading words, kept but unused
    std::uint32_t header_word1;
    CheatGroup groups[MAX_GROUPS];
};

}  // namespace tessa::converter
