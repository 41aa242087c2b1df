// tessapack: build a cheats file or a codes file from its JSON.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "packer/pack.h"

#include <cstring>

namespace {

const tessa::ProgramInfo PROGRAM = {
    "tessapack",
    "usage: tessapack json [file]",
    "Builds the cheats file or codes file the JSON describes (as tessadump --json\n"
    "prints it), computing its counts, payload size and checksum. The output is\n"
    "named after the input, with .cheats or .codes in place of .json, unless named;\n"
    "\"-\" reads the JSON from standard input.",
    nullptr,
    "  0  the file has been written\n"
    "  1  any failure, reported in one line on standard error; the output is untouched\n",
};

}  // namespace

int tessa_main(int argc, char **argv) {
    if (const auto shown = tessa::help_or_version(argc, argv, PROGRAM)) {
        return *shown ? tessa::report(*shown, tessa::STANDARD_OUTPUT) : 0;
    }
    if (argc < 2 || argc > 3) {
        return tessa::usage_error(PROGRAM);
    }
    const char *output = argc > 2 ? argv[2] : nullptr;
    if (std::strcmp(argv[1], "-") == 0 && output == nullptr) {
        return tessa::report(
            tessa::Error::message("name the output file when reading standard input"),
            PROGRAM.name);
    }
    return tessa::packer::pack_file(argv[1], output);
}
