// tessadump: print the tree of a cheats file or a codes file.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "dumper/dump.h"

#include <cstring>

namespace {

// The program's name, usage line, description, option help and exit statuses, shared by the help
// answer and by each usage or option error below.
const tessa::ProgramInfo PROGRAM = {
    "tessadump",
    "usage: tessadump [--cheats|--codes] [--json] file",
    "Prints the groups, cheats and code lines of a cheats file or a codes file,\n"
    "with the header of a codes file and whether its checksum is valid.",
    "  --cheats  read the file as a cheats file\n"
    "  --codes   read the file as a codes file\n"
    "            (without either: the format the file's name ends with, .cheats or .codes,\n"
    "            if the file fits it; else codes if its header agrees with its contents,\n"
    "            else cheats; a file whose contents alone fit both formats says so)\n"
    "  --json    print JSON instead of indented text\n"
    "  --        end of options: the next argument is the file\n",
    "  0  the file was printed\n"
    "  1  any failure, reported in one line on standard error\n",
};

}  // namespace

int tessa_main(int argc, char **argv) {
    // A status back means the arguments asked for help or the version and that request was
    // answered; its value ends the run.
    if (const auto status = tessa::answer_help_or_version(argc, argv, PROGRAM)) {
        return *status;
    }
    using tessa::dumper::FormatChoice;
    tessa::dumper::DumpOptions options;
    const char *path = nullptr;
    tessa::Arguments arguments(argc, argv);
    while (const char *arg = arguments.next()) {
        // An argument that is not an option is the file's path.
        if (!arguments.option()) {
            if (path != nullptr) {
                return tessa::usage_error(PROGRAM);  // one file at a time
            }
            path = arg;
        } else if (std::strcmp(arg, "--json") == 0) {
            options.json = true;
        } else if (std::strcmp(arg, "--cheats") == 0 || std::strcmp(arg, "--codes") == 0) {
            // The fourth character tells the two flags apart: "--cheats"[3] is 'h', "--codes"[3]
            // is 'o'.
            const FormatChoice choice = arg[3] == 'h' ? FormatChoice::Cheats : FormatChoice::Codes;
            // Repeating the same flag is accepted; only the other format after one was chosen is
            // an error.
            if (options.format != FormatChoice::Detect && options.format != choice) {
                return tessa::usage_error(PROGRAM);  // --cheats and --codes together
            }
            options.format = choice;
        } else {
            return tessa::option_error(arg, PROGRAM);
        }
    }
    if (path == nullptr) {
        return tessa::usage_error(PROGRAM);
    }
    // Opening, checking and printing all happen here, and its 0 or 1 becomes the exit status.
    return tessa::dumper::run_tessadump(path, options);
}
