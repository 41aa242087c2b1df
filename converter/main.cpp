// tessaport: convert a cheats file into a codes file.
#include "common/cli.h"
#include "converter/convert.h"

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

int main(int argc, char **argv) {
    tessa::reserve_standard_streams();
    if (const int status = tessa::handle_help_or_version(argc, argv, PROGRAM); status >= 0) {
        return status;
    }
    return run_tessaport(argc, argv);
}
