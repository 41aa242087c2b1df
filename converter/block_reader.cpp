/*
 * Reads little-endian data through a buffer from a file descriptor, or from a fixed memory span
 * when fd_ is negative. pos_ and end_ bound the unread bytes. refill slides them to the buffer
 * start and reads more. read_bytes drains the buffer before topping it up or reading long runs
 * straight into the destination. A read error is kept in error_.
 */
#include "converter/block_reader.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/fd_io.h"

BlockReader::BlockReader(int fd, std::uint8_t *buffer, std::size_t capacity)
    : pos_(buffer), end_(buffer), buffer_(buffer), capacity_(capacity), fd_(fd) {}

BlockReader::BlockReader(const std::uint8_t *data, std::size_t size)
    : pos_(data), end_(data + size), buffer_(nullptr), capacity_(0), fd_(-1) {}

bool BlockReader::refill(std::size_t need) {
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    if (fd_ < 0) {
        pos_ = end_;
        return false;
    }
    // Moving the leftover bytes to the front keeps a value split across reads contiguous, e.g. 2
    // bytes left when 4 are needed.
    std::memmove(buffer_, pos_, have);
    pos_ = buffer_;
    end_ = buffer_ + have;
    while (have < need) {
        // One read() per refill: a pipe or terminal hands over what it has,
        // and the reader never waits for bytes it does not need yet.
        const ssize_t got = ::read(fd_, buffer_ + have, capacity_ - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got < 0) {
                error_ = errno;
            }
            // Setting pos_ to end_ consumes the partial bytes, as the readers' contract says.
            pos_ = end_;
            return false;
        }
        have += static_cast<std::size_t>(got);
        end_ = buffer_ + have;
    }
    return true;
}

int BlockReader::read_bytes(void *dst, std::size_t n) {
    auto *out = static_cast<std::uint8_t *>(dst);
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    if (have >= n) {
        std::memcpy(out, pos_, n);
        pos_ += n;
        return 1;
    }
    std::memcpy(out, pos_, have);
    pos_ = end_;
    out += have;
    n -= have;
    if (fd_ < 0) {
        return 0;
    }
    // With the default 256 KiB buffer, runs of 64 KiB or more take this path.
    if (n >= capacity_ / 4) {
        // A long run skips the buffer: one copy from the kernel into place.
        const ssize_t got = tessa::read_full(fd_, out, n);
        if (got < 0) {
            error_ = errno;
            return 0;
        }
        return static_cast<std::size_t>(got) == n ? 1 : 0;
    }
    while (n > 0) {
        if (!refill(1)) {
            return 0;
        }
        have = static_cast<std::size_t>(end_ - pos_);
        const std::size_t take = have < n ? have : n;
        std::memcpy(out, pos_, take);
        pos_ += take;
        out += take;
        n -= take;
    }
    return 1;
}
