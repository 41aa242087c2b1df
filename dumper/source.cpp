#include "dumper/source.h"

#include <cerrno>

namespace tessa::dumper {

namespace {

constexpr std::size_t WINDOW_SIZE = 64 * 1024;

}  // namespace

InputFile::~InputFile() {
    if (file_ != platform::NO_FILE) {
        (void)platform::close_file(file_);  // read-only: nothing to lose
    }
}

Error InputFile::open(const char *path) {
    platform::FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read(path, &file)) {
        return e;
    }
    platform::FileInfo info;
    if (Error e = platform::file_info(file, &info)) {
        (void)platform::close_file(file);
        return e;
    }
    if (info.kind == platform::FileKind::Regular) {
        file_ = file;
        window_.resize(WINDOW_SIZE);
        source_ = ByteSource::positional(file, info.size, window_.data(), window_.size());
        return NO_ERROR;
    }
    // A pipe or a device: read it once, whole. The limit keeps an endless
    // source such as /dev/zero from taking all memory.
    std::uint8_t chunk[WINDOW_SIZE];
    for (;;) {
        std::size_t got = 0;
        if (Error e = platform::read_some(file, chunk, sizeof chunk, &got)) {
            (void)platform::close_file(file);
            return e;
        }
        if (got == 0) {
            break;
        }
        if (held_.size() + got > MAX_UNSEEKABLE_SIZE) {
            (void)platform::close_file(file);
            return Error::system(EFBIG);
        }
        held_.insert(held_.end(), chunk, chunk + got);
    }
    (void)platform::close_file(file);
    source_.emplace(held_.data(), held_.size());
    return NO_ERROR;
}

}  // namespace tessa::dumper
