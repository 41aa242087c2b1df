// tessapack: build a cheats file or a codes file from its JSON or text.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "packer/pack.h"

#include <cstring>

namespace {

// Everything the program prints about itself: its name, usage line, description, options and exit
// statuses. The help answer and every usage, option or run error below are worded from it.
const tessa::ProgramInfo PROGRAM = {
    "tessapack",
    "usage: tessapack [--json|--text] input [file]",
    "Builds the cheats file or codes file the input describes: the JSON or the text\n"
    "tessadump prints (edited or not), or a list of cheat names and code lines,\n"
    "computing its counts, payload size and checksum. The output is named after the\n"
    "input, with .cheats or .codes in place of .json or .txt, unless named; \"-\"\n"
    "reads standard input. A list makes a cheats file when the output's name ends\n"
    "with .cheats, else a codes file.",
    "  --json  read the input as JSON\n"
    "  --text  read the input as text\n"
    "          (without either: JSON when its first character is '{', else text)\n"
    "  --      end of options: the next argument is the input\n",
    "  0  the file has been written\n"
    "  1  any failure, reported in one line on standard error; the output is untouched\n",
};

}  // namespace

int tessa_main(int argc, char **argv) {
    // A status here means the command line has already been answered, so the run ends before any
    // argument is read as a path or an option.
    if (const auto status = tessa::answer_help_or_version(argc, argv, PROGRAM)) {
        return *status;
    }
    using tessa::packer::InputForm;
    InputForm form = InputForm::Detect;
    const char *paths[2] = {nullptr, nullptr};
    int count = 0;
    tessa::Arguments arguments(argc, argv);
    while (const char *arg = arguments.next()) {
        if (!arguments.option()) {
            // At most two paths are taken, the input and then the optional output; a third is a
            // usage error.
            if (count == 2) {
                return tessa::usage_error(PROGRAM);
            }
            // paths[1] stays null when only the input is given, and run_tessapack then names the
            // output after the input.
            paths[count++] = arg;
        } else if (std::strcmp(arg, "--json") == 0 || std::strcmp(arg, "--text") == 0) {
            // Only "--json" and "--text" reach this line, and they first differ at index 2.
            const InputForm chosen = arg[2] == 'j' ? InputForm::Json : InputForm::Text;
            // Repeating the same option is accepted; only the two forms given together are
            // refused.
            if (form != InputForm::Detect && form != chosen) {
                return tessa::usage_error(PROGRAM);  // --json and --text together
            }
            form = chosen;
        } else {
            return tessa::option_error(arg, PROGRAM);
        }
    }
    if (count == 0) {
        return tessa::usage_error(PROGRAM);
    }
    // The default output name is derived from the input's name, and "-" has none to derive from.
    if (std::strcmp(paths[0], "-") == 0 && paths[1] == nullptr) {
        return tessa::report(
            tessa::Error::message("name the output file when reading standard input"),
            PROGRAM.name);
    }
    return tessa::packer::run_tessapack(paths[0], paths[1], form);
}
