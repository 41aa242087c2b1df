// The cheat tree as read from a cheats file: groups of named cheats, each a
// list of code lines. Names are already transliterated to ASCII.
#pragma once

#include <cstddef>
#include <cstdint>

// The most groups a cheats file may hold.
inline constexpr std::size_t MAX_GROUPS = 1024;
// Room for a transliterated name and its terminating 0 byte.
inline constexpr std::size_t NAME_BUFFER_SIZE = 256;
// The longest name kept: a codes file stores the name's length plus 1 in one
// byte. Longer names keep their longest prefix of whole units that fits.
inline constexpr std::size_t MAX_NAME_LENGTH = 254;

// One code line: two words that nothing in the system interprets.
struct CodeLine {
    std::uint32_t word0;
    std::uint32_t word1;
};

// Bytes of one code line in both file formats: word0, then word1. On a
// little-endian host an array of CodeLine has exactly this layout.
inline constexpr std::size_t CODE_LINE_BYTES = 8;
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
