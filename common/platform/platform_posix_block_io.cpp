// The platform layer on POSIX systems, block I/O: reading and writing whole
// blocks at the file position or at an offset.
#include "common/platform/internal/posix.h"

#include <climits>
#include <limits>

namespace tessa::platform {

using namespace posix;

// ---- block I/O --------------------------------------------------------

Error read_full(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    const int fd = fd_of(file);
    return fill(buf, length, got,
                [fd](unsigned char *p, std::size_t n, std::size_t) { return ::read(fd, p, n); });
}

Error read_some(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    for (;;) {
        const ssize_t n = ::read(fd_of(file), buf, length);
        if (n >= 0) {
            *got = static_cast<std::size_t>(n);
            return NO_ERROR;
        }
        if (errno != EINTR) {
            *got = 0;
            return last_error();
        }
    }
}

Error pread_full(FileHandle file, void *buf, std::size_t length, std::uint64_t offset,
                 std::size_t *got) {
    const int fd = fd_of(file);
    return fill(buf, length, got, [fd, offset](unsigned char *p, std::size_t n, std::size_t done) {
        return ::pread(fd, p, n, static_cast<off_t>(offset + done));
    });
}

Error write_full(FileHandle file, const void *buf, std::size_t length) {
    const int fd = fd_of(file);
    return drain(buf, length, [fd](const unsigned char *p, std::size_t n, std::size_t) {
        return ::write(fd, p, n);
    });
}

Error pwrite_full(FileHandle file, const void *buf, std::size_t length, std::uint64_t offset) {
    const int fd = fd_of(file);
    return drain(buf, length,
                 [fd, offset](const unsigned char *p, std::size_t n, std::size_t done) {
                     return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
                 });
}

Error seek(FileHandle file, std::uint64_t offset) {
    if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return last_error();
    }
    return NO_ERROR;
}

void advise_sequential(FileHandle file, std::uint64_t offset, std::uint64_t length) {
#if defined(POSIX_FADV_SEQUENTIAL) && !defined(__EMSCRIPTEN__)
    // A larger read-ahead for a file not yet in the page cache; it may fail
    // harmlessly on files that are not regular.
    (void)::posix_fadvise(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_SEQUENTIAL);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

}  // namespace tessa::platform
