#include "packer/json_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace tessa::packer {

namespace {

// What a byte outside strings is to the pass.
enum Class : std::uint8_t { OTHER, BLANK, QUOTE, STRUCTURAL, NUL };

struct ClassTable {
    std::uint8_t of[256];
    constexpr ClassTable() : of() {
        of[static_cast<unsigned char>(' ')] = BLANK;
        of[static_cast<unsigned char>('\t')] = BLANK;
        of[static_cast<unsigned char>('\r')] = BLANK;
        of[static_cast<unsigned char>('\n')] = BLANK;
        of[static_cast<unsigned char>('"')] = QUOTE;
        of[0] = NUL;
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
    : own_text_(std::make_unique<JsonText>(file)),
      text_(*own_text_),
      parser_bytes_(new char[JsonText::MAX_PIECE]) {}

JsonInput::JsonInput(const void *data, std::size_t size)
    : own_text_(std::make_unique<JsonText>(data, size)),
      text_(*own_text_),
      parser_bytes_(new char[JsonText::MAX_PIECE]) {}

JsonInput::JsonInput(JsonText &text) : text_(text), parser_bytes_(new char[JsonText::MAX_PIECE]) {}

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
                // The second half of a CR LF ends no line of its own.
                if (base + i - 1 != s.cr_end) {
                    ++s.line;
                }
                s.line_start = base + i;
            } else if (c == '\r') {
                ++s.line;
                s.line_start = base + i;
                s.cr_end = base + i;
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
        } else if (kind == NUL) {
            --o;  // the parser would take it for the end of its input
            *limit = Limit::Nul;
            break;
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
        // Keep the last bytes of text for excerpt().
        if (raw_size_ >= sizeof history_) {
            std::memcpy(history_, raw_ + raw_size_ - sizeof history_, sizeof history_);
            history_size_ = sizeof history_;
        } else if (raw_size_ > 0) {
            const std::size_t keep = std::min(history_size_, sizeof history_ - raw_size_);
            std::memmove(history_, history_ + history_size_ - keep, keep);
            std::memcpy(history_ + keep, raw_, raw_size_);
            history_size_ = keep + raw_size_;
        }
        raw_base_ += raw_size_;
        handed_base_ += handed_;
        raw_size_ = 0;
        raw_used_ = 0;
        handed_ = 0;
        if (!text_.next(raw_, raw_size_)) {
            stopped_ = true;
            if (!text_.invalid().empty()) {
                stop(scan_, raw_base_ + 1, text_.invalid());
            } else if (!text_.read_error() &&
                       (handed_base_ == 0 || (handed_base_ == 1 && scan_.blank))) {
                limit_error_ = "empty input";  // or blanks: no JSON value at all
            }
            break;
        }
        block_start_ = scan_;
        Limit limit = Limit::None;
        handed_ = pass<false>(scan_, raw_, raw_size_, raw_base_, parser_bytes_.get(), 0, &raw_used_,
                              &limit);
        if (limit == Limit::Nul) {
            // JSON text starts with an ASCII character: in UTF-16 without
            // its mark, one of the first two bytes is 0 and the other not.
            const bool unmarked_utf16 = !text_.marked() && raw_base_ == 0 && raw_used_ <= 2 &&
                                        raw_size_ >= 2 && (raw_[0] == 0) != (raw_[1] == 0);
            stop(scan_, raw_base_ + raw_used_,
                 unmarked_utf16 ? "unexpected NUL byte (UTF-16 text needs its byte-order mark)"
                                : "unexpected NUL byte");
        } else if (limit != Limit::None) {
            // The byte over the limit is the last the parser is handed.
            char text[96];
            std::snprintf(
                text, sizeof text, "%s %zu %s",
                limit == Limit::String ? "a string longer than" : "a number or literal longer than",
                limit == Limit::String ? MAX_STRING : MAX_TOKEN,
                limit == Limit::String ? "bytes" : "characters");
            stop(scan_, raw_base_ + raw_used_, text);
            token_cut_ = true;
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

void JsonInput::stop(const Scan &s, std::uint64_t at, const std::string &what) {
    limit_error_ = "line " + std::to_string(s.line) + ", column " +
                   std::to_string(at - s.line_start) + ": " + what;
    stopped_ = true;
}

JsonInput::Scan JsonInput::locate(std::uint64_t handed, std::uint64_t *at) const {
    if (handed >= handed_base_ + handed_) {
        // The whole block was handed over (and the input asked for more).
        *at = raw_base_ + raw_used_;
        return scan_;
    }
    // Pass over the block again, up to the first byte not yet handed.
    Scan s = block_start_;
    const std::size_t bound =
        handed > handed_base_ ? static_cast<std::size_t>(handed - handed_base_) : 0;
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[bound + 1]);
    if (!scratch) {
        *at = raw_base_ + raw_used_;
        return scan_;
    }
    std::size_t used = 0;
    Limit limit = Limit::None;
    pass<true>(s, raw_, raw_used_, raw_base_, scratch.get(), bound, &used, &limit);
    *at = raw_base_ + used;
    return s;
}

JsonInput::Position JsonInput::position(std::uint64_t handed) const {
    std::uint64_t at = 0;
    const Scan s = locate(handed, &at);
    return {s.line, at - s.line_start};
}

std::string JsonInput::excerpt(std::uint64_t handed) const {
    std::uint64_t end = 0;
    const Scan s = locate(handed, &end);
    // The text held: the current block and the bytes kept from before it.
    const std::uint64_t held = raw_base_ - history_size_;
    std::uint64_t from = std::max(s.line_start, held);
    const bool cut = end - from > EXCERPT;
    if (cut) {
        from = end - EXCERPT;
    }
    const auto byte = [&](std::uint64_t at) {
        return at >= raw_base_ ? raw_[at - raw_base_]
                               : history_[history_size_ - static_cast<std::size_t>(raw_base_ - at)];
    };
    while (cut && from < end && (static_cast<unsigned char>(byte(from)) & 0xC0) == 0x80) {
        ++from;  // not into the middle of a character
    }
    std::string text = cut ? "..." : "";
    for (std::uint64_t at = from; at < end; ++at) {
        text += byte(at);
    }
    return text;
}

std::string JsonInput::parse_error(std::uint64_t handed, std::string what) const {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    if (const std::size_t close = what.find("] ");
        !what.empty() && what[0] == '[' && close != std::string::npos) {
        what.erase(0, close + 2);
    }
    // The parser counts lines and columns in what it was handed, which
    // lacks most blanks; the pass counts them in the text.
    constexpr const char AT[] = "parse error at line ";
    if (what.compare(0, sizeof AT - 1, AT) == 0) {
        if (const std::size_t colon = what.find(": "); colon != std::string::npos) {
            what.erase(0, colon + 2);
        }
    }
    // The parser quotes the bytes it was handed, blanks left out: the text
    // quoted is the file's own instead.
    std::string excerpt;
    std::string tail;
    constexpr const char LAST_READ[] = "; last read: '";
    if (const std::size_t quote = what.find(LAST_READ); quote != std::string::npos) {
        std::size_t close = what.rfind("'; expected ");
        if (close == std::string::npos || close < quote + sizeof LAST_READ - 1) {
            close = what.size() - 1;
        }
        tail = what.substr(close + 1);
        what.erase(quote);
        excerpt = LAST_READ + printable_path(this->excerpt(handed)) + "'";
    }
    // The parser's own words may quote what it read, which may be long or not text.
    const auto printable = [](const std::string &s) {
        std::string out;
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            out += u >= 0x20 && u < 0x7F ? c : '?';
            if (out.size() >= 200) {
                out += "...";
                break;
            }
        }
        return out;
    };
    const Position at = position(handed);
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
           printable(what) + excerpt + printable(tail);
}

}  // namespace tessa::packer
