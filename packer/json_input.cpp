#include "packer/json_input.h"

#include <cerrno>

namespace tessa::packer {

JsonInput::JsonInput(std::FILE *file) : file_(file), block_(new char[BLOCK]) {
    data_ = block_.get();
}

JsonInput::JsonInput(const void *data, std::size_t size)
    : data_(static_cast<const char *>(data)), end_(size) {}

bool JsonInput::refill() {
    if (stopped_ || file_ == nullptr) {
        stopped_ = true;
        return false;
    }
    base_ += end_;
    pos_ = 0;
    errno = 0;
    end_ = std::fread(block_.get(), 1, BLOCK, file_);
    if (end_ == 0) {
        if (std::ferror(file_)) {
            read_error_ = errno != 0 ? errno : EIO;
        }
        stopped_ = true;
        return false;
    }
    return true;
}

void JsonInput::stop(const char *what, std::size_t limit) {
    char text[160];
    const int n = std::snprintf(text, sizeof text,
                                "line %llu, column %llu: ", static_cast<unsigned long long>(line()),
                                static_cast<unsigned long long>(column()));
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), what, limit);
    limit_error_ = text;
    stopped_ = true;
    end_ = pos_;  // nothing more is handed over
}

}  // namespace tessa::packer
