// Reads a cheats file into a CheatsFile, transliterating every name.
//
// Format (all values little-endian, no magic number):
//   two header words of 4 bytes each (kept, otherwise unused);
//   group records, ended by a group whose first name unit is 0xFFFFFFFF:
//     name units of 4 bytes up to and including a unit equal to 0,
//     a 16-bit cheat count c (signed: c <= 0 means no cheat records),
//     c cheat records:
//       name units as above,
//       a 16-bit line count l (signed: l <= 0 means no lines),
//       l code lines of two 4-byte words.
// Only the low 16 bits of a name unit are a character (UTF-16); the whole
// unit decides the end of the name. Bytes after the end marker are not read.
#pragma once

#include <cstddef>

#include "converter/arena.h"
#include "converter/cheats_model.h"
#include "converter/fault.h"

// Fills the zeroed `cheats` from the file at path, with every record in
// `arena`. Invalid: the input ended before the end marker, or it has more than
// MAX_GROUPS groups. System: the file cannot be opened or read.
Fault read_cheats_file(CheatsFile &cheats, const char *path, Arena &arena);

// As read_cheats_file, from an open descriptor (not closed).
Fault read_cheats_fd(CheatsFile &cheats, int fd, Arena &arena);

// As read_cheats_file, from the bytes [data, data + size).
Fault read_cheats_memory(CheatsFile &cheats, const void *data, std::size_t size, Arena &arena);
