// tessaport: convert a cheats file into a codes file.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "converter/port.h"

namespace {

const tessa::ProgramInfo PROGRAM = {
    "tessaport",
    "usage: tessaport cheats [codes]",
    "Converts the cheats file into a codes file (\"codes\" in the current directory\n"
    "unless named), with ASCII names and a placeholder checksum for tessamend to fix.",
    nullptr,
    "  0  the codes file has been written\n"
    "  1  any failure, reported in one line on standard error; the output is untouched\n",
};

// The output file when the command line names none, in the current directory.
constexpr const char DEFAULT_OUTPUT[] = "codes";

}  // namespace

int tessa_main(int argc, char **argv) {
    if (const auto status = tessa::answer_help_or_version(argc, argv, PROGRAM)) {
        return *status;
    }
    // The operands alone, whatever they look like: tessaport takes no options.
    // Words after the second are ignored.
    if (argc < 2) {
        return tessa::usage_error(PROGRAM);
    }
    return tessa::converter::run_tessaport(argv[1], argc > 2 ? argv[2] : DEFAULT_OUTPUT);
}
