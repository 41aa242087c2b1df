// The command-line conventions every tessa program shares: --help and
// --version as the only argument, and the usage line for a bad command line.
#pragma once

namespace tessa {

// What a program says about itself in its help text.
struct ProgramInfo {
    const char *name;         // program name, as in "tessamend 1.0.0"
    const char *usage;        // the usage line, without its newline
    const char *purpose;      // one sentence on what the program does
    const char *options;      // option lines, or nullptr when there are none
    const char *exit_status;  // lines describing each exit status
};

// The project version the programs report, e.g. "1.0.0".
const char *project_version();

// When "--help" or "--version" is the only argument, prints the help text or
// "<name> <version>" on standard output and returns the exit status (0, or 1
// when standard output cannot be written). Otherwise prints nothing and
// returns -1: every other command line is the program's own to parse.
int handle_help_or_version(int argc, char **argv, const ProgramInfo &program);

// Makes sure descriptors 0, 1 and 2 are open before the program opens any
// file, so that a file never takes the place of a closed standard stream and
// receives its output. A closed stream is reopened on /dev/null, read-only, so
// writes to it still fail (EBADF) as they would have.
void reserve_standard_streams();

// Prints the usage line on standard error; returns 1, the status to exit with.
int usage_error(const ProgramInfo &program);

}  // namespace tessa
