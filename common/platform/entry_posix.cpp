// The programs' entry point on POSIX systems.
#include "common/platform/platform.h"
#include "common/platform/temp_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Makes sure descriptors 0, 1 and 2 are open before the program opens any
// file, so that a file never takes the place of a closed standard stream and
// receives its output. A closed stream is reopened on /dev/null, read-only, so
// writes to it still fail (EBADF) as they would have.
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

}  // namespace

int main(int argc, char **argv) {
    reserve_standard_streams();
    // Temporary files are named after the program (argv[0] may be absent).
    tessa::platform::set_program_name(argc > 0 ? argv[0] : nullptr);
    return tessa_main(argc, argv);
}
