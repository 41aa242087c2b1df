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

// Writes the codes file at path through platform::OutputFile: a regular file
// is replaced once the new contents are complete, or written in place after
// its room is reserved where a replacement would lose what the user sees of
// it (see that class). System: the output cannot be created, written or
// closed; NoMemory. On failure *report_as (when given) receives the
// name to report it under ("standard output" for /dev/stdout...).
Error write_codes_file(const CodesFile &codes, const char *path, std::string *report_as = nullptr);

// Writes the codes file to an open file (not closed), in large blocks.
Error write_codes_handle(const CodesFile &codes, platform::FileHandle file);

// Appends the codes file's bytes to out; NoMemory is the only failure.
Error encode_codes(const CodesFile &codes, std::string &out);

}  // namespace tessa::converter
