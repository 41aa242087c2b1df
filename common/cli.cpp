#include "common/cli.h"

#include "common/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tessa {

const char *project_version() {
    return TESSA_VERSION;
}

Error finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return platform::stdio_error(errno);
    }
    return NO_ERROR;
}

namespace {

// When "--help" or "--version" is the only argument, prints the help text or
// the version and returns how that went; else empty.
std::optional<Error> help_or_version(int argc, char **argv, const ProgramInfo &program) {
    // Only the sole argument counts: with anything beside it, "--help" is an
    // ordinary argument (a path, for the programs that take paths).
    if (argc != 2) {
        return std::nullopt;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program.name, project_version());
        return finish_standard_output();
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s\n", program.usage, program.purpose);
        if (program.options != nullptr) {
            std::printf("\nOptions:\n%s", program.options);
        }
        std::printf("\nExit status:\n%s", program.exit_status);
        return finish_standard_output();
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> answer_help_or_version(int argc, char **argv, const ProgramInfo &program) {
    const std::optional<Error> shown = help_or_version(argc, argv, program);
    if (!shown) {
        return std::nullopt;
    }
    return *shown ? report(*shown, STANDARD_OUTPUT) : 0;
}

const char *Arguments::next() {
    while (index_ < argc_) {
        const char *word = argv_[index_++];
        option_ = !options_done_ && word[0] == '-' && word[1] != '\0';
        if (option_ && std::strcmp(word, "--") == 0) {
            options_done_ = true;
            continue;
        }
        return word;
    }
    option_ = false;
    return nullptr;
}

int usage_error(const ProgramInfo &program) {
    std::fprintf(stderr, "%s\n", program.usage);
    return 1;
}

int option_error(const char *option, const ProgramInfo &program) {
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "--version") == 0) {
        return usage_error(program);
    }
    return report(Error::message(std::string("unknown option '") + option + "'"), program.name);
}

}  // namespace tessa
