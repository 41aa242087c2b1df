// Little-endian values from a file descriptor through one large buffer, with
// the contract of the stream primitives (1 when the whole value was read, 0
// when the input ended or failed first) but without a library call per byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/le.h"

class BlockReader {
  public:
    // The buffer size the converter uses: large enough that reads are few.
    static constexpr std::size_t DEFAULT_CAPACITY = 256 * 1024;

    // Reads from fd (not owned, not closed) through buffer[0 .. capacity);
    // capacity must be at least 4.
    BlockReader(int fd, std::uint8_t *buffer, std::size_t capacity);
    // Reads the bytes [data, data + size) as the whole input.
    BlockReader(const std::uint8_t *data, std::size_t size);

    // Reads a 32-bit little-endian value into *dst; 1 on success, 0 when the
    // input ended first (dst untouched, the partial bytes consumed).
    int read_u32le(std::uint32_t *dst) {
        if (end_ - pos_ >= 4) {
            *dst = tessa::load_u32le(pos_);
            pos_ += 4;
            return 1;
        }
        return refill(4) ? read_u32le(dst) : 0;
    }

    // Reads a 16-bit little-endian value into *dst; 1 on success, 0 as above.
    int read_u16le(std::uint16_t *dst) {
        if (end_ - pos_ >= 2) {
            *dst = tessa::load_u16le(pos_);
            pos_ += 2;
            return 1;
        }
        return refill(2) ? read_u16le(dst) : 0;
    }

    // Reads n bytes into dst, large runs straight from the file; 1 when all
    // arrived, 0 when the input ended first (what arrived is in dst).
    int read_bytes(void *dst, std::size_t n);

    // The errno of the read that failed, or 0 when the input simply ended.
    int error() const { return error_; }

  private:
    // Makes at least `need` (at most 4) bytes available; false at the end of
    // the input or on a read error, with everything buffered consumed.
    bool refill(std::size_t need);

    const std::uint8_t *pos_;
    const std::uint8_t *end_;
    std::uint8_t *buffer_;
    std::size_t capacity_;
    int fd_;
    int error_ = 0;
};
