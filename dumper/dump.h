// tessadump's testable layer: everything it does after its command line has
// been parsed.
#pragma once

#include "common/bytes_io.h"
#include "dumper/source.h"

#include <cstdio>

namespace tessa::dumper {

enum class FormatChoice {
    Detect,  // codes when the file is consistent as a codes file, else cheats
    Cheats,
    Codes,
};

struct DumpOptions {
    FormatChoice format = FormatChoice::Detect;
    bool json = false;
};

// Checks the whole of source (a memory or positional source) in the chosen
// format, then prints its tree on out; nothing is printed on out unless the
// check passed. A failure is one line on err, error_line() about `label`:
// "<label>: <what> at offset N" for a malformed file, the system's error text
// for a failed read. Returns the exit status, 0 or 1.
int dump_source(ByteSource &source, const char *label, const DumpOptions &options, std::FILE *out,
                std::FILE *err);

// Opens the file at path and dumps it on standard output, with failures on
// standard error. Returns the exit status, 0 or 1.
int dump_file(const char *path, const DumpOptions &options);

}  // namespace tessa::dumper
