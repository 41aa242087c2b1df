// The cheat tree as a codes file stores it: each name with its size byte, and
// the totals and payload size of the codes header.
#pragma once

#include "common/codes_format.h"
#include "common/error.h"
#include "converter/arena.h"
#include "converter/cheats_model.h"

#include <cstdint>

namespace tessa::converter {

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

struct CodesFile {
    // The checksum is always CHECKSUM_PLACEHOLDER; the payload size counts
    // the bytes of the group records, the totals count the records.
    CodesHeader header;
    CodesGroup *groups;  // header.group_count entries
};

// Fills the zeroed `codes` from `cheats`, taking over its names and code
// lines (the cheats' pointers are cleared; nothing is copied). Records go in
// `arena`. System with EFBIG: the payload would not fit a signed 32-bit size.
// Invalid: a name longer than MAX_NAME_LENGTH (the reader never makes one).
Error build_codes(CheatsFile &cheats, CodesFile &codes, Arena &arena);

}  // namespace tessa::converter
