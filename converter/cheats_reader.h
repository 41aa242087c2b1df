// Reads a cheats file (common/cheats_format.h) into a CheatsFile,
// transliterating every name. Bytes after the end marker are not read.
#pragma once

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/platform/platform.h"
#include "converter/arena.h"
#include "converter/cheats_model.h"

#include <cstddef>

namespace tessa::converter {

// Fills the zeroed `cheats` from `in`, with every record in `arena`.
// Invalid: the input ended before the end marker, or it has more than
// MAX_GROUPS groups. System: a read failed. NoMemory.
Error read_cheats(CheatsFile &cheats, ByteSource &in, Arena &arena);

// As read_cheats, from the file at path; System also when it cannot be opened.
Error read_cheats_file(CheatsFile &cheats, const char *path, Arena &arena);

// As read_cheats, from an open file (not closed) from its position onwards.
Error read_cheats_handle(CheatsFile &cheats, platform::FileHandle file, Arena &arena);

// As read_cheats, from the bytes [data, data + size).
Error read_cheats_memory(CheatsFile &cheats, const void *data, std::size_t size, Arena &arena);

}  // namespace tessa::converter
