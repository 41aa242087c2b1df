#include "packer/sink.h"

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

Error FileSink::append(const void *data, std::size_t n) {
    return platform::write_full(file_, data, n);
}

Error FileSink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    return platform::pwrite_full(file_, data, n, offset);
}

SpoolSink::~SpoolSink() {
    if (spool_ != platform::NO_FILE) {
        (void)platform::close_file(spool_);
    }
}

Error SpoolSink::open() {
    if (spool_ == platform::NO_FILE) {
        return platform::open_anonymous_temp(&spool_);
    }
    return NO_ERROR;
}

Error SpoolSink::append(const void *data, std::size_t n) {
    if (Error e = open()) {
        return e;
    }
    return platform::write_full(spool_, data, n);
}

Error SpoolSink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    // Only bytes already appended are overwritten: the spool exists.
    return platform::pwrite_full(spool_, data, n, offset);
}

Error SpoolSink::finish() {
    if (spool_ == platform::NO_FILE) {
        return NO_ERROR;  // an empty file
    }
    if (Error e = platform::seek(spool_, 0)) {
        return e;
    }
    constexpr std::size_t BLOCK = 256 * 1024;
    const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[BLOCK]);
    if (!block) {
        return Error::no_memory();
    }
    for (;;) {
        std::size_t got = 0;
        if (Error e = platform::read_full(spool_, block.get(), BLOCK, &got)) {
            return e;
        }
        if (got == 0) {
            return NO_ERROR;
        }
        if (Error e = platform::write_full(output_, block.get(), got)) {
            return e;
        }
    }
}

}  // namespace tessa::packer
