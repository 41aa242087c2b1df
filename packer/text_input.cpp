#include "packer/text_input.h"

#include "common/hex.h"
#include "converter/transliterate.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tessa::packer {

namespace {

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A run of hexadecimal digits from s[*i]: its value when it has 1 to 8, and
// how many it has.
std::size_t hex_run(std::string_view s, std::size_t *i, std::uint32_t *value, bool *has_decimal) {
    const std::size_t from = *i;
    std::uint32_t v = 0;
    bool decimal = false;
    while (*i < s.size()) {
        const signed char d = detail::HEX_DIGITS.value[static_cast<unsigned char>(s[*i])];
        if (d < 0) {
            break;
        }
        v = (v << 4) | static_cast<std::uint32_t>(d);
        decimal = decimal || d < 10;
        ++*i;
    }
    *value = v;
    *has_decimal = decimal;
    return *i - from;
}

void put_utf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character from s[*i], strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF); false, *i unmoved, when s[*i] starts
// none.
bool next_utf8(std::string_view s, std::size_t *i, std::uint32_t *c) {
    const auto b = static_cast<unsigned char>(s[*i]);
    if (b < 0x80) {
        *c = b;
        ++*i;
        return true;
    }
    std::size_t extra;
    std::uint32_t v;
    std::uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1, v = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2, v = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3, v = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (s.size() - *i <= extra) {
        return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto t = static_cast<unsigned char>(s[*i + k]);
        if ((t & 0xC0) != 0x80) {
            return false;
        }
        v = (v << 6) | (t & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return false;
    }
    *c = v;
    *i += extra + 1;
    return true;
}

void put_unit_utf16(std::vector<std::uint32_t> &units, std::uint32_t c) {
    if (c >= 0x10000) {
        units.push_back(0xD800 + ((c - 0x10000) >> 10));
        units.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        units.push_back(c);
    }
}

// True when units can be written as UTF-8 and read back as the same units:
// none has its high half set, none is 0, every surrogate is one of a pair.
bool units_are_text(const std::vector<std::uint32_t> &units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u == 0 || u > 0xFFFF || (u >= 0xDC00 && u <= 0xDFFF)) {
            return false;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

// The text, a line at a time: lines end at a line feed, a carriage return or
// both together, as the JSON reader counts them.
class LineReader {
  public:
    explicit LineReader(JsonText &text) : text_(text) {}

    // The next line, without its end, valid until the next call; false at
    // the end of the text, or at a line over MAX_TEXT_LINE (too_long()).
    bool next(std::string_view &line) {
        if (carried_) {
            carry_.clear();
            carried_ = false;
        }
        for (;;) {
            if (p_ == end_) {
                std::size_t n = 0;
                if (done_ || !text_.next(p_, n)) {
                    done_ = true;
                    p_ = end_ = nullptr;
                    if (partial_) {
                        partial_ = false;
                        ++number_;
                        line = carry_;
                        carried_ = true;
                        return true;
                    }
                    return false;
                }
                end_ = p_ + n;
                if (skip_lf_) {
                    skip_lf_ = false;
                    if (*p_ == '\n') {
                        ++p_;
                    }
                }
                continue;
            }
            const auto *nl = static_cast<const char *>(std::memchr(p_, '\n', end_ - p_));
            const char *limit = nl != nullptr ? nl : end_;
            const auto *cr = static_cast<const char *>(std::memchr(p_, '\r', limit - p_));
            const char *e = cr != nullptr ? cr : nl;
            if (e == nullptr) {
                if (!append(p_, end_)) {
                    return false;
                }
                p_ = end_;
                partial_ = true;
                continue;
            }
            const char *from = p_;
            p_ = e + 1;
            if (*e == '\r') {
                if (p_ < end_) {
                    p_ += *p_ == '\n' ? 1 : 0;
                } else {
                    skip_lf_ = true;
                }
            }
            ++number_;
            if (!partial_) {
                line = std::string_view(from, static_cast<std::size_t>(e - from));
                return true;
            }
            if (!append(from, e)) {
                return false;
            }
            partial_ = false;
            carried_ = true;
            line = carry_;
            return true;
        }
    }

    // The number of the line next() gave last, from 1.
    std::uint64_t number() const { return number_; }
    bool too_long() const { return too_long_; }

  private:
    bool append(const char *from, const char *to) {
        const auto n = static_cast<std::size_t>(to - from);
        if (carry_.size() + n > MAX_TEXT_LINE) {
            too_long_ = true;
            ++number_;
            done_ = true;
            return false;
        }
        carry_.append(from, n);
        return true;
    }

    JsonText &text_;
    const char *p_ = nullptr;  // the rest of the current piece
    const char *end_ = nullptr;
    std::string carry_;     // a line that began in an earlier piece
    bool partial_ = false;  // carry_ holds the start of a line not yet ended
    bool carried_ = false;  // the line handed out last was carry_
    bool skip_lf_ = false;  // a piece ended with CR: a LF starting the next is its pair
    bool done_ = false;
    bool too_long_ = false;
    std::uint64_t number_ = 0;
};

// The place of a record an error may be about once its line is gone: the
// line's number, the column (from 0) and the text quoted.
struct Place {
    std::uint64_t line = 0;
    std::size_t column = 0;
    std::string text;
};

constexpr std::size_t EXCERPT = 60;

// The part of `line` an error quotes: all of it when short, else EXCERPT
// bytes around `column`, cut at whole characters.
std::string excerpt(std::string_view line, std::size_t column) {
    if (line.size() <= EXCERPT + 20) {
        return std::string(line);
    }
    std::size_t from = column > EXCERPT / 2 ? column - EXCERPT / 2 : 0;
    if (from + EXCERPT > line.size()) {
        from = line.size() - EXCERPT;
    }
    std::size_t to = from + EXCERPT;
    const auto continuation = [&](std::size_t at) {
        return at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
    };
    while (continuation(from)) {
        ++from;
    }
    while (continuation(to)) {
        ++to;
    }
    return (from > 0 ? "..." : "") + std::string(line.substr(from, to - from)) +
           (to < line.size() ? "..." : "");
}

// The packer's message without the place in the JSON it starts with
// ("groups[3].cheats[1].name: ..."): the text says its place by line.
std::string without_json_path(std::string what) {
    const std::size_t colon = what.find(": ");
    if (colon == std::string::npos || colon == 0) {
        return what;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = what[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '[' || c == ']')) {
            return what;
        }
    }
    return what.substr(colon + 2);
}

// The reader: lines in, the packer's events out.
class TextPacker {
  public:
    TextPacker(JsonText &text, OutputTarget &target, Format list_format)
        : text_(text), events_(target), lines_(text), list_format_(list_format) {}

    PackResult run() {
        std::string_view line;
        bool started = false;
        while (lines_.next(line)) {
            const std::string_view content = trim(line);
            if (content.empty()) {
                continue;
            }
            line_ = line;
            if (!started) {
                started = true;
                if (!start(content)) {
                    return result();
                }
                if (exact_) {
                    continue;  // the format line
                }
            }
            if (!(exact_ ? exact_line(content) : list_line(content))) {
                return result();
            }
        }
        if (lines_.too_long()) {
            return text_fail(lines_.number(), 1, "",
                             "a line longer than " + std::to_string(MAX_TEXT_LINE) + " bytes");
        }
        if (text_.read_error()) {
            failure_.error = text_.read_error();
            return failure_;
        }
        if (!text_.invalid().empty()) {
            return text_fail(lines_.number() + 1, 1, "", text_.invalid());
        }
        if (!started) {
            failure_.error = Error::message("empty input");  // as the JSON reader says it
            return failure_;
        }
        line_ = {};
        blame_ = nullptr;
        if (!close_groups() || !(after_end_ ? event(events_.end_array()) : true) ||
            !event(events_.end_object())) {
            return result();
        }
        return events_.finish();
    }

  private:
    // ---- failures ----

    PackResult result() {
        if (failure_) {
            return failure_;
        }
        return events_.finish();
    }

    // An error about the text at `line`, `column` (from 1).
    PackResult &text_fail(std::uint64_t line, std::size_t column, std::string_view quoted,
                          const std::string &what) {
        std::string message =
            "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        if (!quoted.empty()) {
            message += ": '" + printable_path(quoted) + "'";
        }
        failure_.error = Error::message(std::move(message));
        failure_.side = Side::Input;
        return failure_;
    }
    // An error about the current line at byte `at` of it.
    bool fail_at(const char *at, const std::string &what) {
        const auto column = static_cast<std::size_t>(at - line_.data());
        text_fail(lines_.number(), column + 1, excerpt(line_, column), what);
        return false;
    }
    bool fail_line(std::string_view content, const std::string &what) {
        return fail_at(content.data(), what);
    }

    // The events that follow are about the current line, from byte `at`.
    void blame_here(const char *at) {
        blame_ = nullptr;
        blame_column_ = static_cast<std::size_t>(at - line_.data());
    }

    // The result of an event: when packing failed on it, an error about the
    // text is said at the place the events are about (blame_).
    bool event(bool ok) {
        if (ok) {
            return true;
        }
        PackResult r = events_.finish();
        if (r.side == Side::Input && r.error.kind == ErrorKind::Message) {
            const std::string what = without_json_path(r.error.detail);
            if (blame_ != nullptr) {
                text_fail(blame_->line, blame_->column + 1, blame_->text, what);
            } else if (line_.data() != nullptr) {
                fail_at(line_.data() + blame_column_, what);
            } else {
                text_fail(lines_.number(), 1, "", what);  // at the end of the text
            }
        } else {
            failure_ = r;
        }
        return false;
    }

    // Keeps the place of the record that starts on the current line at
    // byte `at`, for the events that close it later.
    void keep_place(Place &place, const char *at) {
        place.line = lines_.number();
        place.column = static_cast<std::size_t>(at - line_.data());
        place.text = excerpt(line_, place.column);
    }

    // ---- the start ----

    bool start(std::string_view content) {
        if (content.front() == '{') {
            return fail_line(content, "this is JSON (tessapack reads it without --text)");
        }
        if (content == "format: cheats" || content == "format: codes") {
            exact_ = true;
            format_ = content == "format: cheats" ? Format::Cheats : Format::Codes;
        } else if (starts_with(content, "format:")) {
            return fail_line(content, "expected \"format: cheats\" or \"format: codes\"");
        } else {
            format_ = list_format_;
        }
        blame_here(content.data());
        return event(events_.begin_object()) && event(events_.key("format")) &&
               event(events_.string(format_ == Format::Cheats ? "cheats" : "codes"));
    }

    // ---- the tree, as either form opens and closes its records ----

    bool open_groups() {
        if (groups_open_) {
            return true;
        }
        groups_open_ = true;
        return event(events_.key("groups")) && event(events_.begin_array());
    }

    bool close_cheat() {
        if (!cheat_open_) {
            return true;
        }
        cheat_open_ = false;
        blame_ = &cheat_place_;
        return event(events_.end_array()) && event(events_.end_object());
    }

    bool close_group() {
        if (!close_cheat()) {
            return false;
        }
        if (!group_open_) {
            return true;
        }
        group_open_ = false;
        blame_ = &group_place_;
        return event(events_.end_array()) && event(events_.end_object());
    }

    bool close_groups() {
        if (!close_group() || !open_groups()) {
            return false;
        }
        if (after_end_) {
            return true;  // closed when the bytes after the end marker began
        }
        return event(events_.end_array());
    }

    // Begins a record named by name_ (set_name_*), with a count whose top
    // bit is set when `raw_count` holds one.
    bool open_record(bool group, const char *at, const std::int64_t *raw_count) {
        if (group) {
            if (!close_group() || !open_groups()) {
                return false;
            }
            keep_place(group_place_, at);
            group_open_ = true;
        } else {
            if (!close_cheat()) {
                return false;
            }
            keep_place(cheat_place_, at);
            cheat_open_ = true;
        }
        blame_here(at);
        if (!event(events_.begin_object()) || !put_name()) {
            return false;
        }
        if (raw_count != nullptr && (!event(events_.key(group ? "cheat_count" : "line_count")) ||
                                     !event(events_.integer(*raw_count)))) {
            return false;
        }
        return event(events_.key(group ? "cheats" : "lines")) && event(events_.begin_array());
    }

    // ---- names ----

    enum class NameKind { Text, Units, Bytes };

    // The name as its key and value for the packer.
    bool put_name() {
        switch (name_kind_) {
            case NameKind::Text:
                return event(events_.key("name")) && event(events_.string(name_text_));
            case NameKind::Bytes:
                name_text_.resize(2 * name_bytes_.size());
                write_hex_bytes(name_text_.data(), name_bytes_.data(), name_bytes_.size());
                return event(events_.key("name_bytes")) && event(events_.string(name_text_));
            case NameKind::Units: {
                if (!event(events_.key("name_units")) || !event(events_.begin_array())) {
                    return false;
                }
                char word[8];
                for (const std::uint32_t u : units_) {
                    write_hex_word(word, u);
                    if (!event(events_.string(std::string_view(word, 8)))) {
                        return false;
                    }
                }
                return event(events_.end_array());
            }
        }
        return false;
    }

    // A name given as units of text: as a cheats name, text when text holds
    // them, else raw; as a codes name, what tessaport makes of them.
    void name_from_units(bool transliterate) {
        if (transliterate) {
            converter::convert_name(units_.data(), units_.size(), &converted_);
            name_kind_ = NameKind::Text;
            name_text_ = converted_.text;
            return;
        }
        if (!units_are_text(units_)) {
            name_kind_ = NameKind::Units;
            return;
        }
        name_kind_ = NameKind::Text;
        name_text_.clear();
        for (std::size_t i = 0; i < units_.size(); ++i) {
            std::uint32_t c = units_[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units_[++i] - 0xDC00);
            }
            put_utf8(name_text_, c);
        }
    }

    // Reads UTF-8 text s into units_; false, at the offending byte, when it
    // is not UTF-8 or holds a control character other than a tab.
    bool text_units(std::string_view s) {
        units_.clear();
        for (std::size_t i = 0; i < s.size();) {
            std::uint32_t c = 0;
            if (!next_utf8(s, &i, &c)) {
                return fail_at(s.data() + i, "invalid UTF-8");
            }
            if (c < 0x20 && c != '\t') {
                return fail_at(s.data() + i - 1, control_message(c));
            }
            put_unit_utf16(units_, c);
        }
        return true;
    }

    std::string control_message(std::uint32_t c) const {
        if (c == 0) {
            // Text starts with ASCII: in UTF-16 without its mark, the
            // first line holds a NUL byte in its first two.
            return lines_.number() == 1 && !text_.marked()
                       ? "unexpected NUL byte (UTF-16 text needs its byte-order mark)"
                       : "unexpected NUL byte";
        }
        char text[64];
        std::snprintf(text, sizeof text, "a control character (U+%04X) in a name", c);
        return text;
    }

    // A quoted name from s[*i] (the opening quote), as tessadump writes it:
    // for a cheats name (units), UTF-8 text with \uXXXX (one unit), \" and
    // \\; for a codes name (bytes), ASCII from 0x20 to 0x7E with \xNN, \"
    // and \\. *i ends just past the closing quote.
    bool quoted_name(std::string_view s, std::size_t *i, bool bytes) {
        const std::size_t open = *i;
        std::size_t at = open + 1;
        units_.clear();
        name_bytes_.clear();
        bool escaped = false;
        for (;;) {
            if (at >= s.size()) {
                return fail_at(s.data() + open, "a name without its closing quote");
            }
            const char c = s[at];
            if (c == '"') {
                ++at;
                break;
            }
            if (c == '\\') {
                escaped = true;
                const char e = at + 1 < s.size() ? s[at + 1] : '\0';
                if (e == '"' || e == '\\') {
                    if (bytes) {
                        name_bytes_.push_back(static_cast<std::uint8_t>(e));
                    } else {
                        units_.push_back(static_cast<unsigned char>(e));
                    }
                    at += 2;
                    continue;
                }
                const std::size_t digits = bytes ? 2 : 4;
                std::uint32_t v = 0;
                bool ok = e == (bytes ? 'x' : 'u') && s.size() - at >= 2 + digits;
                for (std::size_t k = 0; ok && k < digits; ++k) {
                    const signed char d =
                        detail::HEX_DIGITS.value[static_cast<unsigned char>(s[at + 2 + k])];
                    ok = d >= 0;
                    v = (v << 4) | static_cast<std::uint32_t>(d & 0xF);
                }
                if (!ok) {
                    return fail_at(s.data() + at, bytes ? "expected \\xNN, \\\" or \\\\"
                                                        : "expected \\uXXXX, \\\" or \\\\");
                }
                if (bytes) {
                    name_bytes_.push_back(static_cast<std::uint8_t>(v));
                } else {
                    if (v == 0) {
                        return fail_at(s.data() + at,
                                       "U+0000 would end a cheats name; write the name as "
                                       "units");
                    }
                    units_.push_back(v);
                }
                at += 2 + digits;
                continue;
            }
            const auto b = static_cast<unsigned char>(c);
            if (bytes) {
                if (b < 0x20 || b > 0x7E) {
                    return fail_at(s.data() + at,
                                   b == 0 ? "unexpected NUL byte"
                                          : "a codes name is ASCII; write other bytes as \\xNN");
                }
                name_bytes_.push_back(b);
                ++at;
                continue;
            }
            std::uint32_t ch = 0;
            std::size_t next = at;
            if (!next_utf8(s, &next, &ch)) {
                return fail_at(s.data() + at, "invalid UTF-8");
            }
            if (ch < 0x20) {
                return fail_at(s.data() + at, control_message(ch));
            }
            put_unit_utf16(units_, ch);
            at = next;
        }
        plain_ = !escaped;
        quoted_ = s.substr(open + 1, at - open - 2);
        *i = at;
        return true;
    }

    // ---- the exact form ----

    // A group or cheat line: its keyword is done, the name starts at s[i].
    bool exact_record(std::string_view s, std::size_t i, bool group) {
        const char *name_at = s.data() + i;
        if (i < s.size() && s[i] == '"') {
            if (!quoted_name(s, &i, format_ == Format::Codes)) {
                return false;
            }
            if (format_ == Format::Codes) {
                bool ascii = true;
                for (const std::uint8_t b : name_bytes_) {
                    ascii = ascii && b != 0 && b < 0x80;
                }
                name_kind_ = ascii ? NameKind::Text : NameKind::Bytes;
                if (ascii) {
                    name_text_.assign(name_bytes_.begin(), name_bytes_.end());
                }
            } else if (plain_) {
                name_kind_ = NameKind::Text;  // as written, UTF-8 checked
                name_text_.assign(quoted_);
            } else {
                name_from_units(false);
            }
        } else if (starts_with(s.substr(i), "units ")) {
            if (format_ == Format::Codes) {
                return fail_at(s.data() + i,
                               "a codes name is written in quotes, with \\xNN for other bytes");
            }
            i += 5;
            units_.clear();
            while (i < s.size() && s[i] == ' ') {
                std::uint32_t u = 0;
                if (s.size() - i < 9 || !parse_hex_word(s.data() + i + 1, &u)) {
                    return fail_at(s.data() + i + 1, "expected a unit as 8 hexadecimal digits");
                }
                units_.push_back(u);
                i += 9;
            }
            if (units_.empty()) {
                return fail_at(s.data() + i, "expected a unit as 8 hexadecimal digits");
            }
            name_kind_ = NameKind::Units;
        } else {
            return fail_at(s.data() + i, "expected a name in quotes, or units");
        }
        // The count, when there is one: derived unless its top bit is set.
        std::int64_t raw = 0;
        bool has_raw = false;
        if (i < s.size()) {
            if (s.substr(i, 2) != ": ") {
                return fail_at(s.data() + i, "expected \": \" and a count, or the end of the line");
            }
            i += 2;
            const char *noun = group ? "cheat" : "line";
            const std::string_view count = s.substr(i);
            const std::string none = std::string("no ") + noun + "s (count ";
            if (starts_with(count, none) && count.back() == ')') {
                const std::string_view n =
                    count.substr(none.size(), count.size() - none.size() - 1);
                if (!parse_count(n, &raw) || (raw >= 0 && raw < 0x8000)) {
                    return fail_at(n.data(), "expected a count from -32768 to -1");
                }
                has_raw = true;
            } else {
                std::size_t k = 0;
                while (k < count.size() && count[k] >= '0' && count[k] <= '9' && k < 20) {
                    ++k;
                }
                const std::string_view rest = count.substr(k);
                if (k == 0 ||
                    !(rest == std::string(" ") + noun || rest == std::string(" ") + noun + "s")) {
                    return fail_at(count.data(), std::string("expected \"N ") + noun +
                                                     "s\" or \"no " + noun + "s (count -N)\"");
                }
            }
        }
        if (group) {
            group_says_none_ = has_raw;
        } else {
            if (!group_open_) {
                return fail_at(s.data(), "a cheat before any group");
            }
            if (group_says_none_) {
                return fail_at(s.data(), "its group says it holds no cheats (a count of " +
                                             std::to_string(group_raw_) + ")");
            }
            cheat_says_none_ = has_raw;
        }
        if (group) {
            group_raw_ = raw;
        } else {
            cheat_raw_ = raw;
        }
        return open_record(group, name_at, has_raw ? &raw : nullptr);
    }

    static bool parse_count(std::string_view n, std::int64_t *value) {
        const bool negative = !n.empty() && n[0] == '-';
        if (negative) {
            n.remove_prefix(1);
        }
        if (n.empty() || n.size() > 6) {
            return false;
        }
        std::int64_t v = 0;
        for (const char c : n) {
            if (c < '0' || c > '9') {
                return false;
            }
            v = v * 10 + (c - '0');
        }
        *value = negative ? -v : v;
        return *value >= -32768 && *value <= 65535;
    }

    bool exact_line(std::string_view s) {
        if (after_end_) {
            return after_end_bytes(s);
        }
        if (starts_with(s, "group ")) {
            in_tree_ = true;
            return exact_record(s, 6, true);
        }
        if (starts_with(s, "cheat ")) {
            in_tree_ = true;
            return exact_record(s, 6, false);
        }
        if (starts_with(s, "after end marker:")) {
            if (format_ != Format::Cheats) {
                return fail_line(s, "only a cheats file has bytes after its end marker");
            }
            if (!close_groups()) {
                return false;
            }
            after_end_ = true;
            blame_here(s.data());
            return event(events_.key("after_end_marker")) && event(events_.begin_array());
        }
        // The lines before the tree: the header words are read, the other
        // values are computed anew.
        struct Head {
            const char *keyword;
            bool cheats;  // in a cheats file (else in a codes file)
            bool both;
        };
        static constexpr Head HEADS[] = {
            {"ambiguous:", false, true},     {"counts:", false, true},
            {"header words:", true, false},  {"checksum:", false, false},
            {"payload size:", false, false},
        };
        for (std::size_t k = 0; k < sizeof HEADS / sizeof HEADS[0]; ++k) {
            const Head &h = HEADS[k];
            if (!starts_with(s, h.keyword)) {
                continue;
            }
            if (in_tree_) {
                return fail_line(
                    s, std::string("\"") + h.keyword + "\" belongs before the first group");
            }
            if (!h.both && h.cheats != (format_ == Format::Cheats)) {
                return fail_line(s, std::string("\"") + h.keyword + "\" is not a line of a " +
                                        (format_ == Format::Cheats ? "cheats" : "codes") + " file");
            }
            if ((heads_seen_ & (1u << k)) != 0) {
                return fail_line(s, std::string("a second \"") + h.keyword + "\" line");
            }
            heads_seen_ |= 1u << k;
            if (k == 2) {
                return header_words(s, std::strlen(h.keyword));
            }
            return true;
        }
        std::uint32_t words[2];
        if (!list_code_line(s, words)) {
            return fail_line(s, "expected a group, a cheat or a code line");
        }
        if (!cheat_open_) {
            return fail_line(s, "a code line outside a cheat");
        }
        if (cheat_says_none_) {
            return fail_line(s, "its cheat says it holds no lines (a count of " +
                                    std::to_string(cheat_raw_) + ")");
        }
        return code_line(s, words);
    }

    bool header_words(std::string_view s, std::size_t i) {
        const std::string_view words = trim(s.substr(i));
        std::uint32_t w0 = 0;
        std::uint32_t w1 = 0;
        if (words.size() != 17 || words[8] != ' ' || !parse_hex_word(words.data(), &w0) ||
            !parse_hex_word(words.data() + 9, &w1)) {
            return fail_at(words.data(), "expected two words of 8 hexadecimal digits");
        }
        blame_here(words.data());
        return event(events_.key("header")) && event(events_.begin_object()) &&
               event(events_.key("word0")) &&
               event(events_.string(std::string_view(words.data(), 8))) &&
               event(events_.key("word1")) &&
               event(events_.string(std::string_view(words.data() + 9, 8))) &&
               event(events_.end_object());
    }

    bool after_end_bytes(std::string_view s) {
        name_text_.clear();
        for (std::size_t i = 0; i < s.size();) {
            if (is_blank(s[i])) {
                ++i;
                continue;
            }
            if (i + 1 >= s.size() ||
                detail::HEX_DIGITS.value[static_cast<unsigned char>(s[i])] < 0 ||
                detail::HEX_DIGITS.value[static_cast<unsigned char>(s[i + 1])] < 0) {
                return fail_at(s.data() + i, "expected bytes as pairs of hexadecimal digits");
            }
            name_text_ += s[i];
            name_text_ += s[i + 1];
            i += 2;
        }
        blame_here(s.data());
        return event(events_.string(name_text_));
    }

    // A code line (the text s) to the open cheat, as "XXXXXXXX YYYYYYYY".
    bool code_line(std::string_view s, const std::uint32_t words[2]) {
        write_hex_word(code_, words[0]);
        code_[8] = ' ';
        write_hex_word(code_ + 9, words[1]);
        if (events_.string(std::string_view(code_, sizeof code_))) {
            return true;
        }
        blame_here(s.data());  // a limit: the lines of a cheat
        return event(false);
    }

    // ---- the list ----

    bool list_line(std::string_view s) {
        std::uint32_t words[2];
        if (list_code_line(s, words)) {
            if (!cheat_open_) {
                return fail_line(s, "a code line before any cheat");
            }
            return code_line(s, words);
        }
        // tessadump's own lines: the exact form missing its first line.
        for (const char *own : {"format:", "group \"", "cheat \"", "group units ", "cheat units ",
                                "header words:", "after end marker:"}) {
            if (starts_with(s, own)) {
                return fail_line(s,
                                 "a line of tessadump's text in a list (that text starts "
                                 "with its line \"format: cheats\" or \"format: codes\")");
            }
        }
        const bool transliterate = format_ == Format::Codes;
        if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
            if (!text_units(trim(s.substr(1, s.size() - 2)))) {
                return false;
            }
            name_from_units(transliterate);
            group_says_none_ = false;
            return open_record(true, s.data(), nullptr);
        }
        if (s.front() == '"') {
            std::size_t i = 0;
            if (!quoted_name(s, &i, false)) {
                return false;
            }
            if (i != s.size()) {
                return fail_at(s.data() + i, "a quoted name is the whole line");
            }
        } else if (!text_units(s)) {
            return false;
        }
        name_from_units(transliterate);
        if (!group_open_) {
            // Cheats before any group go into the default one.
            std::vector<std::uint32_t> name = units_;
            units_.assign(LIST_DEFAULT_GROUP, LIST_DEFAULT_GROUP + sizeof LIST_DEFAULT_GROUP - 1);
            const NameKind kind = name_kind_;
            const std::string text = name_text_;
            name_from_units(transliterate);
            if (!open_record(true, s.data(), nullptr)) {
                return false;
            }
            units_ = std::move(name);
            name_kind_ = kind;
            name_text_ = text;
        }
        cheat_says_none_ = false;
        return open_record(false, s.data(), nullptr);
    }

    JsonText &text_;
    PackEvents events_;
    LineReader lines_;
    Format list_format_;
    Format format_ = Format::Codes;
    bool exact_ = false;
    PackResult failure_;  // an error found by the reader itself

    std::string_view line_;  // the current line, blanks and all
    // What the events are about: a record's kept place, or, when null, the
    // current line from byte blame_column_.
    const Place *blame_ = nullptr;
    std::size_t blame_column_ = 0;
    Place group_place_;
    Place cheat_place_;

    bool groups_open_ = false;
    bool group_open_ = false;
    bool cheat_open_ = false;
    bool in_tree_ = false;
    bool after_end_ = false;
    bool group_says_none_ = false;  // a count with its top bit set
    bool cheat_says_none_ = false;
    std::int64_t group_raw_ = 0;
    std::int64_t cheat_raw_ = 0;
    std::uint32_t heads_seen_ = 0;

    // The name being read.
    NameKind name_kind_ = NameKind::Text;
    std::vector<std::uint32_t> units_;
    std::vector<std::uint8_t> name_bytes_;
    std::string name_text_;
    std::string_view quoted_;  // between the quotes, as written
    bool plain_ = false;       // no escape in it
    converter::ConvertedName converted_;
    char code_[17] = {};
};

}  // namespace

bool starts_as_json(const char *piece, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = piece[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return c == '{';
        }
    }
    return false;
}

bool list_code_line(std::string_view s, std::uint32_t words[2]) {
    s = trim(s);
    std::size_t i = 0;
    bool decimal = false;
    const std::size_t first = hex_run(s, &i, &words[0], &decimal);
    if (first == 16 && i == s.size()) {
        return parse_hex_word(s.data(), &words[0]) && parse_hex_word(s.data() + 8, &words[1]);
    }
    if (first == 0 || first > 8 || (first < 8 && !decimal)) {
        return false;
    }
    const std::size_t gap = i;
    while (i < s.size() && is_blank(s[i])) {
        ++i;
    }
    if (i < s.size() && s[i] == ':') {
        ++i;
        while (i < s.size() && is_blank(s[i])) {
            ++i;
        }
    } else if (i == gap) {
        return false;
    }
    const std::size_t second = hex_run(s, &i, &words[1], &decimal);
    return second > 0 && second <= 8 && (second == 8 || decimal) && i == s.size();
}

PackResult pack_text(JsonText &text, OutputTarget &target, Format list_format) {
    try {
        TextPacker packer(text, target, list_format);
        return packer.run();
    } catch (const std::bad_alloc &) {
        PackResult result;
        result.error = Error::no_memory();
        return result;
    }
}

}  // namespace tessa::packer
