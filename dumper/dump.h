// tessadump's testable layer: everything it does after its command line has
// been parsed.
#pragma once

#include "common/bytes_io.h"
#include "dumper/source.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tessa::dumper {

enum class FormatChoice {
    // The format the file's name ends with (format_named) when the file is
    // whole in it; else codes when the file is consistent as a codes file,
    // else cheats. A file whose contents alone made it a codes file, and that
    // is a whole cheats file too, is printed with a line that says so.
    Detect,
    Cheats,
    Codes,
};

// The format a file's name says: Cheats for a name ending in ".cheats", Codes
// for ".codes" (in any case), Detect for any other.
FormatChoice format_named(std::string_view name);

struct DumpOptions {
    FormatChoice format = FormatChoice::Detect;
    bool json = false;
};

// Checks the whole of source (a memory or positional source) in the chosen
// format (detecting, `label` is the file's name), then prints its tree into
// out and flushes it; nothing is written to out unless the check passed. A
// failure is one line, with its newline, appended to *err: error_line()
// about `label` ("<label>: <what> at offset N" for a malformed file, the
// system's error text for a failed read), or about standard output when out
// fails. Returns the exit status, 0 or 1. A cheats file with a name
// longer than tessapack reads back is printed all the same, with a warning
// line about it in *err.
int dump_source(ByteSource &source, const char *label, const DumpOptions &options, ByteSink &out,
                std::string *err);

// dump_source over the bytes [data, data + size), the tree appended to *out.
int dump_memory(const void *data, std::size_t size, const char *label, const DumpOptions &options,
                std::string *out, std::string *err);

// tessadump's run, once main.cpp has read its command line: opens the file
// at path and dumps it on standard output, with failures on standard error.
// Returns the exit status, 0 or 1.
int run_tessadump(const char *path, const DumpOptions &options);

}  // namespace tessa::dumper
