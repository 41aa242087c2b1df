#include "common/bytes_io.h"

#include <algorithm>

namespace tessa {

// ---- ByteSource -------------------------------------------------------

ByteSource::ByteSource(const void *data, std::size_t size)
    : pos_(static_cast<const std::uint8_t *>(data)),
      end_(pos_ + size),
      origin_(pos_),
      readable_end_(end_),
      limit_(size),
      buffer_(nullptr),
      capacity_(0),
      file_(platform::NO_FILE),
      mode_(Mode::Memory) {}

ByteSource::ByteSource(platform::FileHandle file, std::uint8_t *buffer, std::size_t capacity)
    : pos_(buffer),
      end_(buffer),
      origin_(buffer),
      readable_end_(buffer + capacity),
      limit_(UINT64_MAX),
      buffer_(buffer),
      capacity_(capacity),
      file_(file),
      mode_(Mode::Stream) {}

ByteSource ByteSource::positional(platform::FileHandle file, std::uint64_t size,
                                  std::uint8_t *buffer, std::size_t capacity) {
    ByteSource source(file, buffer, capacity);
    source.limit_ = size;
    source.mode_ = Mode::Positional;
    return source;
}

ByteSource::ByteSource(ReadAhead &blocks)
    : pos_(nullptr),
      end_(nullptr),
      origin_(nullptr),
      readable_end_(nullptr),
      limit_(UINT64_MAX),
      buffer_(nullptr),
      capacity_(ReadAhead::HEADROOM),
      file_(platform::NO_FILE),
      blocks_(&blocks),
      mode_(Mode::Blocks) {}

Error ByteSource::confirm() {
    return mode_ == Mode::Blocks ? blocks_->confirm() : NO_ERROR;
}

void ByteSource::drop_buffer() {
    pos_ = end_;
}

void ByteSource::seek(std::uint64_t offset) {
    error_ = NO_ERROR;
    if (mode_ == Mode::Memory) {
        pos_ = origin_ + std::min<std::uint64_t>(offset, limit_);
        return;
    }
    // Positional: within the buffered bytes, or an empty buffer from there.
    if (offset >= base_ && offset - base_ <= static_cast<std::uint64_t>(end_ - origin_)) {
        pos_ = origin_ + (offset - base_);
        return;
    }
    base_ = offset;
    origin_ = pos_ = end_ = buffer_;
}

bool ByteSource::refill(std::size_t need) {
    switch (mode_) {
        case Mode::Memory:
            drop_buffer();
            return false;
        case Mode::Positional: {
            const std::uint64_t at = offset();
            if (at >= limit_ || limit_ - at < need) {
                drop_buffer();
                return false;
            }
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, limit_ - at));
            std::size_t got = 0;
            base_ = at;
            origin_ = pos_ = end_ = buffer_;
            if (Error e = platform::pread_full(file_, buffer_, want, at, &got)) {
                error_ = std::move(e);
                return false;
            }
            end_ = buffer_ + got;
            if (got < need) {
                drop_buffer();  // the file shrank since it was opened
                return false;
            }
            return true;
        }
        case Mode::Blocks:
            return next_block(need);
        case Mode::Stream:
            break;
    }
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    base_ = offset();
    std::memmove(buffer_, pos_, have);
    origin_ = pos_ = buffer_;
    end_ = buffer_ + have;
    while (have < need) {
        std::size_t got = 0;
        if (Error e = platform::read_some(file_, buffer_ + have, capacity_ - have, &got)) {
            error_ = std::move(e);
            drop_buffer();
            return false;
        }
        if (got == 0) {
            drop_buffer();
            return false;
        }
        have += got;
        end_ = buffer_ + have;
    }
    return true;
}

// The bytes still buffered are joined to the next block in its headroom: a
// view of the file has them there already, a block read into memory gets
// them copied in.
bool ByteSource::next_block(std::size_t need) {
    const std::size_t have = static_cast<std::size_t>(end_ - pos_);
    base_ = offset();
    ReadAhead::Block block;
    if (Error e = blocks_->next(&block)) {
        error_ = std::move(e);
        drop_buffer();
        return false;
    }
    if (have + block.size < need) {
        // Only the last block is short: what follows it is the end of the
        // file, or the failure that ended the reads.
        ReadAhead::Block after;
        error_ = blocks_->next(&after);
        drop_buffer();
        return false;
    }
    if (have > 0 && !block.in_place) {
        std::memmove(block.writable - have, pos_, have);
    }
    origin_ = pos_ = block.data - have;
    end_ = block.data + block.size;
    readable_end_ = block.data + block.readable;
    return true;
}

int ByteSource::read_bytes_slow(void *dst, std::size_t n) {
    auto *out = static_cast<std::uint8_t *>(dst);
    std::size_t have = static_cast<std::size_t>(end_ - pos_);
    if (have > 0) {
        std::memcpy(out, pos_, have);
    }
    pos_ = end_;
    out += have;
    n -= have;
    if (mode_ == Mode::Memory) {
        return 0;
    }
    if (mode_ != Mode::Blocks && n > capacity_ / 4) {
        // A long run skips the buffer: one copy from the system into place.
        const std::uint64_t at = offset();
        std::size_t want = n;
        if (mode_ == Mode::Positional) {
            want = at >= limit_ ? 0
                                : static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_ - at));
        }
        std::size_t got = 0;
        const Error e = mode_ == Mode::Stream ? platform::read_full(file_, out, want, &got)
                                              : platform::pread_full(file_, out, want, at, &got);
        base_ = at + got;
        origin_ = pos_ = end_ = buffer_;
        if (e) {
            error_ = e;
            return 0;
        }
        return got == n ? 1 : 0;
    }
    while (n > 0) {
        if (!refill(1)) {
            return 0;
        }
        have = static_cast<std::size_t>(end_ - pos_);
        const std::size_t take = have < n ? have : n;
        std::memcpy(out, pos_, take);
        pos_ += take;
        out += take;
        n -= take;
    }
    return 1;
}

// ---- ByteSink ---------------------------------------------------------

ByteSink::ByteSink(PositionalOutput &out, std::uint8_t *block, std::size_t capacity)
    : out_(out), block_(block), capacity_(capacity) {}

bool ByteSink::pass_on(const void *p, std::size_t n) {
    if (!error_ && n > 0) {
        error_ = out_.append(p, n).error;
        if (error_) {
            capacity_ = 0;  // every later write takes the slow path and fails
        }
    }
    return !error_;
}

Error ByteSink::flush() {
    pass_on(block_, used_);
    used_ = 0;
    return error_;
}

int ByteSink::write_bytes_slow(const void *p, std::size_t n) {
    if (flush()) {
        return 0;
    }
    if (n <= capacity_) {
        std::memcpy(block_, p, n);
        used_ = n;
        return 1;
    }
    // Larger than the block: written at once, from where it is.
    return pass_on(p, n) ? 1 : 0;
}

}  // namespace tessa
