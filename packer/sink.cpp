#include "packer/sink.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace tessa::packer {

Error MemorySink::append(const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return NO_ERROR;
}

Error MemorySink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    std::memcpy(bytes_.data() + offset, data, n);
    return NO_ERROR;
}

namespace {

bool no_room(const Error &e) {
#ifdef EDQUOT
    if (e.kind == ErrorKind::System && e.code == EDQUOT) {
        return true;
    }
#endif
    return e.kind == ErrorKind::System && e.code == ENOSPC;
}

// Copies `size` bytes from the start of `from` to `to`: at `to_offset`, or
// at `to`'s position when to_offset is NO_OFFSET.
constexpr std::uint64_t NO_OFFSET = ~std::uint64_t{0};

Error copy_file(platform::FileHandle from, std::uint64_t size, platform::FileHandle to,
                std::uint64_t to_offset) {
    constexpr std::size_t BLOCK = 256 * 1024;
    const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[BLOCK]);
    if (!block) {
        return Error::no_memory();
    }
    for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t left = size - at;
        const std::size_t want = left < BLOCK ? static_cast<std::size_t>(left) : BLOCK;
        std::size_t got = 0;
        if (Error e = platform::pread_full(from, block.get(), want, at, &got)) {
            return e;
        }
        if (got != want) {
            return Error::system(EIO);  // the file shrank under us
        }
        if (Error e = to_offset == NO_OFFSET
                          ? platform::write_full(to, block.get(), got)
                          : platform::pwrite_full(to, block.get(), got, to_offset + at)) {
            return e;
        }
        at += got;
    }
    return NO_ERROR;
}

}  // namespace

OutputSink::~OutputSink() {
    if (spool_ != platform::NO_FILE) {
        (void)platform::close_file(spool_);
    }
}

Error OutputSink::append(const void *data, std::size_t n) {
    if (Error e = write_at(size_, data, n)) {
        return e;
    }
    size_ += n;
    return NO_ERROR;
}

Error OutputSink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    // Only bytes already appended are overwritten.
    return write_at(offset, data, n);
}

Error OutputSink::write_at(std::uint64_t offset, const void *data, std::size_t n) {
    if (staged_) {
        const Error e = platform::pwrite_full(output_.handle(), data, n, offset);
        if (!e || !no_room(e)) {
            return e;
        }
        if (Error moved = unstage()) {
            return moved;
        }
    }
    if (spool_ == platform::NO_FILE) {
        if (Error e = platform::open_anonymous_temp(&spool_)) {
            return e;
        }
    }
    return platform::pwrite_full(spool_, data, n, offset);
}

Error OutputSink::unstage() {
    staged_ = false;
    if (Error e = platform::open_anonymous_temp(&spool_)) {
        return e;
    }
    return copy_file(output_.handle(), size_, spool_, 0);
}

Error OutputSink::finish() {
    if (staged_) {
        return NO_ERROR;
    }
    if (Error e = output_.reserve(size_)) {
        return e;
    }
    if (size_ == 0) {
        return NO_ERROR;  // never spooled: an empty file
    }
    return copy_file(spool_, size_, output_.handle(), NO_OFFSET);
}

}  // namespace tessa::packer
