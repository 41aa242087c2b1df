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

}  // namespace

int tessa_main(int argc, char **argv) {
    if (const auto shown = tessa::help_or_version(argc, argv, PROGRAM)) {
        return *shown ? tessa::report(*shown, tessa::STANDARD_OUTPUT) : 0;
    }
    return tessa::converter::run_tessaport(argc, argv);
}
