// Writes a CodesFile in the codes format (common/codes_format.h): the 20-byte
// header (checksum placeholder, payload size, three totals), then every group
// record with its cheat records and code lines, in order.
#pragma once

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/platform/platform.h"
#include "converter/codes_builder.h"

#include <string>

namespace tessa::converter {

// Writes the codes file into `out` and flushes it. Long runs of code lines
// are passed on by reference, so the model must stay put until then.
Error write_codes(const CodesFile &codes, ByteSink &out);

// Writes the codes file at path. A regular file (or a new one) is replaced
// only once the new contents are complete (platform::OutputFile), so after
// any failure the previous file is unchanged. System: the output cannot be
// created, written or closed; NoMemory.
Error write_codes_file(const CodesFile &codes, const char *path);

// Writes the codes file to an open file (not closed), in large blocks.
Error write_codes_handle(const CodesFile &codes, platform::FileHandle file);

// Appends the codes file's bytes to out; NoMemory is the only failure.
Error encode_codes(const CodesFile &codes, std::string &out);

}  // namespace tessa::converter
