#include "common/fd_io.h"

#include <unistd.h>
#include <cerrno>

namespace tessa {

namespace {

// Calls read_some(p, n, done) until `length` bytes are in buf or it returns 0
// (end of file); retries on EINTR. The byte count, or -1 on an error.
template <class ReadSome>
ssize_t fill(void *buf, std::size_t length, ReadSome read_some) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = read_some(p + done, length - done, done);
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

}  // namespace

ssize_t read_full(int fd, void *buf, std::size_t length) {
    return fill(buf, length,
                [fd](unsigned char *p, std::size_t n, std::size_t) { return ::read(fd, p, n); });
}

ssize_t pread_full(int fd, void *buf, std::size_t length, std::uint64_t offset) {
    return fill(buf, length, [fd, offset](unsigned char *p, std::size_t n, std::size_t done) {
        return ::pread(fd, p, n, static_cast<off_t>(offset + done));
    });
}

namespace {

// Calls write_some(p, n, done) until all `length` bytes are written; retries
// on EINTR and short writes.
template <class WriteSome>
bool drain(const void *buf, std::size_t length, WriteSome write_some) {
    const auto *p = static_cast<const unsigned char *>(buf);
    std::size_t done = 0;
    while (length > 0) {
        ssize_t n = write_some(p, length, done);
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
        done += static_cast<std::size_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool write_full(int fd, const void *buf, std::size_t length) {
    return drain(buf, length, [fd](const unsigned char *p, std::size_t n, std::size_t) {
        return ::write(fd, p, n);
    });
}

bool pwrite_full(int fd, const void *buf, std::size_t length, std::uint64_t offset) {
    return drain(buf, length,
                 [fd, offset](const unsigned char *p, std::size_t n, std::size_t done) {
                     return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
                 });
}

}  // namespace tessa
