// The JSON text tessapack reads, handed to the JSON parser a block at a time
// with a watch on how long any single token grows.
//
// The parser collects a whole string or number before it reports it, so a
// 1 GiB string would take 1 GiB (twice over) before anything could object.
// Each block of text (UTF-8, whatever the file's encoding: json_text.h) is
// first passed over here, in one tight loop: the pass follows the token
// structure (inside or outside a string, escapes, runs of number or literal
// characters), counts lines, and stops the input at the first token over its
// limit: the parser then sees the end of the input, and the limit is the
// error reported. Memory thus stays bounded whatever the input holds. The
// pass stops the same way at a NUL byte outside a string, which the parser
// would take for the end of its input (it refuses one inside a string
// itself).
//
// The same pass leaves out all but the first blank of every run of blanks
// outside strings: to the parser a run means no more than one blank, and the
// indentation of printed JSON is a large part of it. The parser then reads
// the remaining bytes through a plain pointer. Its own account of where it
// failed is of the bytes it was handed, so the place and the text quoted in
// an error are taken from the pass instead.
#pragma once

#include "common/error.h"
#include "common/json_limits.h"
#include "common/platform/platform.h"
#include "packer/json_text.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

namespace tessa::packer {

class JsonInput {
  public:
    // The longest string, in bytes between its quotes as written (escapes
    // count as written): the longest name tessadump writes.
    static constexpr std::size_t MAX_STRING = json_limits::MAX_STRING;
    // The longest number or literal: no value tessapack takes needs more.
    static constexpr std::size_t MAX_TOKEN = json_limits::MAX_TOKEN;

    // Reads an open file from where it stands, in blocks; the file is not closed.
    explicit JsonInput(platform::FileHandle file);
    // Reads `size` bytes at `data`, which must outlive the input.
    JsonInput(const void *data, std::size_t size);
    // Reads the text from where `text` stands; it must outlive the input.
    explicit JsonInput(JsonText &text);

    JsonInput(const JsonInput &) = delete;
    JsonInput &operator=(const JsonInput &) = delete;

    // What the parser iterates over: begin() up to end(). An iterator walks
    // the current block by pointer and asks for the next block at its end.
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
        bool operator!=(const Iterator &) const { return p_ != end_ || in_->next_block(p_, end_); }
        bool operator==(const Iterator &other) const { return !(*this != other); }
        const char &operator*() const { return *p_; }
        Iterator &operator++() {
            ++p_;
            return *this;
        }
        void operator++(int) { ++p_; }

      private:
        // The block being read: moved on by a comparison at its end.
        mutable const char *p_ = nullptr;
        mutable const char *end_ = nullptr;
        JsonInput *in_ = nullptr;
    };

    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(this); }

    // Why the input was stopped before the parser saw all of it: the error
    // to report, whatever the parser made of what it saw. A token over its
    // limit ("line 1, column 6291458: a string longer than 6291456 bytes"),
    // a NUL byte, UTF-16 that is not, or an input of nothing but blanks
    // ("empty input"). Empty otherwise.
    const std::string &limit_error() const { return limit_error_; }
    // Whether the parser, when it found an error after `handed` bytes, had
    // reached the place the input was stopped at: then the stop is the
    // error, else what the parser found before it.
    bool stop_reached(std::uint64_t handed) const {
        return !limit_error_.empty() && handed >= handed_base_ + handed_;
    }
    // Whether the stop cut a string, number or literal short at its limit:
    // the last token the parser was handed is then no value the input holds.
    bool token_cut() const { return token_cut_; }
    // Why a read of the file failed, or NO_ERROR. The parser saw the end of
    // the input.
    const Error &read_error() const { return text_.read_error(); }

    // Where the input stands in the text once the parser has been handed
    // `handed` bytes in all (as it counts them when it reports an error):
    // just after the last byte handed and the blanks left out after it, or
    // at the end of what was read when it asked for more. Lines count from 1
    // and end at a line feed, a carriage return, or both together; columns
    // are bytes of UTF-8 from the line's start.
    struct Position {
        std::uint64_t line;
        std::uint64_t column;
    };
    Position position(std::uint64_t handed) const;

    // The text of the line up to that place, as the input holds it (blanks
    // and all): its last EXCERPT bytes at most, then starting with "..." and
    // a whole character.
    static constexpr std::size_t EXCERPT = 40;
    std::string excerpt(std::uint64_t handed) const;

    // The parser's message about an error after `handed` bytes, as a line to
    // report: "line L, column C: syntax error ...", placed in the text and
    // quoting the text (excerpt()) rather than the bytes it was handed.
    std::string parse_error(std::uint64_t handed, std::string what) const;

  private:
    // Where the pass over the input stands.
    struct Scan {
        std::uint64_t line = 1;
        std::uint64_t line_start = 0;              // text offset just after the last line end
        std::uint64_t cr_end = ~std::uint64_t{0};  // and after the last carriage return
        std::size_t run = 0;                       // bytes of the current string, number or literal
        bool in_string = false;
        bool escaped = false;
        bool blank = false;  // the last byte outside strings was a blank
    };
    enum class Limit : std::uint8_t { None, String, Token, Nul };

    // Passes over src[0 .. n), at text offset `base`, copying the bytes for
    // the parser to dst. Stops before the byte that would be the `bound`th
    // copied (Bounded only), just after the first byte over a limit, or just
    // after a NUL byte outside strings (not copied). Returns the number
    // copied; *used is the number of src bytes passed.
    template <bool Bounded>
    static std::size_t pass(Scan &s, const char *src, std::size_t n, std::uint64_t base, char *dst,
                            std::size_t bound, std::size_t *used, Limit *limit);

    // Reads and passes over blocks until one gives the parser bytes; false
    // at the end of the input, after a read error or a limit.
    bool next_block(const char *&p, const char *&end);
    // Sets limit_error_ to "line L, column C: <what>", C the column of the
    // text byte just before `at` (the offset just after it).
    void stop(const Scan &s, std::uint64_t at, const std::string &what);
    // The pass over the current block as it stood after `handed` bytes, and
    // the text offset it had reached.
    Scan locate(std::uint64_t handed, std::uint64_t *at) const;

    std::unique_ptr<JsonText> own_text_;  // unless the text is the caller's
    JsonText &text_;
    std::unique_ptr<char[]> parser_bytes_;  // the block as handed to the parser

    // The current block: its text, and the pass over it.
    const char *raw_ = nullptr;
    std::size_t raw_size_ = 0;       // bytes of text
    std::size_t raw_used_ = 0;       // bytes passed (fewer after a limit)
    std::uint64_t raw_base_ = 0;     // text offset of raw_[0]
    std::uint64_t handed_base_ = 0;  // bytes handed to the parser before this block
    std::size_t handed_ = 0;         // bytes of this block for the parser
    Scan block_start_;               // the pass as it stood before this block
    Scan scan_;                      // and after it
    // The last bytes of text before the current block, for excerpt().
    char history_[64] = {};
    std::size_t history_size_ = 0;

    bool stopped_ = false;  // the end, a read error or a limit was reached
    bool token_cut_ = false;
    std::string limit_error_;
};

}  // namespace tessa::packer
