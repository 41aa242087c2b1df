// tessamend: verify the checksum of a codes file and correct it in place.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "fixer/amend.h"

namespace {

const tessa::ProgramInfo PROGRAM = {
    "tessamend",
    "usage: tessamend codes",
    "Verifies the checksum of the codes file and rewrites its four checksum bytes\n"
    "in place when they are wrong.",
    nullptr,
    "  0  the checksum was right (\"Checksum OK\") or has been corrected (\"Checksum Fix\")\n"
    "  1  any failure, reported in one line on standard error\n",
};

}  // namespace

int tessa_main(int argc, char **argv) {
    if (const auto status = tessa::answer_help_or_version(argc, argv, PROGRAM)) {
        return *status;
    }
    // The operand alone, whatever it looks like: tessamend takes no options.
    // Words after it are ignored.
    if (argc < 2) {
        return tessa::usage_error(PROGRAM);
    }
    return tessa::fixer::run_tessamend(argv[1]);
}
