// The command-line conventions every tessa program shares: --help and
// --version as the only argument, the usage line for a bad command line, and
// options before operands, "--" ending them.
//
// Each program's main.cpp holds its ProgramInfo and reads its own command
// line over these, in tessa_main() (the arguments arrive in UTF-8 on every
// system: common/platform/platform.h), and hands what it read to its
// library's run_<program>() (run_tessaport, run_tessamend, ...), which
// returns the exit status.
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

// The opening of every program's tessa_main(). When "--help" or "--version"
// is the only argument, prints the help text or "<name> <version>" on
// standard output and returns the exit status: 0, or 1 when standard output
// could not be written (reported under STANDARD_OUTPUT). Any other command
// line is the program's own to read: nothing is printed and the result is
// empty.
std::optional<int> answer_help_or_version(int argc, char **argv, const ProgramInfo &program);

// The words of a command line after the program's name, in order. Until the
// word "--", which ends the options and is itself skipped, a word that begins
// with '-' is an option, except "-" alone (standard input, for a program that
// reads it); every other word is an operand.
class Arguments {
  public:
    Arguments(int argc, char **argv) : argv_(argv), argc_(argc) {}
    // The next word, or nullptr after the last.
    const char *next();
    // Whether the word next() returned last is an option.
    bool option() const { return option_; }

  private:
    char **argv_;
    int argc_;
    int index_ = 1;
    bool options_done_ = false;
    bool option_ = false;
};

// Flushes standard output: a failed write (a full disk, a closed pipe) is a
// failure of the program, to report under STANDARD_OUTPUT.
Error finish_standard_output();

// Prints the usage line on standard error; returns 1, the status to exit with.
int usage_error(const ProgramInfo &program);

// An option the program does not take: "--help" and "--version" (honoured
// only as the sole argument) get the usage line, any other option the line
// "<name>: unknown option '<option>'". Returns 1, the status to exit with.
int option_error(const char *option, const ProgramInfo &program);

}  // namespace tessa
