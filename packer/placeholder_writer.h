// The packed file on its way to its output: buffered, with placeholders that
// are filled in once their values are known, and the CRC of a codes payload
// kept as the bytes leave.
//
// A few fields come before the values they hold are known (a group's count
// precedes its cheats, a codes file's header precedes its payload): they are
// written as zeros and filled in later, in the buffer while it still holds
// them, else in the output. Filling one in after its bytes were checksummed
// needs no second pass: the CRC (from 0, no final XOR) is linear, so the CRC
// of the file as it ends up is the CRC of the file as it went out XOR the
// CRC of the difference, which is the filled-in bytes followed by as many
// zero bytes as went out after them.
#pragma once

#include "common/error.h"
#include "common/le.h"
#include "common/output.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessa::packer {

class PlaceholderWriter {
  public:
    // Bytes held before they go to the output.
    static constexpr std::size_t BUFFER = 1u << 20;

    // Starts writing to `out` (appending from its offset 0); with `crc`, the
    // CRC is kept of every byte from offset `crc_from` on.
    void start(PositionalOutput *out, std::uint64_t crc_from, bool crc);

    // Bytes written so far: the offset of the next.
    std::uint64_t pos() const { return flushed_ + buffer_.size(); }
    // The output's first failure; later writes are dropped.
    const Error &error() const { return error_; }

    void put(const void *data, std::size_t n) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        buffer_.insert(buffer_.end(), p, p + n);
        if (buffer_.size() >= BUFFER) {
            flush();
        }
    }
    void put_u16(std::uint16_t v) {
        std::uint8_t b[2];
        store_u16le(b, v);
        put(b, 2);
    }
    void put_u32(std::uint32_t v) {
        std::uint8_t b[4];
        store_u32le(b, v);
        put(b, 4);
    }

    // Writes n bytes over zeros written earlier at `offset`.
    void fill(std::uint64_t offset, const std::uint8_t *data, std::size_t n);

    // Hands what the buffer holds to the output.
    void flush();

    // The CRC of the bytes from crc_from, after a flush.
    std::uint32_t crc() const { return crc_; }

  private:
    PositionalOutput *out_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t flushed_ = 0;  // bytes handed to the output
    std::uint64_t crc_from_ = 0;
    bool crc_on_ = false;
    std::uint32_t crc_ = 0;
    Error error_;
};

}  // namespace tessa::packer
