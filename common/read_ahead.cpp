#include "common/read_ahead.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace tessa {

// Block i lives in slot i % count_. The reader of the blocks holds the last
// two it was handed (the current one, and the one before it, whose last bytes
// it may still be using), so a slot is free once the block two behind the
// newest is passed: the thread stays up to count_ - 2 blocks ahead.
//
// A view for block i maps from one page before the block (its headroom: the
// end of block i - 1) to one page past it (so that short runs near the end
// may be read as one move), within the file.

ReadAhead::ReadAhead(platform::FileHandle file, std::uint64_t size, std::size_t block_size,
                     std::size_t count, Method method)
    : file_(file),
      size_(size),
      block_size_(block_size),
      count_(count),
      stride_(HEADROOM + block_size + HEADROOM),
      views_(method == Method::Views) {
    // Memory for blocks read rather than mapped: pages that cost nothing
    // until a mapping fails and they are read into.
    memory_.reset(new (std::nothrow) std::uint8_t[stride_ * count_]);
    slots_.reset(new (std::nothrow) Slot[count_]);
    const std::size_t page = platform::view_alignment();
    if (!memory_ || !slots_ || count_ < 3 || block_size_ % page != 0 || page < HEADROOM) {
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
    if (slots_) {
        for (std::size_t i = 0; i < count_; ++i) {
            release_view(slots_[i]);
        }
    }
}

// After this, next() finds the end.
void ReadAhead::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ended_ = true;
    }
    freed_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ReadAhead::release_view(Slot &slot) {
    if (platform::view_read_failed(slot.view)) {
        views_failed_ = true;
    }
    platform::unmap_view(slot.view);
    slot.view = platform::FileView{};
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
        Slot &slot = slots_[static_cast<std::size_t>(index % count_)];
        const bool more = fill(index, slot);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (slot.block.size > 0) {
                ++read_;  // bytes that came before a failure are the input's too
            }
            ended_ = !more;
        }
        filled_.notify_one();
        if (!more) {
            return;
        }
    }
}

bool ReadAhead::fill(std::uint64_t index, Slot &slot) {
    release_view(slot);
    slot.block = Block{};
    const std::uint64_t offset = index * block_size_;
    if (offset >= size_) {
        // The size the file had when it opened; it may have grown since.
        platform::FileInfo info;
        if (Error e = platform::file_info(file_, &info)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::move(e);
            return false;
        }
        size_ = info.size;
        if (offset >= size_) {
            return false;
        }
    }
    if (views_ && fill_view(offset, slot)) {
        // A short block is the last: the next would start past a gap.
        return slot.block.size == block_size_;
    }
    views_ = false;
    Error e = read_into(offset, slot);
    const bool more = !e && slot.block.size == block_size_;  // a short read is the end
    if (e) {
        const std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::move(e);
    }
    return more;
}

bool ReadAhead::fill_view(std::uint64_t offset, Slot &slot) {
    const std::size_t page = platform::view_alignment();
    const std::uint64_t start = offset == 0 ? 0 : offset - page;
    const std::uint64_t left = size_ - offset;
    const std::uint64_t end = left > block_size_ + page ? offset + block_size_ + page : size_;
    if (platform::map_view(file_, start, static_cast<std::size_t>(end - start), true, &slot.view)) {
        return false;  // the file is read instead
    }
    const auto skip = static_cast<std::size_t>(offset - start);
    slot.block.data = slot.view.data + skip;
    slot.block.size = left < block_size_ ? static_cast<std::size_t>(left) : block_size_;
    slot.block.readable = slot.view.size - skip;
    slot.block.in_place = true;
    return true;
}

Error ReadAhead::read_into(std::uint64_t offset, Slot &slot) {
    const std::size_t index = static_cast<std::size_t>(&slot - slots_.get());
    std::uint8_t *data = memory_.get() + index * stride_ + HEADROOM;
    std::size_t got = 0;
    Error e = platform::pread_full(file_, data, block_size_, offset, &got);
    slot.block.data = data;
    slot.block.writable = data;
    slot.block.size = got;
    slot.block.readable = block_size_ + HEADROOM;
    return e;
}

Error ReadAhead::next(Block *out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ >= 1 && released_ != taken_ - 1) {
        released_ = taken_ - 1;
        freed_.notify_one();
    }
    filled_.wait(lock, [this] { return read_ > taken_ || ended_; });
    if (read_ > taken_) {
        *out = slots_[static_cast<std::size_t>(taken_ % count_)].block;
        ++taken_;
        return NO_ERROR;
    }
    *out = Block{};
    return error_;
}

Error ReadAhead::confirm() {
    stop();
    bool failed = views_failed_;
    for (std::size_t i = 0; i < count_; ++i) {
        failed = failed || platform::view_read_failed(slots_[i].view);
    }
    return failed ? Error::system(EIO) : NO_ERROR;
}

}  // namespace tessa
