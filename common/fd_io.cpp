#include "common/fd_io.h"

#include <unistd.h>
#include <cerrno>

namespace tessa {

ssize_t read_full(int fd, void *buf, std::size_t length) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, p + done, length - done);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t pread_full(int fd, void *buf, std::size_t length, std::uint64_t offset) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool write_full(int fd, const void *buf, std::size_t length) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // A regular file or device that accepts nothing is full.
            errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tessa
