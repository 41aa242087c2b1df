#include "packer/json_input.h"

#include <cstdio>

namespace tessa::packer {

JsonInput::JsonInput(platform::FileHandle file) : file_(file), block_(new char[BLOCK]) {
    data_ = block_.get();
}

JsonInput::JsonInput(const void *data, std::size_t size)
    : data_(static_cast<const char *>(data)), end_(size) {}

bool JsonInput::refill() {
    if (stopped_ || file_ == platform::NO_FILE) {
        stopped_ = true;
        return false;
    }
    base_ += end_;
    pos_ = 0;
    end_ = 0;
    read_error_ = platform::read_full(file_, block_.get(), BLOCK, &end_);
    if (end_ == 0 || read_error_) {
        end_ = 0;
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
