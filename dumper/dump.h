// tessadump's testable layer: everything it does after its command line has
// been parsed.
#pragma once

#include "dumper/source.h"

#include <cstddef>
#include <cstdio>
#include <string>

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

// Checks the whole of source in the chosen format, then prints its tree on
// out; nothing is printed on out unless the check passed. A failure is one
// line on err: "<label>: <what> at offset N" for a malformed file, the system's
// error text for a failed read. Returns the exit status, 0 or 1.
int dump_source(ByteSource &source, const char *label, const DumpOptions &options, std::FILE *out,
                std::FILE *err);

// dump_source over the bytes [data, data + size), with what it prints on its
// output and its error stream captured in *out and *err. Returns the exit
// status, 0 or 1.
int dump_to_string(const void *data, std::size_t size, const char *label,
                   const DumpOptions &options, std::string *out, std::string *err);

// Opens the file at path and dumps it on standard output, with failures on
// standard error. Returns the exit status, 0 or 1.
int dump_file(const char *path, const DumpOptions &options);

}  // namespace tessa::dumper
