#include "packer/sink.h"

#include "common/fd_io.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessa::packer {

namespace {

Error errno_error() {
    return Error::system(errno != 0 ? errno : EIO);
}

}  // namespace

Error MemorySink::append(const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return NO_ERROR;
}

Error MemorySink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    std::memcpy(bytes_.data() + offset, data, n);
    return NO_ERROR;
}

Error DescriptorSink::append(const void *data, std::size_t n) {
    return write_full(fd_, data, n) ? NO_ERROR : errno_error();
}

Error DescriptorSink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    return pwrite_full(fd_, data, n, offset) ? NO_ERROR : errno_error();
}

SpoolSink::~SpoolSink() {
    if (spool_ != nullptr) {
        std::fclose(spool_);
    }
}

Error SpoolSink::open() {
    if (spool_ == nullptr) {
        errno = 0;
        spool_ = std::tmpfile();
        if (spool_ == nullptr) {
            return errno_error();
        }
    }
    return NO_ERROR;
}

Error SpoolSink::append(const void *data, std::size_t n) {
    if (Error e = open()) {
        return e;
    }
    errno = 0;
    return std::fwrite(data, 1, n, spool_) == n ? NO_ERROR : errno_error();
}

Error SpoolSink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    errno = 0;
    // The spool is a plain file; long offsets are 64-bit where it matters.
    if (std::fseek(spool_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(data, 1, n, spool_) != n || std::fseek(spool_, 0, SEEK_END) != 0) {
        return errno_error();
    }
    return NO_ERROR;
}

Error SpoolSink::finish() {
    if (spool_ == nullptr) {
        return NO_ERROR;  // an empty file
    }
    errno = 0;
    if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
        return errno_error();
    }
    constexpr std::size_t BLOCK = 256 * 1024;
    const std::unique_ptr<char[]> block(new char[BLOCK]);
    for (;;) {
        const std::size_t n = std::fread(block.get(), 1, BLOCK, spool_);
        if (n == 0) {
            return std::ferror(spool_) ? errno_error() : NO_ERROR;
        }
        if (!write_full(fd_, block.get(), n)) {
            return errno_error();
        }
    }
}

}  // namespace tessa::packer
