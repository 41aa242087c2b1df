// The cheat tree as a codes file stores it: each name with its size byte, and
// the totals and payload size of the codes header.
#pragma once

#include <cstdint>

#include "converter/arena.h"
#include "converter/cheats_model.h"
#include "converter/fault.h"

struct CodesCheat {
    std::int16_t line_count;  // as read, negative values included
    std::uint8_t name_size;   // the name's length plus 1
    const char *name;         // name_size - 1 bytes, then a 0 byte
    const CodeLine *lines;    // line_count entries when line_count > 0, else nullptr
};

struct CodesGroup {
    std::int16_t cheat_count;  // as read, negative values included
    std::uint8_t name_size;    // the name's length plus 1
    const char *name;          // name_size - 1 bytes, then a 0 byte
    CodesCheat *cheats;        // cheat_count entries when cheat_count > 0, else nullptr
};

// The first five fields are the codes header, in file order.
struct CodesFile {
    std::uint32_t checksum;      // always CHECKSUM_PLACEHOLDER
    std::uint32_t payload_size;  // bytes of the group records
    std::uint32_t group_count;
    std::uint32_t cheat_count;  // cheat records in all groups
    std::uint32_t line_count;   // code lines in all cheats
    CodesGroup *groups;         // group_count entries
};

// Fills the zeroed `codes` from `cheats`, taking over its names and code
// lines (the cheats' pointers are cleared; nothing is copied). Records go in
// `arena`. System with EFBIG: the payload would not fit a signed 32-bit size.
// Invalid: a name longer than MAX_NAME_LENGTH (the reader never makes one).
Fault build_codes(CheatsFile &cheats, CodesFile &codes, Arena &arena);
