// Writes a CodesFile in the codes format: the 20-byte header (checksum
// placeholder, payload size, three totals), then every group record with its
// cheat records and code lines, in order.
#pragma once

#include <string>

#include "converter/codes_builder.h"
#include "converter/fault.h"

// Writes the codes file at path. A regular file (or a new one) is replaced
// only once the new contents are complete (see output_file.h), so after any
// failure the previous file is unchanged. System: the output cannot be
// created, written or closed (errno); NoMemory.
Fault write_codes_file(const CodesFile &codes, const char *path);

// Writes the codes file to an open descriptor (not closed), in large blocks.
Fault write_codes_fd(const CodesFile &codes, int fd);

// Appends the codes file's bytes to out.
void encode_codes(const CodesFile &codes, std::string &out);
