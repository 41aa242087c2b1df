// The JSON text tessapack reads, handed to the JSON parser byte by byte with
// a watch on how long any single token grows.
//
// The parser collects a whole string or number before it reports it, so a
// 1 GiB string would take 1 GiB (twice over) before anything could object.
// This input follows the token structure as it hands bytes over (inside or
// outside a string, escapes, runs of number or literal characters) and stops
// the input at the first token over its limit: the parser then sees the end
// of the input, and the limit is the error reported. Memory thus stays
// bounded whatever the input holds.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

namespace tessa::packer {

class JsonInput {
  public:
    // The longest string, in bytes between its quotes as written (escapes
    // count as written): far above any name a file can sensibly hold.
    static constexpr std::size_t MAX_STRING = 1u << 20;
    // The longest number or literal: no value tessapack takes needs more.
    static constexpr std::size_t MAX_TOKEN = 64;

    // Reads an open file from where it stands, in blocks; the file is not closed.
    explicit JsonInput(platform::FileHandle file);
    // Reads `size` bytes at `data`, which must outlive the input.
    JsonInput(const void *data, std::size_t size);

    JsonInput(const JsonInput &) = delete;
    JsonInput &operator=(const JsonInput &) = delete;

    // What the parser iterates over: begin() up to end().
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char *;
        using reference = const char &;

        Iterator() = default;
        explicit Iterator(JsonInput *in) : in_(in) {}
        // Any iterator is at the end once the input is exhausted or stopped.
        bool operator!=(const Iterator &) const { return in_->pos_ < in_->end_ || in_->refill(); }
        bool operator==(const Iterator &other) const { return !(*this != other); }
        const char &operator*() const { return in_->data_[in_->pos_]; }
        Iterator &operator++() {
            in_->step();
            return *this;
        }
        void operator++(int) { in_->step(); }

      private:
        JsonInput *in_ = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(this); }

    // Why the input stopped early: a token over its limit, e.g. "line 1,
    // column 1048578: a string longer than 1048576 bytes"; empty otherwise.
    const std::string &limit_error() const { return limit_error_; }
    // Why a read of the file failed, or NO_ERROR. The parser saw the end of
    // the input.
    const Error &read_error() const { return read_error_; }

    // Position of the last byte handed over: line (from 1) and byte in that line (from 1).
    std::uint64_t line() const { return line_; }
    std::uint64_t column() const { return consumed() - line_start_; }

  private:
    static constexpr std::size_t BLOCK = 256 * 1024;

    std::uint64_t consumed() const { return base_ + pos_; }
    bool refill();
    void stop(const char *what, std::size_t limit);

    // Hands over the byte at pos_ and follows the token structure.
    void step() {
        const unsigned char c = static_cast<unsigned char>(data_[pos_++]);
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
                return;
            }
            if (++run_ > MAX_STRING) {
                stop("a string longer than %zu bytes", MAX_STRING);
            }
            return;
        }
        switch (c) {
            case '"':
                in_string_ = true;
                run_ = 0;
                return;
            case '\n':
                ++line_;
                line_start_ = consumed();
                skip_blanks();
                return;
            case ' ':
            case '\t':
            case '\r':
                skip_blanks();
                return;
            case ',':
            case ':':
            case '[':
            case ']':
            case '{':
            case '}':
                run_ = 0;
                return;
            default:
                if (++run_ > MAX_TOKEN) {
                    stop("a number or literal longer than %zu characters", MAX_TOKEN);
                }
        }
    }

    // A run of blanks outside strings means no more to the parser than one
    // blank: the rest of the run is passed over here, which spares the parser
    // most of the indentation of printed JSON. Lines are still counted.
    void skip_blanks() {
        run_ = 0;
        while (pos_ < end_ || refill()) {
            const char c = data_[pos_];
            if (c == '\n') {
                ++pos_;
                ++line_;
                line_start_ = consumed();
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                return;
            }
        }
    }

    platform::FileHandle file_ = platform::NO_FILE;
    std::unique_ptr<char[]> block_;  // file mode: the current block
    const char *data_ = nullptr;
    std::size_t pos_ = 0;     // next byte to hand over
    std::size_t end_ = 0;     // bytes available at data_
    std::uint64_t base_ = 0;  // input offset of data_[0]
    bool stopped_ = false;    // the end, a read error or a limit was reached
    bool in_string_ = false;
    bool escaped_ = false;
    std::size_t run_ = 0;  // bytes of the current string, number or literal
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;  // offset just after the last newline
    std::string limit_error_;
    Error read_error_;
};

}  // namespace tessa::packer
