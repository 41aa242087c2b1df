// tessaport's driver: everything the program does, callable in-process.
#pragma once

namespace tessa::converter {

// Converts the cheats file argv[1] into the codes file argv[2] ("codes" when
// absent; later arguments are ignored). Prints the usage line or one failure
// line on standard error and nothing on success. Returns the exit status:
// 0 once the codes file is written and closed, 1 on any failure.
int run_tessaport(int argc, char **argv);

}  // namespace tessa::converter
