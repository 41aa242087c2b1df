#include "common/cli.h"

#include "common/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

int usage_error(const ProgramInfo &program) {
    std::fprintf(stderr, "%s\n", program.usage);
    return 1;
}

}  // namespace tessa
