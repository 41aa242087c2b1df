#include "common/read_ahead.h"

#include <new>
#include <system_error>
#include <utility>

namespace tessa {

// Block i lives in slot i % count_. The reader of the blocks holds the last
// two it was handed (the current one, and the one before for its last
// bytes), so a slot is free once the block two behind the newest is passed:
// the thread stays up to count_ - 2 blocks ahead.

ReadAhead::ReadAhead(platform::FileHandle file, std::size_t block_size, std::size_t count)
    : file_(file), block_size_(block_size), count_(count), stride_(HEADROOM + block_size + SLACK) {
    memory_.reset(new (std::nothrow) std::uint8_t[stride_ * count_]);
    sizes_.reset(new (std::nothrow) std::size_t[count_]);
    if (!memory_ || !sizes_ || count_ < 3) {
        return;
    }
    try {
        thread_ = platform::start_quiet_thread([this] { run(); });
    } catch (const std::system_error &) {
        // No second thread: the caller reads the file itself.
    }
}

ReadAhead::~ReadAhead() {
    stop();
}

void ReadAhead::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    freed_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ReadAhead::run() {
    for (;;) {
        std::uint64_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            freed_.wait(lock, [this] { return stopping_ || read_ < released_ + count_; });
            if (stopping_) {
                return;
            }
            index = read_;
        }
        const std::size_t slot = static_cast<std::size_t>(index % count_);
        std::size_t got = 0;
        Error e = platform::read_full(file_, memory_.get() + slot * stride_ + HEADROOM, block_size_,
                                      &got);
        bool ended = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            sizes_[slot] = got;
            if (got > 0) {
                ++read_;  // bytes that came before a failure are the input's too
            }
            if (e) {
                error_ = std::move(e);
            }
            // A short read is the end of the file, as a failure is the end of reading.
            ended = ended_ = error_ || got < block_size_;
        }
        filled_.notify_one();
        if (ended) {
            return;
        }
    }
}

Error ReadAhead::next(Block *out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ >= 1 && released_ != taken_ - 1) {
        released_ = taken_ - 1;
        freed_.notify_one();
    }
    filled_.wait(lock, [this] { return read_ > taken_ || ended_; });
    if (read_ > taken_) {
        const std::size_t slot = static_cast<std::size_t>(taken_ % count_);
        out->data = memory_.get() + slot * stride_ + HEADROOM;
        out->size = sizes_[slot];
        ++taken_;
        return NO_ERROR;
    }
    *out = Block{};
    return error_;
}

}  // namespace tessa
