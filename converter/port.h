// tessaport's driver: everything the program does, callable in-process.
#pragma once

namespace tessa::converter {

// tessaport's run, once main.cpp has read its command line: converts the
// cheats file at `input` into the codes file at `output`. Prints one failure
// line on standard error and nothing on success. Returns the exit status: 0
// once the codes file is written and closed, 1 on any failure.
int run_tessaport(const char *input, const char *output);

}  // namespace tessa::converter
