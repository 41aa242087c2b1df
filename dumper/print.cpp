#include "dumper/print.h"

#include "common/hex.h"
#include "common/json_keys.h"
#include "common/utf16.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Format strings are checked against their arguments where the compiler can.
#if defined(__MINGW32__)
#define TESSA_PRINTF_LIKE __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
#define TESSA_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#else
#define TESSA_PRINTF_LIKE
#endif

namespace tessa::dumper {

namespace {

// What the printers write with: text into a byte sink, so that the same
// printing goes to a file or into a string. A failed sink takes nothing more;
// its owner reports the failure when it flushes.
class Text {
  public:
    explicit Text(ByteSink &sink) : sink_(sink) {}

    void put(char c) { sink_.write_u8(static_cast<std::uint8_t>(c)); }
    void write(const char *s) { sink_.write_bytes(s, std::strlen(s)); }
    void write(const char *s, std::size_t n) { sink_.write_bytes(s, n); }

    // v as `digits` hexadecimal digits (common/hex.h).
    void hex(std::uint32_t v, int digits) {
        char text[8];
        write_hex(text, v, digits);
        sink_.write_bytes(text, static_cast<std::size_t>(digits));
    }
    // Two words as the digits of a code line: "XXXXXXXX YYYYYYYY", after
    // `before` (at most 16 bytes) and followed by `after` (one byte).
    void line(const char *before, std::size_t n, std::uint32_t word0, std::uint32_t word1,
              char after) {
        char text[16 + 18];
        std::memcpy(text, before, n);
        write_hex_word(text + n, word0);
        text[n + 8] = ' ';
        write_hex_word(text + n + 9, word1);
        text[n + 17] = after;
        sink_.write_bytes(text, n + 18);
    }

    TESSA_PRINTF_LIKE void print(const char *format, ...) {
        // Every piece the printers format fits the buffer; a longer one is
        // formatted again at its own size rather than cut.
        char piece[512];
        va_list args;
        va_list again;
        va_start(args, format);
        va_copy(again, args);
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof piece) {
            sink_.write_bytes(piece, static_cast<std::size_t>(n));
        } else if (n > 0) {
            std::string whole(static_cast<std::size_t>(n) + 1, '\0');
            std::vsnprintf(whole.data(), whole.size(), format, again);
            sink_.write_bytes(whole.data(), static_cast<std::size_t>(n));
        }
        va_end(again);
        va_end(args);
    }

  private:
    ByteSink &sink_;
};

// Characters that show nothing or change how the text around them is laid
// out: format characters (soft hyphen, zero-width spaces and joiners,
// direction marks, embeddings, overrides and isolates, the byte order mark,
// interlinear annotation, tags), the line and paragraph separators, and
// fillers that render as blanks. Shown escaped, a name can neither look
// empty nor read in another order than the file holds it.
bool is_invisible_or_layout(std::uint32_t c) {
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range RANGES[] = {
        {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C},   {0x115F, 0x1160},
        {0x17B4, 0x17B5}, {0x180B, 0x180F}, {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const Range &r : RANGES) {
        if (c >= r.first && c <= r.last) {
            return true;
        }
    }
    return false;
}

// Writes names as the inside of a double-quoted string, in UTF-8.
//
// Cheats-file names are UTF-16: surrogate pairs are joined into one
// character, while control characters and unpaired surrogates are written as
// \uXXXX escapes, so every unit of the file stays visible; so are characters
// that are invisible or change the layout (is_invisible_or_layout), a
// character beyond U+FFFF as its two surrogate units. Codes-file names are
// bytes: 0x20 to 0x7E as themselves, any other byte escaped (\xNN in text,
// \u00NN in JSON). '"' and '\' are escaped with a backslash.
class NameWriter {
  public:
    NameWriter(Text &out, bool json) : out_(out), json_(json) {}

    void unit(std::uint16_t u) {
        if (high_ != 0) {
            if (utf16::is_low_surrogate(u)) {
                character(utf16::join_pair(high_, u));
                high_ = 0;
                return;
            }
            escape(high_);
            high_ = 0;
        }
        if (utf16::is_high_surrogate(u)) {
            high_ = u;  // wait for its low half
        } else if (utf16::is_low_surrogate(u)) {
            escape(u);
        } else {
            character(u);
        }
    }

    void byte(std::uint8_t b) {
        if (b >= 0x20 && b < 0x7F) {
            character(b);
        } else if (json_) {
            escape(b);
        } else {
            out_.write("\\x");
            out_.hex(b, 2);
        }
    }

    // Ends the name: a high surrogate left waiting is written escaped.
    void finish() {
        if (high_ != 0) {
            escape(high_);
            high_ = 0;
        }
    }

  private:
    void escape(unsigned value) {
        out_.write("\\u");
        out_.hex(value, 4);
    }

    void character(std::uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || is_invisible_or_layout(c)) {
            if (c >= 0x10000) {
                escape(utf16::high_half(c));
                escape(utf16::low_half(c));
            } else {
                escape(c);
            }
        } else if (c == '"' || c == '\\') {
            out_.put('\\');
            out_.put(static_cast<char>(c));
        } else if (c < 0x80) {
            out_.put(static_cast<char>(c));
        } else {
            char bytes[utf16::MAX_UTF8_BYTES];
            out_.write(bytes, static_cast<std::size_t>(utf16::put_utf8(bytes, c) - bytes));
        }
    }

    Text &out_;
    bool json_;
    std::uint16_t high_ = 0;  // a high surrogate waiting for its low half
};

// What the output says of a file whole in the other format too: that, and
// how to read it so.
std::string ambiguity(const char *other) {
    return std::string("also a valid ") + other + " file (tessadump --" + other +
           " reads it as one)";
}

// ---- indented text ----

// Bytes as pairs of hexadecimal digits.
void put_hex_bytes(Text &out, const std::uint8_t *bytes, std::size_t n) {
    char digits[64];
    for (std::size_t at = 0; at < n;) {
        const std::size_t k = n - at < sizeof digits / 2 ? n - at : sizeof digits / 2;
        write_hex_bytes(digits, bytes + at, k);
        out.write(digits, 2 * k);
        at += k;
    }
}

class TextPrinter final : public Printer {
  public:
    explicit TextPrinter(ByteSink &out) : out_(out), name_(out_, false) {}

    void begin_cheats(const CheatsSummary &s, const char *also) override {
        print_format("cheats", also);
        out_.line("header words: ", 14, s.header_word0, s.header_word1, '\n');
        print_totals(s.totals);
    }

    void begin_codes(const CodesSummary &s, std::uint32_t computed, const char *also) override {
        print_format("codes", also);
        out_.write("checksum: ");
        out_.hex(s.header.checksum, 8);
        out_.put(' ');
        if (s.header.checksum == computed) {
            out_.write("(valid)\n");
        } else {
            out_.write(s.header.checksum == CHECKSUM_PLACEHOLDER ? "(placeholder: should be "
                                                                 : "(wrong: should be ");
            out_.hex(computed, 8);
            out_.write(")\n");
        }
        out_.print("payload size: %u\n", s.header.payload_size);
        print_totals(s.totals);
    }

    void begin_record(Level level) override {
        level_ = level;
        out_.write(level == Level::Group ? "group " : "  cheat ");
        units_.clear();
        raw_ = false;
    }
    // A cheats-file name waits until it is whole: one unit whose high half
    // is set makes it raw, written as its units rather than as text.
    void name_unit(std::uint32_t u) override {
        units_.push_back(u);
        raw_ = raw_ || u > 0xFFFF;
    }
    void name_byte(std::uint8_t b) override {
        if (!quoted_) {
            out_.put('"');
            quoted_ = true;
        }
        name_.byte(b);
    }

    void end_name(std::int16_t count) override {
        if (raw_) {
            out_.write("units");
            char unit[9] = {' '};
            for (const std::uint32_t u : units_) {
                write_hex_word(unit + 1, u);
                out_.write(unit, sizeof unit);
            }
        } else {
            if (!quoted_) {
                out_.put('"');
            }
            for (const std::uint32_t u : units_) {
                name_.unit(static_cast<std::uint16_t>(u));
            }
            name_.finish();
            out_.put('"');
        }
        quoted_ = false;
        const char *noun = level_ == Level::Group ? "cheat" : "line";
        if (count < 0) {
            out_.print(": no %ss (count %d)\n", noun, count);
        } else {
            out_.print(": %d %s%s\n", count, noun, count == 1 ? "" : "s");
        }
    }

    void line(std::uint32_t word0, std::uint32_t word1) override {
        out_.line("    ", 4, word0, word1, '\n');
    }

    void end_record(Level) override { level_ = Level::Group; }

    // The bytes after the end marker, under a line that says how many: 32
    // to a line, as pairs of hexadecimal digits.
    void begin_after_end(std::uint64_t total) override {
        out_.print("after end marker: %llu byte%s\n", static_cast<unsigned long long>(total),
                   total == 1 ? "" : "s");
    }
    void after_end(const std::uint8_t *bytes, std::size_t n) override {
        out_.write("  ");
        put_hex_bytes(out_, bytes, n);
        out_.put('\n');
    }

    void finish() override {}

  private:
    void print_format(const char *format, const char *also) {
        out_.print("format: %s\n", format);
        if (also != nullptr) {
            out_.print("ambiguous: %s\n", ambiguity(also).c_str());
        }
    }

    void print_totals(const Totals &t) {
        out_.print("counts: %llu group%s, %llu cheat%s, %llu line%s\n",
                   static_cast<unsigned long long>(t.groups), t.groups == 1 ? "" : "s",
                   static_cast<unsigned long long>(t.cheats), t.cheats == 1 ? "" : "s",
                   static_cast<unsigned long long>(t.lines), t.lines == 1 ? "" : "s");
    }

    Text out_;
    NameWriter name_;
    Level level_ = Level::Group;
    std::vector<std::uint32_t> units_;  // the cheats-file name being read
    bool raw_ = false;                  // a unit of it has its high half set
    bool quoted_ = false;               // a codes-file name's opening quote is out
};

// ---- JSON ----
//
// Laid out two spaces per level, with each code line on one line. Arrays stay
// open while the walk runs, so every element after the first is preceded by a
// comma, and an empty array closes as "[]".
//
// The JSON is meant to be edited and packed back into the same bytes, so
// every value is written in a form that says it exactly: a code line as the
// string "XXXXXXXX YYYYYYYY", a name as text where text can hold it and raw
// otherwise ("name_units" for a cheats-file name with a unit whose high half
// is set or with an unpaired surrogate, "name_bytes" for a codes-file name
// with a 0 byte or a byte above 0x7F), and the bytes after a cheats file's
// end marker in hexadecimal. Counts are printed as the signed 16-bit values
// the file holds.

// True when a codes-file name's bytes can be written as ASCII text.
bool bytes_are_text(const std::vector<std::uint8_t> &bytes) {
    for (std::uint8_t b : bytes) {
        if (b == 0 || b > 0x7F) {
            return false;
        }
    }
    return true;
}

class JsonPrinter final : public Printer, private NoteWriter {
    using Key = json::Key;

  public:
    JsonPrinter(ByteSink &out, NameNotes *notes) : out_(out), name_(out_, true), notes_(notes) {}

    void begin_cheats(const CheatsSummary &s, const char *also) override {
        print_format(json::Format::Cheats, also);
        key("  ", Key::Header);
        out_.write("{");
        key("\n    ", Key::Word0);
        word(s.header_word0);
        key(",\n    ", Key::Word1);
        word(s.header_word1);
        out_.write("\n  },\n");
        print_totals(s.totals);
    }

    void begin_codes(const CodesSummary &s, std::uint32_t computed, const char *also) override {
        const CodesHeader &h = s.header;
        print_format(json::Format::Codes, also);
        key("  ", Key::Header);
        out_.write("{");
        key("\n    ", Key::Checksum);
        word(h.checksum);
        key(",\n    ", Key::PayloadSize);
        out_.print("%u", h.payload_size);
        key(",\n    ", Key::GroupCount);
        out_.print("%u", h.group_count);
        key(",\n    ", Key::CheatCount);
        out_.print("%u", h.cheat_count);
        key(",\n    ", Key::LineCount);
        out_.print("%u", h.line_count);
        out_.write("\n  },\n");
        key("  ", Key::ChecksumValid);
        out_.write(h.checksum == computed ? "true" : "false");
        key(",\n  ", Key::ComputedChecksum);
        word(computed);
        out_.write(",\n");
        print_totals(s.totals);
        codes_ = true;
    }

    void begin_record(Level level) override {
        level_ = level;
        units_.clear();
        bytes_.clear();
        if (level == Level::Group) {
            out_.write(any_group_ ? ",\n    {\n      " : "\n    {\n      ");
            any_group_ = true;
            any_cheat_ = false;
        } else {
            out_.write(any_cheat_ ? ",\n        {\n          " : "\n        {\n          ");
            any_cheat_ = true;
            any_line_ = false;
        }
    }
    void name_unit(std::uint32_t u) override { units_.push_back(u); }
    void name_byte(std::uint8_t b) override { bytes_.push_back(b); }

    void end_name(std::int16_t count) override {
        const char *indent = level_ == Level::Group ? "      " : "          ";
        print_name();
        if (notes_ != nullptr) {
            indent_ = indent;
            if (codes_) {
                notes_->codes_name(bytes_, *this);
            } else {
                notes_->cheats_name(units_, *this);
            }
        }
        const bool group = level_ == Level::Group;
        key(group ? ",\n      " : ",\n          ", json::count_key(group));
        out_.print("%d", count);
        key(group ? ",\n      " : ",\n          ", json::children_key(group));
        out_.put('[');
    }

    void line(std::uint32_t word0, std::uint32_t word1) override {
        if (any_line_) {
            out_.line(",\n            \"", 15, word0, word1, '"');
        } else {
            out_.line("\n            \"", 14, word0, word1, '"');
        }
        any_line_ = true;
    }

    void end_record(Level level) override {
        if (level == Level::Group) {
            out_.write(any_cheat_ ? "\n      ]\n    }" : "]\n    }");
        } else {
            out_.write(any_line_ ? "\n          ]\n        }" : "]\n        }");
            level_ = Level::Group;
        }
    }

    void after_end(const std::uint8_t *bytes, std::size_t n) override {
        if (!any_after_end_) {
            close_groups();
            key(",\n  ", Key::AfterEnd);
            out_.write("[\n    \"");
            any_after_end_ = true;
        } else {
            out_.write(",\n    \"");
        }
        put_hex_bytes(out_, bytes, n);
        out_.put('"');
    }

    void finish() override {
        if (any_after_end_) {
            out_.write("\n  ]\n}\n");
        } else {
            close_groups();
            out_.write("\n}\n");
        }
    }

  private:
    // ---- a caller's notes, as members after the name ----

    void member(const char *key) { out_.print(",\n%s\"%s\": ", indent_, key); }

    void text(const char *key, std::string_view utf8) override {
        member(key);
        out_.put('"');
        for (const char c : utf8) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20) {
                out_.write("\\u");
                out_.hex(b, 4);
            } else {
                if (c == '"' || c == '\\') {
                    out_.put('\\');
                }
                out_.put(c);
            }
        }
        out_.put('"');
    }
    void flag(const char *key, bool value) override {
        member(key);
        out_.write(value ? "true" : "false");
    }
    void number(const char *key, std::uint64_t value) override {
        member(key);
        out_.print("%llu", static_cast<unsigned long long>(value));
    }

    void close_groups() { out_.write(any_group_ ? "\n  ]" : "]"); }

    // The format first (tessapack needs it first), then whether the file is
    // whole in the other format too: informational, tessapack writes what
    // "format" says.
    void print_format(json::Format format, const char *also) {
        key("{\n  ", Key::Format);
        out_.print("\"%s\",\n", json::format_name(format));
        if (also != nullptr) {
            key("  ", Key::Ambiguous);
            out_.print("\"%s\",\n", ambiguity(also).c_str());
        }
    }

    // `before` (the comma, line break and indentation before the member),
    // then the key, quoted, and its colon.
    void key(const char *before, Key k) {
        out_.write(before);
        out_.put('"');
        out_.write(json::key_name(k));
        out_.write("\": ");
    }

    // A word as its string of 8 digits.
    void word(std::uint32_t v) {
        out_.put('"');
        out_.hex(v, 8);
        out_.put('"');
    }

    void print_name() {
        if (!utf16::units_are_text(units_.data(), units_.size())) {
            key("", Key::NameUnits);
            out_.put('[');
            for (std::size_t i = 0; i < units_.size(); ++i) {
                if (i != 0) {
                    out_.write(", ");
                }
                word(units_[i]);
            }
            out_.put(']');
        } else if (!bytes_are_text(bytes_)) {
            key("", Key::NameBytes);
            out_.put('"');
            put_hex_bytes(out_, bytes_.data(), bytes_.size());
            out_.put('"');
        } else {
            key("", Key::Name);
            out_.put('"');
            for (std::uint32_t u : units_) {
                name_.unit(static_cast<std::uint16_t>(u));
            }
            for (std::uint8_t b : bytes_) {
                name_.byte(b);
            }
            name_.finish();
            out_.put('"');
        }
    }

    void print_totals(const Totals &t) {
        key("  ", Key::GroupCount);
        out_.print("%llu", static_cast<unsigned long long>(t.groups));
        key(",\n  ", Key::CheatCount);
        out_.print("%llu", static_cast<unsigned long long>(t.cheats));
        key(",\n  ", Key::LineCount);
        out_.print("%llu", static_cast<unsigned long long>(t.lines));
        key(",\n  ", Key::Groups);
        out_.put('[');
    }

    Text out_;
    NameWriter name_;
    NameNotes *notes_;
    const char *indent_ = "";  // of the record whose notes are being written
    bool codes_ = false;       // the file is a codes file
    Level level_ = Level::Group;
    bool any_group_ = false;
    bool any_cheat_ = false;
    bool any_line_ = false;
    bool any_after_end_ = false;
    std::vector<std::uint32_t> units_;  // the name being read, cheats files
    std::vector<std::uint8_t> bytes_;   // the name being read, codes files
};

}  // namespace

std::unique_ptr<Printer> make_text_printer(ByteSink &out) {
    return std::make_unique<TextPrinter>(out);
}

std::unique_ptr<Printer> make_json_printer(ByteSink &out, NameNotes *notes) {
    return std::make_unique<JsonPrinter>(out, notes);
}

namespace {

// Runs `write` on a NameWriter of the text output and returns what it wrote.
template <class Write>
std::string shown(Write write) {
    std::string result;
    std::uint8_t block[256];
    {
        MemoryOutput memory(result);
        ByteSink sink(memory, block, sizeof block);
        Text text(sink);
        NameWriter name(text, false);
        write(name);
        name.finish();
        (void)sink.flush();  // a string sink fails only for want of memory
    }
    return result;
}

}  // namespace

std::string shown_name(const std::uint16_t *units, std::size_t n) {
    return shown([&](NameWriter &name) {
        for (std::size_t i = 0; i < n; ++i) {
            name.unit(units[i]);
        }
    });
}

std::string shown_name(const std::uint8_t *bytes, std::size_t n) {
    return shown([&](NameWriter &name) {
        for (std::size_t i = 0; i < n; ++i) {
            name.byte(bytes[i]);
        }
    });
}

}  // namespace tessa::dumper
