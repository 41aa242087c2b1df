// The names of the programs' temporary files.
//
// A temporary file is named ".<program>.XXXXXXXX": after the program that
// makes it, so that a user who finds one left behind (by a power cut, or on a
// file system that cannot make it vanish with the process) can tell where it
// came from; hidden by its leading dot where a dot hides; and made unlikely
// to be taken by eight random letters and digits. The program part is taken
// from argv[0] by the entry point, the same way on every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessa::platform {

// The longest program part of a temporary name: a longer one is cut.
inline constexpr std::size_t TEMP_PROGRAM_MAX = 32;
// Room for the longest prefix (".<program>.") and its terminating zero.
inline constexpr std::size_t TEMP_PREFIX_MAX = TEMP_PROGRAM_MAX + 3;

// ".<program>." for a program started as `argv0`: the last part of the path
// (after its last '/' or '\'), without a final ".exe" in any case, keeping
// only ASCII letters, digits, '.', '-' and '_' (so that the name is one that
// every file system takes and no shell quotes), cut to TEMP_PROGRAM_MAX;
// ".tessa." when nothing is left.
std::string temp_prefix_for(std::string_view argv0);

// Names the running program after its argv[0]; the entry point calls it
// before anything else runs.
void set_program_name(const char *argv0);

// The running program's prefix, ".tessa." until set_program_name() is called.
const char *temp_prefix();

}  // namespace tessa::platform
