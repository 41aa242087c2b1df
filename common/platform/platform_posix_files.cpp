// The platform layer on POSIX systems, files: opening, closing, locking and
// the facts of a file. (The parts of the layer and what they share:
// internal/posix.h.)
#include "common/platform/internal/posix.h"

#include <sys/file.h>

namespace tessa::platform {

using namespace posix;

// ---- files ------------------------------------------------------------

Error open_read(const char *path, FileHandle *out) {
    return open_path(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, out);
}

Error open_read_now(const char *path, FileHandle *out) {
    if (Error e = open_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, out)) {
        return e;
    }
    // Reads block again, as they would after a plain open.
    (void)::fcntl(fd_of(*out), F_SETFL, 0);
    return NO_ERROR;
}

Error open_read_write(const char *path, FileHandle *out) {
    return open_path(path, O_RDWR | O_CLOEXEC | O_NOCTTY, out);
}

Error open_write(const char *path, FileHandle *out) {
    return open_path(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, out);
}

Error close_file(FileHandle file) {
    // Not retried on EINTR: the descriptor is released either way.
    if (::close(fd_of(file)) != 0) {
        return last_error();
    }
    return NO_ERROR;
}

Error lock_file(FileHandle file) {
    while (::flock(fd_of(file), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return NO_ERROR;
}

Error file_info(FileHandle file, FileInfo *out) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) {
        return last_error();
    }
    *out = info_of(st);
    return NO_ERROR;
}

Error path_info(const char *path, FileInfo *out) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        return last_error();
    }
    *out = info_of(st);
    return NO_ERROR;
}

}  // namespace tessa::platform
