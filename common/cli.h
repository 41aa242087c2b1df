// The command-line conventions every tessa program shares: --help and
// --version as the only argument, and the usage line for a bad command line.
#pragma once

#include "common/error.h"

#include <optional>

namespace tessa {

// What a program says about itself in its help text.
struct ProgramInfo {
    const char *name;         // program name, as in "tessamend 1.0.0"
    const char *usage;        // the usage line, without its newline
    const char *purpose;      // one sentence on what the program does
    const char *options;      // option lines, or nullptr when there are none
    const char *exit_status;  // lines describing each exit status
};

// The name a failure to write standard output is reported under.
inline constexpr std::string_view STANDARD_OUTPUT = "standard output";

// The project version the programs report, e.g. "1.0.0".
const char *project_version();

// When "--help" or "--version" is the only argument, prints the help text or
// "<name> <version>" on standard output and returns how that went: NO_ERROR,
// or the error of standard output (to report under STANDARD_OUTPUT). Any
// other command line is the program's own to parse: nothing is printed and
// the result is empty.
std::optional<Error> help_or_version(int argc, char **argv, const ProgramInfo &program);

// Flushes standard output: a failed write (a full disk, a closed pipe) is a
// failure of the program, to report under STANDARD_OUTPUT.
Error finish_standard_output();

// Prints the usage line on standard error; returns 1, the status to exit with.
int usage_error(const ProgramInfo &program);

}  // namespace tessa
