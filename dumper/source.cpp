#include "dumper/source.h"

#include "common/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessa::dumper {

namespace {

constexpr std::size_t WINDOW_SIZE = 64 * 1024;

}  // namespace

ByteSource::ByteSource(const void *data, std::size_t size)
    : data_(static_cast<const std::uint8_t *>(data)), size_(size) {}

ByteSource::~ByteSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ByteSource::open(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        fd_ = fd;
        size_ = static_cast<std::uint64_t>(st.st_size);
        window_.resize(WINDOW_SIZE);
        return true;
    }
    // A pipe or a device: read it once, whole. The limit keeps an endless
    // source such as /dev/zero from taking all memory.
    std::uint8_t chunk[WINDOW_SIZE];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        if (held_.size() + static_cast<std::size_t>(n) > MAX_UNSEEKABLE_SIZE) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
        held_.insert(held_.end(), chunk, chunk + n);
    }
    ::close(fd);
    data_ = held_.data();
    size_ = held_.size();
    return true;
}

bool ByteSource::fill_window(std::uint64_t offset) {
    const ssize_t n = tessa::pread_full(fd_, window_.data(), window_.size(), offset);
    if (n < 0) {
        window_length_ = 0;
        return false;
    }
    window_start_ = offset;
    window_length_ = static_cast<std::size_t>(n);
    return true;
}

ReadResult ByteSource::read(std::uint64_t offset, void *out, std::size_t length) {
    if (offset > size_ || length > size_ - offset) {
        return ReadResult::End;
    }
    auto *dst = static_cast<std::uint8_t *>(out);
    if (fd_ < 0) {
        if (length > 0) {
            std::memcpy(dst, data_ + offset, length);
        }
        return ReadResult::Ok;
    }
    while (length > 0) {
        if (offset < window_start_ || offset >= window_start_ + window_length_) {
            if (!fill_window(offset)) {
                return ReadResult::Error;
            }
            if (window_length_ == 0) {
                return ReadResult::End;  // the file shrank since it was opened
            }
        }
        const std::size_t at = static_cast<std::size_t>(offset - window_start_);
        const std::size_t n = std::min(length, window_length_ - at);
        std::memcpy(dst, window_.data() + at, n);
        dst += n;
        offset += n;
        length -= n;
    }
    return ReadResult::Ok;
}

}  // namespace tessa::dumper
