/*
 * Runs a ring of count_ buffers between the writer and one thread that appends them to the wrapped
 * output in order. queued_ and written_ only grow, are guarded by mutex_, and index slot() and
 * sizes_ modulo count_. The first append goes out directly and then starts the thread; without
 * memory or a thread, appends pass straight through. Positional writes and commit stop the thread
 * first, so they follow every queued append.
 */
#include "common/write_behind.h"

#include "common/platform/platform.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace tessa {

WriteBehind::WriteBehind(PositionalOutput &to, std::size_t capacity, std::size_t count)
    : to_(to), capacity_(capacity), count_(count < MAX_BUFFERS ? count : MAX_BUFFERS) {
    memory_.reset(new (std::nothrow) std::uint8_t[capacity_ * count_]);
}

WriteBehind::~WriteBehind() {
    (void)stop();
}

Failure WriteBehind::append(const void *data, std::size_t size) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (!thread_.joinable()) {
        if (tried_ || !memory_) {
            return to_.append(bytes, size);
        }
        tried_ = true;
        if (Failure f = to_.append(bytes, size)) {
            return f;
        }
        try {
            thread_ = platform::start_quiet_thread([this] { run(); });
        } catch (const std::system_error &) {
            // No second thread: everything is written in step.
        }
        return {};
    }
    // With 3 buffers and queued_ at 7, the free slot is 7 % 3 = 1; a caller that filled the
    // pointer from next_buffer passes it back here and it is queued without a copy.
    const std::uint8_t *slot = this->slot(queued_);
    if (bytes == slot) {
        return hand_over(size);
    }
    // A run of the writer's own memory, which it reuses once this call
    // returns: copied into the ring, one buffer at a time.
    while (size > 0) {
        if (Failure f = wait_free()) {
            return f;
        }
        const std::size_t n = size < capacity_ ? size : capacity_;
        std::memcpy(this->slot(queued_), bytes, n);
        if (Failure f = hand_over(n)) {
            return f;
        }
        bytes += n;
        size -= n;
    }
    return {};
}

Failure WriteBehind::write_at(std::uint64_t offset, const void *data, std::size_t n) {
    if (Failure f = stop()) {
        return f;
    }
    return to_.write_at(offset, data, n);
}

Failure WriteBehind::write_whole(const void *data, std::size_t size) {
    if (Failure f = stop()) {
        return f;
    }
    return to_.write_whole(data, size);
}

Failure WriteBehind::commit(void *buffer, std::size_t capacity) {
    if (Failure f = stop()) {
        return f;
    }
    return to_.commit(buffer, capacity);
}

std::uint8_t *WriteBehind::next_buffer(std::uint8_t *current) {
    if (!thread_.joinable()) {
        return current;
    }
    (void)wait_free();  // a failure shows at the next write() or settle()
    return slot(queued_);
}

Failure WriteBehind::settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_cv_.wait(lock, [this] { return written_ == queued_; });
    return error_;
}

Failure WriteBehind::wait_free() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An error ends the wait at once, so the writer stops filling buffers.
    written_cv_.wait(lock, [this] { return queued_ - written_ < count_ || error_; });
    return error_;
}

Failure WriteBehind::hand_over(std::size_t size) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error_) {
            return error_;
        }
        // The size is stored before queued_ rises, under the lock, so the thread never reads a
        // slot's size before it is set.
        sizes_[static_cast<std::size_t>(queued_ % count_)] = size;
        ++queued_;
    }
    queued_cv_.notify_one();
    return {};
}

void WriteBehind::run() {
    for (;;) {
        std::uint64_t index = 0;
        std::size_t size = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_cv_.wait(lock, [this] { return stopping_ || written_ < queued_; });
            // Tested after the wait: stopping still lets every queued buffer be written before the
            // thread returns.
            if (written_ == queued_) {
                return;  // stopping, with nothing left to write
            }
            index = written_;
            size = sizes_[static_cast<std::size_t>(index % count_)];
        }
        // The write runs unlocked so the writer keeps filling buffers; after a failure, buffers
        // are only counted, so settle and wait_free still return.
        Failure e = error_now() ? Failure{} : to_.append(slot(index), size);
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

Failure WriteBehind::stop() {
    if (!thread_.joinable()) {
        return error_;  // a failure of the thread's stays the answer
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
