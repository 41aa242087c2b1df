// Writes a CodesFile in the codes format: the 20-byte header (checksum
// placeholder, payload size, three totals), then every group record with its
// cheat records and code lines, in order.
#pragma once

#include <string>

#include "converter/codes_builder.h"
#include "converter/fault.h"

// Writes the codes file at path through platform::OutputFile: a regular file
// is replaced once the new contents are complete, or written in place after
// its room is reserved where a replacement would lose what the user sees of
// it (see that class). System: the output cannot be created, written or
// closed (errno); NoMemory. On failure *report_as (when given) receives the
// name to report it under ("standard output" for /dev/stdout...).
Fault write_codes_file(const CodesFile &codes, const char *path, std::string *report_as = nullptr);

// Writes the codes file to an open descriptor (not closed), in large blocks.
Fault write_codes_fd(const CodesFile &codes, int fd);

// Appends the codes file's bytes to out.
void encode_codes(const CodesFile &codes, std::string &out);
