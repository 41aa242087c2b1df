// The one byte source and the one byte sink of the programs, and the
// little-endian values read from the source. The sink buffers in front of a
// PositionalOutput (output.h): a file under the output policy, or memory.
//
// Both formats store every multi-byte value lowest byte first. Readers return
// 1 when the whole value was read and 0 when the input ended or failed first;
// on 0 the destination is untouched, the bytes already fetched stay consumed,
// and error() says whether a read failed (System) or the input simply ended
// (NO_ERROR). Writers return 1 when the bytes were taken and 0 once the sink
// has failed; flush() returns the failure.
//
// The values are read from and written into one large buffer, inline: the
// file is only touched when the buffer runs out, in large blocks.
#pragma once

#include "common/error.h"
#include "common/le.h"
#include "common/output.h"
#include "common/platform/platform.h"
#include "common/read_ahead.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tessa {

class ByteSource {
  public:
    // The buffer size the converter uses: large enough that reads are few.
    static constexpr std::size_t DEFAULT_CAPACITY = 256 * 1024;

    // Reads the bytes [data, data + size) as the whole input.
    ByteSource(const void *data, std::size_t size);

    // Reads `file` (not owned, not closed) from its position onwards, in
    // order, through buffer[0 .. capacity); capacity must be at least 4. One
    // read per refill: a pipe or terminal hands over what it has, and the
    // source never waits for bytes it does not need yet.
    ByteSource(platform::FileHandle file, std::uint8_t *buffer, std::size_t capacity);

    // Reads the first `size` bytes of the regular file `file` (not owned),
    // from any offset (seek()), through buffer[0 .. capacity) (at least 4).
    // Reads past `size` find the end of the input, as do reads of a file
    // that has shrunk since.
    static ByteSource positional(platform::FileHandle file, std::uint64_t size,
                                 std::uint8_t *buffer, std::size_t capacity);

    // Reads the blocks `blocks` (not owned, started) hands out, in order; the
    // file behind them is read on its thread. fill() takes at most
    // ReadAhead::HEADROOM bytes here.
    explicit ByteSource(ReadAhead &blocks);

    // Once the input has been read: whether every byte it gave was the
    // input's (see ReadAhead::confirm()); NO_ERROR for any other source.
    Error confirm();

    // Reads one byte into *dst; 1 on success, 0 as above.
    int read_u8(std::uint8_t *dst) {
        if (pos_ != end_) {
            *dst = *pos_++;
            return 1;
        }
        return refill(1) ? read_u8(dst) : 0;
    }

    // Reads a 16-bit little-endian value into *dst; 1 on success, 0 as above.
    int read_u16le(std::uint16_t *dst) {
        if (end_ - pos_ >= 2) {
            *dst = load_u16le(pos_);
            pos_ += 2;
            return 1;
        }
        return refill(2) ? read_u16le(dst) : 0;
    }

    // Reads a 32-bit little-endian value into *dst; 1 on success, 0 as above.
    int read_u32le(std::uint32_t *dst) {
        if (end_ - pos_ >= 4) {
            *dst = load_u32le(pos_);
            pos_ += 4;
            return 1;
        }
        return refill(4) ? read_u32le(dst) : 0;
    }

    // Reads n bytes into dst, large runs straight from the file; 1 when all
    // arrived, 0 when the input ended or failed first (what arrived is in dst).
    int read_bytes(void *dst, std::size_t n) {
        if (static_cast<std::size_t>(end_ - pos_) >= n) {
            if (n > 0) {
                std::memcpy(dst, pos_, n);
            }
            pos_ += n;
            return 1;
        }
        return read_bytes_slow(dst, n);
    }

    // The buffered bytes, for walks that look at a run of values in place:
    // available() bytes from data() are in memory; skip(n) (n at most
    // available()) consumes them, fill(need) makes at least `need` bytes
    // (at most the buffer's capacity) available. fill() returns false at the
    // end of the input or on a read error (see error()), with everything
    // buffered consumed, as a short read does.
    const std::uint8_t *data() const { return pos_; }
    // The end of the memory behind data(): the bytes up to it may be read,
    // though past data() + available() they are not the input's (a file's
    // buffer holds old bytes there; a memory source ends where its input
    // does). Valid until the next fill().
    const std::uint8_t *readable_end() const { return readable_end_; }
    std::size_t available() const { return static_cast<std::size_t>(end_ - pos_); }
    void skip(std::size_t n) { pos_ += n; }
    bool fill(std::size_t need) { return available() >= need || refill(need); }

    // The offset in the input of the next byte to be read.
    std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(pos_ - origin_); }

    // The size of the input: known for memory and positional sources, the
    // largest value for a file read in order.
    std::uint64_t size() const { return limit_; }

    // Continues reading at `offset` (memory and positional sources only) and
    // clears error().
    void seek(std::uint64_t offset);

    // Why the last read came back 0: a System error, or NO_ERROR when the
    // input simply ended.
    const Error &error() const { return error_; }

  private:
    enum class Mode : std::uint8_t { Memory, Stream, Positional, Blocks };

    // Makes at least `need` (at most the capacity) bytes available; false at the end of
    // the input or on a read error, with everything buffered consumed.
    bool refill(std::size_t need);
    bool next_block(std::size_t need);
    int read_bytes_slow(void *dst, std::size_t n);
    // Consumes everything buffered: the input has ended for this read.
    void drop_buffer();

    const std::uint8_t *pos_;
    const std::uint8_t *end_;
    const std::uint8_t *origin_;  // the byte at offset base_
    const std::uint8_t *readable_end_;
    std::uint64_t base_ = 0;
    std::uint64_t limit_;
    std::uint8_t *buffer_;
    std::size_t capacity_;
    platform::FileHandle file_;
    ReadAhead *blocks_ = nullptr;
    Mode mode_;
    Error error_;
};

class ByteSink {
  public:
    // The block size the programs use.
    static constexpr std::size_t DEFAULT_CAPACITY = 256 * 1024;

    // Appends to `out` (not owned, not committed) through block[0 .. capacity).
    ByteSink(PositionalOutput &out, std::uint8_t *block, std::size_t capacity);
    ByteSink(const ByteSink &) = delete;
    ByteSink &operator=(const ByteSink &) = delete;

    // Writes one byte; 1 on success, 0 once the sink has failed.
    int write_u8(std::uint8_t value) {
        if (used_ + 1 <= capacity_) {
            block_[used_++] = value;
            return 1;
        }
        return write_bytes_slow(&value, 1);
    }

    // Copies n bytes into the block; 1 or 0 as above.
    int write_bytes(const void *p, std::size_t n) {
        if (n <= capacity_ - used_) {
            if (n > 0) {
                std::memcpy(block_ + used_, p, n);
            }
            used_ += n;
            return 1;
        }
        return write_bytes_slow(p, n);
    }

    // Hands everything written so far on to the output; the first failure
    // of the sink, or NO_ERROR.
    Error flush();

    // The failure that stopped the sink, or NO_ERROR.
    const Error &error() const { return error_; }

  private:
    int write_bytes_slow(const void *p, std::size_t n);
    // Hands n bytes at p on to the output; false once the sink has failed.
    bool pass_on(const void *p, std::size_t n);

    PositionalOutput &out_;
    std::uint8_t *block_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    Error error_;
};

}  // namespace tessa
