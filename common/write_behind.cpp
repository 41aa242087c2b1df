#include "common/write_behind.h"

#include "common/platform/platform.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace tessa {

WriteBehind::WriteBehind(BlockWriter &to, std::size_t capacity, std::size_t count)
    : to_(to), capacity_(capacity), count_(count < MAX_BUFFERS ? count : MAX_BUFFERS) {
    memory_.reset(new (std::nothrow) std::uint8_t[capacity_ * count_]);
}

WriteBehind::~WriteBehind() {
    (void)stop();
}

Error WriteBehind::write(const std::uint8_t *bytes, std::size_t size) {
    if (!thread_.joinable()) {
        if (tried_ || !memory_) {
            return to_.write(bytes, size);
        }
        tried_ = true;
        if (Error e = to_.write(bytes, size)) {
            return e;
        }
        try {
            thread_ = platform::start_quiet_thread([this] { run(); });
        } catch (const std::system_error &) {
            // No second thread: everything is written in step.
        }
        return NO_ERROR;
    }
    const std::uint8_t *slot = this->slot(queued_);
    if (bytes == slot) {
        return hand_over(size);
    }
    // A run of the writer's own memory, which it reuses once this call
    // returns: copied into the ring, one buffer at a time.
    while (size > 0) {
        if (Error e = wait_free()) {
            return e;
        }
        const std::size_t n = size < capacity_ ? size : capacity_;
        std::memcpy(this->slot(queued_), bytes, n);
        if (Error e = hand_over(n)) {
            return e;
        }
        bytes += n;
        size -= n;
    }
    return NO_ERROR;
}

std::uint8_t *WriteBehind::next_buffer(std::uint8_t *current) {
    if (!thread_.joinable()) {
        return current;
    }
    (void)wait_free();  // a failure shows at the next write() or settle()
    return slot(queued_);
}

Error WriteBehind::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_cv_.wait(lock, [this] { return written_ == queued_; });
    return error_;
}

Error WriteBehind::wait_free() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_cv_.wait(lock, [this] { return queued_ - written_ < count_ || error_; });
    return error_;
}

Error WriteBehind::hand_over(std::size_t size) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error_) {
            return error_;
        }
        sizes_[static_cast<std::size_t>(queued_ % count_)] = size;
        ++queued_;
    }
    queued_cv_.notify_one();
    return NO_ERROR;
}

void WriteBehind::run() {
    for (;;) {
        std::uint64_t index = 0;
        std::size_t size = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_cv_.wait(lock, [this] { return stopping_ || written_ < queued_; });
            if (written_ == queued_) {
                return;  // stopping, with nothing left to write
            }
            index = written_;
            size = sizes_[static_cast<std::size_t>(index % count_)];
        }
        Error e = error_now() ? NO_ERROR : to_.write(slot(index), size);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (e && !error_) {
                error_ = std::move(e);
            }
            ++written_;
        }
        written_cv_.notify_one();
    }
}

bool WriteBehind::error_now() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(error_);
}

Error WriteBehind::stop() {
    if (!thread_.joinable()) {
        return NO_ERROR;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_cv_.notify_one();
    thread_.join();
    return error_;
}

}  // namespace tessa
