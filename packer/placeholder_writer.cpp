/*
 * Collects the packed file in a buffer, flushes it to the output once it reaches BUFFER, and
 * tracks the running CRC from crc_from on. fill() patches zero placeholders wherever their bytes
 * now sit.
 */
#include "packer/placeholder_writer.h"

#include "common/crc32.h"

#include <cstring>

namespace tessa::packer {

void PlaceholderWriter::start(PositionalOutput *out, std::uint64_t crc_from, bool crc) {
    out_ = out;
    crc_from_ = crc_from;
    crc_on_ = crc;
    // put flushes only after a whole insert, so the buffer can briefly pass BUFFER.
    buffer_.reserve(BUFFER + 64);
}

void PlaceholderWriter::fill(std::uint64_t offset, const std::uint8_t *data, std::size_t n) {
    if (offset < flushed_) {
        const std::size_t out =
            static_cast<std::size_t>(offset + n <= flushed_ ? n : flushed_ - offset);
        if (!error_) {
            error_ = out_->write_at(offset, data, out).error;
        }
        // Bytes already checksummed were zero, so the CRC is corrected by XOR with the new bytes'
        // CRC extended by the zeros flushed after them. For example, 2 bytes at offset 1000 with
        // 5000 flushed add 2 bytes plus 3998 zeros.
        if (crc_on_ && offset >= crc_from_) {
            crc_ ^= crc32_msb_combine(crc32_msb(0, data, out), 0, flushed_ - (offset + out));
        }
        offset += out;
        data += out;
        n -= out;
    }
    if (n > 0) {
        // The rest is still buffered and not yet checksummed, so copying it in place is enough.
        std::memcpy(buffer_.data() + (offset - flushed_), data, n);
    }
}

void PlaceholderWriter::flush() {
    if (buffer_.empty()) {
        return;
    }
    if (crc_on_ && pos() > crc_from_) {
        // On the first flush, this skips the header bytes that come before crc_from.
        const std::size_t skip =
            crc_from_ > flushed_ ? static_cast<std::size_t>(crc_from_ - flushed_) : 0;
        crc_ = crc32_msb(crc_, buffer_.data() + skip, buffer_.size() - skip);
    }
    if (!error_) {
        error_ = out_->append(buffer_.data(), buffer_.size()).error;
    }
    // flushed_ advances even after an error, so pos() and later offsets stay right.
    flushed_ += buffer_.size();
    buffer_.clear();
}

}  // namespace tessa::packer
