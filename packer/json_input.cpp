#include "packer/json_input.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace tessa::packer {

namespace {

// What a byte outside strings is to the pass.
enum Class : std::uint8_t { OTHER, BLANK, QUOTE, STRUCTURAL };

struct ClassTable {
    std::uint8_t of[256];
    constexpr ClassTable() : of() {
        of[static_cast<unsigned char>(' ')] = BLANK;
        of[static_cast<unsigned char>('\t')] = BLANK;
        of[static_cast<unsigned char>('\r')] = BLANK;
        of[static_cast<unsigned char>('\n')] = BLANK;
        of[static_cast<unsigned char>('"')] = QUOTE;
        for (const char c : {',', ':', '[', ']', '{', '}'}) {
            of[static_cast<unsigned char>(c)] = STRUCTURAL;
        }
    }
};
constexpr ClassTable CLASS;

// Eight bytes at a time, whatever the byte order: only whether a byte of a
// word has some value is asked, never which one.
constexpr std::uint64_t ONES = 0x0101010101010101u;
constexpr std::uint64_t SPACES = ONES * ' ';
constexpr std::uint64_t QUOTES = ONES * '"';
constexpr std::uint64_t BACKSLASHES = ONES * '\\';

std::uint64_t load8(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Nonzero exactly when a byte of v is 0.
constexpr std::uint64_t any_zero_byte(std::uint64_t v) {
    return (v - ONES) & ~v & (ONES << 7);
}

}  // namespace

JsonInput::JsonInput(platform::FileHandle file)
    : file_(file), read_buffer_(new char[BLOCK]), parser_bytes_(new char[BLOCK]) {}

JsonInput::JsonInput(const void *data, std::size_t size)
    : parser_bytes_(new char[BLOCK]),
      memory_(static_cast<const char *>(data)),
      memory_size_(size) {}

template <bool Bounded>
std::size_t JsonInput::pass(Scan &state, const char *src, std::size_t n, std::uint64_t base,
                            char *dst, std::size_t bound, std::size_t *used, Limit *limit) {
    Scan s = state;  // a local copy stays in registers
    std::size_t i = 0;
    std::size_t o = 0;
    *limit = Limit::None;
    while (i < n) {
        if (s.in_string) {
            // Every byte of a string goes to the parser, up to its closing
            // quote; a quote after a backslash is a byte of the string.
            while (i < n) {
                // Eight bytes at once while they hold no quote or backslash.
                while (!Bounded && !s.escaped && n - i >= 8 && s.run + 8 <= MAX_STRING) {
                    const std::uint64_t v = load8(src + i);
                    if (any_zero_byte(v ^ QUOTES) != 0 || any_zero_byte(v ^ BACKSLASHES) != 0) {
                        break;
                    }
                    std::memcpy(dst + o, src + i, 8);
                    i += 8;
                    o += 8;
                    s.run += 8;
                }
                if (i == n) {
                    break;
                }
                if (Bounded && o == bound) {
                    goto done;
                }
                const char c = src[i++];
                dst[o++] = c;
                if (s.escaped) {
                    s.escaped = false;
                } else if (c == '\\') {
                    s.escaped = true;
                } else if (c == '"') {
                    s.in_string = false;
                    s.run = 0;
                    break;
                }
                if (++s.run > MAX_STRING) {
                    *limit = Limit::String;
                    goto done;
                }
            }
            continue;
        }
        const char c = src[i];
        const std::uint8_t kind = CLASS.of[static_cast<unsigned char>(c)];
        if (kind == BLANK) {
            // The first blank of a run goes to the parser, the rest are
            // passed over here. Lines are counted all the same.
            if (!s.blank) {
                if (Bounded && o == bound) {
                    break;
                }
                dst[o++] = c;
                s.blank = true;
            }
            ++i;
            if (c == '\n') {
                ++s.line;
                s.line_start = base + i;
            }
            while (n - i >= 8 && load8(src + i) == SPACES) {
                i += 8;
            }
            while (i < n && src[i] == ' ') {
                ++i;
            }
            s.run = 0;
            continue;
        }
        if (Bounded && o == bound) {
            break;
        }
        dst[o++] = c;
        ++i;
        s.blank = false;
        if (kind == QUOTE) {
            s.in_string = true;
            s.run = 0;
        } else if (kind == STRUCTURAL) {
            s.run = 0;
        } else if (++s.run > MAX_TOKEN) {
            *limit = Limit::Token;
            break;
        }
    }
done:
    state = s;
    *used = i;
    return o;
}

bool JsonInput::next_block(const char *&p, const char *&end) {
    while (!stopped_) {
        raw_base_ += raw_size_;
        handed_base_ += handed_;
        raw_size_ = 0;
        raw_used_ = 0;
        handed_ = 0;
        if (file_ == platform::NO_FILE) {
            const std::uint64_t left = memory_size_ - raw_base_;
            raw_ = memory_ + raw_base_;
            raw_size_ = left < BLOCK ? static_cast<std::size_t>(left) : BLOCK;
        } else {
            raw_ = read_buffer_.get();
            read_error_ = platform::read_full(file_, read_buffer_.get(), BLOCK, &raw_size_);
            if (read_error_) {
                raw_size_ = 0;
            }
        }
        if (raw_size_ == 0) {
            stopped_ = true;
            break;
        }
        block_start_ = scan_;
        Limit limit = Limit::None;
        handed_ = pass<false>(scan_, raw_, raw_size_, raw_base_, parser_bytes_.get(), 0, &raw_used_,
                              &limit);
        if (limit != Limit::None) {
            // The byte over the limit is the last the parser is handed.
            char text[160];
            std::snprintf(
                text, sizeof text, "line %llu, column %llu: %s %zu %s",
                static_cast<unsigned long long>(scan_.line),
                static_cast<unsigned long long>(raw_base_ + raw_used_ - scan_.line_start),
                limit == Limit::String ? "a string longer than" : "a number or literal longer than",
                limit == Limit::String ? MAX_STRING : MAX_TOKEN,
                limit == Limit::String ? "bytes" : "characters");
            limit_error_ = text;
            stopped_ = true;
        }
        if (handed_ > 0) {
            p = parser_bytes_.get();
            end = p + handed_;
            return true;
        }
    }
    p = end;
    return false;
}

JsonInput::Position JsonInput::position(std::uint64_t handed) const {
    if (handed >= handed_base_ + handed_) {
        // The whole block was handed over (and the input asked for more).
        return {scan_.line, raw_base_ + raw_used_ - scan_.line_start};
    }
    // Pass over the block again, up to the first byte not yet handed.
    Scan s = block_start_;
    const std::size_t bound =
        handed > handed_base_ ? static_cast<std::size_t>(handed - handed_base_) : 0;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[bound + 1]);
    if (!scratch) {
        return {scan_.line, raw_base_ + raw_used_ - scan_.line_start};
    }
    std::size_t used = 0;
    Limit limit = Limit::None;
    pass<true>(s, raw_, raw_used_, raw_base_, scratch.get(), bound, &used, &limit);
    return {s.line, raw_base_ + used - s.line_start};
}

}  // namespace tessa::packer
