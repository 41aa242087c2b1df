// The text of tessapack's JSON, as UTF-8 whatever the file's encoding.
//
// JSON text is Unicode. A file is taken as UTF-8 unless it starts with a
// byte-order mark that says otherwise: FF FE for UTF-16 little-endian (what
// Windows PowerShell 5.1 writes when output is redirected to a file), FE FF
// for UTF-16 big-endian. UTF-16 is turned into UTF-8 a block at a time, so a
// file of any size is read in the same few blocks of memory; the mark of
// UTF-8 (EF BB BF) is left out. Byte order marks are no part of the text:
// the text handed on starts after them, and positions count from there.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessa::packer {

class JsonText {
  public:
    // Bytes read from the file at a time.
    static constexpr std::size_t BLOCK = 256 * 1024;
    // The most text one block gives: a unit of UTF-16 takes up to 3 bytes of
    // UTF-8 (a pair, 4 for 4), and one unit may have begun in the block before.
    static constexpr std::size_t MAX_PIECE = BLOCK / 2 * 3 + 8;

    enum class Encoding : std::uint8_t { Utf8, Utf16Le, Utf16Be };

    // Reads an open file from where it stands, in blocks; the file is not closed.
    explicit JsonText(platform::FileHandle file);
    // Reads `size` bytes at `data`, which must outlive the text.
    JsonText(const void *data, std::size_t size);

    JsonText(const JsonText &) = delete;
    JsonText &operator=(const JsonText &) = delete;

    // The next piece of text, valid until the next call; at most MAX_PIECE
    // bytes. False at the end of the input, after a read error, or where
    // UTF-16 input stops being UTF-16 (each said by its accessor below); the
    // text before that point has all been handed out.
    bool next(const char *&text, std::size_t &size);

    // Makes the next call of next() hand out the piece the last call gave
    // again: a reader that looked at the start of the input (to tell JSON
    // from text) leaves it whole to the reader it chose. Only right after a
    // call of next() that returned true.
    void unread() { replay_ = true; }

    // The encoding the input's first bytes said (UTF-8 before any were read).
    Encoding encoding() const { return encoding_; }
    // Whether the input started with a byte-order mark.
    bool marked() const { return marked_; }
    // Why a read of the file failed, or NO_ERROR.
    const Error &read_error() const { return read_error_; }
    // What made UTF-16 input stop being text, e.g. "invalid UTF-16: unpaired
    // surrogate U+D800"; empty otherwise.
    const std::string &invalid() const { return invalid_; }

  private:
    // Reads the next block of input bytes into raw_ / raw_size_; false at the
    // end or on a read error.
    bool read_block();
    // Turns raw_ (UTF-16) into UTF-8 in utf8_; false where it stops being UTF-16.
    bool decode_utf16(std::size_t *size);
    void fail_unpaired(std::uint32_t unit);

    platform::FileHandle file_ = platform::NO_FILE;
    std::unique_ptr<char[]> read_buffer_;  // file mode: the block as read
    const char *memory_ = nullptr;         // memory mode: the whole input
    std::size_t memory_size_ = 0;
    std::size_t memory_used_ = 0;

    const char *raw_ = nullptr;  // the block being decoded
    std::size_t raw_size_ = 0;
    std::unique_ptr<char[]> utf8_;  // UTF-16 only: the block as UTF-8

    const char *last_ = nullptr;  // the piece next() gave last, for unread()
    std::size_t last_size_ = 0;
    bool replay_ = false;

    bool started_ = false;
    bool done_ = false;
    Encoding encoding_ = Encoding::Utf8;
    bool marked_ = false;
    // UTF-16: a byte of a unit whose other byte is in the next block, and a
    // high surrogate waiting for its low half.
    bool odd_pending_ = false;
    unsigned char odd_byte_ = 0;
    std::uint32_t high_ = 0;
    Error read_error_;
    std::string invalid_;
};

}  // namespace tessa::packer
