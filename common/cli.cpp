#include "common/cli.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessa {

namespace {

// Flushes standard output; a failed write (a full disk, a closed pipe) is a
// failure of the program, reported like any other.
int finish_stdout() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

const char *project_version() {
    return TESSA_VERSION;
}

int handle_help_or_version(int argc, char **argv, const ProgramInfo &program) {
    // Only the sole argument counts: with anything beside it, "--help" is an
    // ordinary argument (a path, for the programs that take paths).
    if (argc != 2) {
        return -1;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program.name, project_version());
        return finish_stdout();
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s\n", program.usage, program.purpose);
        if (program.options != nullptr) {
            std::printf("\nOptions:\n%s", program.options);
        }
        std::printf("\nExit status:\n%s", program.exit_status);
        return finish_stdout();
    }
    return -1;
}

void reserve_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // open() returns the lowest free descriptor: this one.
            if (::open("/dev/null", O_RDONLY) != fd) {
                std::_Exit(1);  // nowhere safe to report to
            }
        }
    }
}

int usage_error(const ProgramInfo &program) {
    std::fprintf(stderr, "%s\n", program.usage);
    return 1;
}

}  // namespace tessa
