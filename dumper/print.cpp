#include "dumper/print.h"

#include <vector>

namespace tessa::dumper {

namespace {

// Writes names as the inside of a double-quoted string, in UTF-8.
//
// Cheats-file names are UTF-16: surrogate pairs are joined into one
// character, while control characters and unpaired surrogates are written as
// \uXXXX escapes, so every unit of the file stays visible. Codes-file names are
// bytes: 0x20 to 0x7E as themselves, any other byte escaped (\xNN in text,
// \u00NN in JSON). '"' and '\' are escaped with a backslash.
class NameWriter {
  public:
    NameWriter(std::FILE *out, bool json) : out_(out), json_(json) {}

    void unit(std::uint16_t u) {
        if (high_ != 0) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                character(0x10000 + ((high_ - 0xD800u) << 10) + (u - 0xDC00u));
                high_ = 0;
                return;
            }
            escape(high_);
            high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;  // wait for its low half
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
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
            std::fprintf(out_, "\\x%02x", b);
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
    void escape(unsigned value) { std::fprintf(out_, "\\u%04x", value); }

    void character(std::uint32_t c) {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            escape(c);
        } else if (c == '"' || c == '\\') {
            std::putc('\\', out_);
            std::putc(static_cast<int>(c), out_);
        } else if (c < 0x80) {
            std::putc(static_cast<int>(c), out_);
        } else if (c < 0x800) {
            std::putc(static_cast<int>(0xC0 | (c >> 6)), out_);
            std::putc(static_cast<int>(0x80 | (c & 0x3F)), out_);
        } else if (c < 0x10000) {
            std::putc(static_cast<int>(0xE0 | (c >> 12)), out_);
            std::putc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), out_);
            std::putc(static_cast<int>(0x80 | (c & 0x3F)), out_);
        } else {
            std::putc(static_cast<int>(0xF0 | (c >> 18)), out_);
            std::putc(static_cast<int>(0x80 | ((c >> 12) & 0x3F)), out_);
            std::putc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), out_);
            std::putc(static_cast<int>(0x80 | (c & 0x3F)), out_);
        }
    }

    std::FILE *out_;
    bool json_;
    std::uint16_t high_ = 0;  // a high surrogate waiting for its low half
};

// ---- indented text ----

class TextPrinter final : public Printer {
  public:
    explicit TextPrinter(std::FILE *out) : out_(out), name_(out, false) {}

    void begin_cheats(const CheatsSummary &s) override {
        std::fprintf(out_, "format: cheats\nheader words: %08x %08x\n", s.header_word0,
                     s.header_word1);
        print_totals(s.totals);
    }

    void begin_codes(const CodesSummary &s, std::uint32_t computed) override {
        std::fprintf(out_, "format: codes\nchecksum: %08x ", s.header.checksum);
        if (s.header.checksum == computed) {
            std::fputs("(valid)\n", out_);
        } else {
            std::fprintf(out_, "(%s: should be %08x)\n",
                         s.header.checksum == CHECKSUM_PLACEHOLDER ? "placeholder" : "wrong",
                         computed);
        }
        std::fprintf(out_, "payload size: %u\n", s.header.payload_size);
        print_totals(s.totals);
    }

    void begin_record(Level level) override {
        level_ = level;
        std::fputs(level == Level::Group ? "group \"" : "  cheat \"", out_);
    }
    void name_unit(std::uint32_t u) override { name_.unit(static_cast<std::uint16_t>(u)); }
    void name_byte(std::uint8_t b) override { name_.byte(b); }

    void end_name(std::int16_t count) override {
        name_.finish();
        const char *noun = level_ == Level::Group ? "cheat" : "line";
        if (count < 0) {
            std::fprintf(out_, "\": no %ss (count %d)\n", noun, count);
        } else {
            std::fprintf(out_, "\": %d %s%s\n", count, noun, count == 1 ? "" : "s");
        }
    }

    void line(std::uint32_t word0, std::uint32_t word1) override {
        std::fprintf(out_, "    %08x %08x\n", word0, word1);
    }

    void end_record(Level) override { level_ = Level::Group; }
    void finish() override {}

  private:
    void print_totals(const Totals &t) {
        std::fprintf(out_, "counts: %llu group%s, %llu cheat%s, %llu line%s\n",
                     static_cast<unsigned long long>(t.groups), t.groups == 1 ? "" : "s",
                     static_cast<unsigned long long>(t.cheats), t.cheats == 1 ? "" : "s",
                     static_cast<unsigned long long>(t.lines), t.lines == 1 ? "" : "s");
    }

    std::FILE *out_;
    NameWriter name_;
    Level level_ = Level::Group;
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

void put_hex_bytes(std::FILE *out, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::fprintf(out, "%02x", bytes[i]);
    }
}

// True when a name's units can be written as text and read back as the same
// units: every high half is 0 and every surrogate is one of a pair.
bool units_are_text(const std::vector<std::uint32_t> &units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u > 0xFFFF || (u >= 0xDC00 && u <= 0xDFFF)) {
            return false;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;  // the low half of the pair
        }
    }
    return true;
}

// True when a codes-file name's bytes can be written as ASCII text.
bool bytes_are_text(const std::vector<std::uint8_t> &bytes) {
    for (std::uint8_t b : bytes) {
        if (b == 0 || b > 0x7F) {
            return false;
        }
    }
    return true;
}

class JsonPrinter final : public Printer {
  public:
    explicit JsonPrinter(std::FILE *out) : out_(out), name_(out, true) {}

    void begin_cheats(const CheatsSummary &s) override {
        std::fprintf(out_,
                     "{\n  \"format\": \"cheats\",\n"
                     "  \"header\": {\n    \"word0\": \"%08x\",\n    \"word1\": \"%08x\"\n  },\n",
                     s.header_word0, s.header_word1);
        print_totals(s.totals);
    }

    void begin_codes(const CodesSummary &s, std::uint32_t computed) override {
        const CodesHeader &h = s.header;
        std::fprintf(out_,
                     "{\n  \"format\": \"codes\",\n"
                     "  \"header\": {\n    \"checksum\": \"%08x\",\n    \"payload_size\": %u,\n"
                     "    \"group_count\": %u,\n    \"cheat_count\": %u,\n"
                     "    \"line_count\": %u\n  },\n"
                     "  \"checksum_valid\": %s,\n  \"computed_checksum\": \"%08x\",\n",
                     h.checksum, h.payload_size, h.group_count, h.cheat_count, h.line_count,
                     h.checksum == computed ? "true" : "false", computed);
        print_totals(s.totals);
    }

    void begin_record(Level level) override {
        level_ = level;
        units_.clear();
        bytes_.clear();
        if (level == Level::Group) {
            std::fputs(any_group_ ? ",\n    {\n      " : "\n    {\n      ", out_);
            any_group_ = true;
            any_cheat_ = false;
        } else {
            std::fputs(any_cheat_ ? ",\n        {\n          " : "\n        {\n          ", out_);
            any_cheat_ = true;
            any_line_ = false;
        }
    }
    void name_unit(std::uint32_t u) override { units_.push_back(u); }
    void name_byte(std::uint8_t b) override { bytes_.push_back(b); }

    void end_name(std::int16_t count) override {
        const char *indent = level_ == Level::Group ? "      " : "          ";
        print_name();
        if (level_ == Level::Group) {
            std::fprintf(out_, ",\n%s\"cheat_count\": %d,\n%s\"cheats\": [", indent, count, indent);
        } else {
            std::fprintf(out_, ",\n%s\"line_count\": %d,\n%s\"lines\": [", indent, count, indent);
        }
    }

    void line(std::uint32_t word0, std::uint32_t word1) override {
        std::fprintf(out_, "%s            \"%08x %08x\"", any_line_ ? ",\n" : "\n", word0, word1);
        any_line_ = true;
    }

    void end_record(Level level) override {
        if (level == Level::Group) {
            std::fputs(any_cheat_ ? "\n      ]\n    }" : "]\n    }", out_);
        } else {
            std::fputs(any_line_ ? "\n          ]\n        }" : "]\n        }", out_);
            level_ = Level::Group;
        }
    }

    void after_end(const std::uint8_t *bytes, std::size_t n) override {
        if (!any_after_end_) {
            close_groups();
            std::fputs(",\n  \"after_end_marker\": [\n    \"", out_);
            any_after_end_ = true;
        } else {
            std::fputs(",\n    \"", out_);
        }
        put_hex_bytes(out_, bytes, n);
        std::putc('"', out_);
    }

    void finish() override {
        if (any_after_end_) {
            std::fputs("\n  ]\n}\n", out_);
        } else {
            close_groups();
            std::fputs("\n}\n", out_);
        }
    }

  private:
    void close_groups() { std::fputs(any_group_ ? "\n  ]" : "]", out_); }

    void print_name() {
        if (!units_.empty() && !units_are_text(units_)) {
            std::fputs("\"name_units\": [", out_);
            for (std::size_t i = 0; i < units_.size(); ++i) {
                std::fprintf(out_, "%s\"%08x\"", i == 0 ? "" : ", ", units_[i]);
            }
            std::putc(']', out_);
        } else if (!bytes_are_text(bytes_)) {
            std::fputs("\"name_bytes\": \"", out_);
            put_hex_bytes(out_, bytes_.data(), bytes_.size());
            std::putc('"', out_);
        } else {
            std::fputs("\"name\": \"", out_);
            for (std::uint32_t u : units_) {
                name_.unit(static_cast<std::uint16_t>(u));
            }
            for (std::uint8_t b : bytes_) {
                name_.byte(b);
            }
            name_.finish();
            std::putc('"', out_);
        }
    }

    void print_totals(const Totals &t) {
        std::fprintf(out_,
                     "  \"group_count\": %llu,\n  \"cheat_count\": %llu,\n"
                     "  \"line_count\": %llu,\n  \"groups\": [",
                     static_cast<unsigned long long>(t.groups),
                     static_cast<unsigned long long>(t.cheats),
                     static_cast<unsigned long long>(t.lines));
    }

    std::FILE *out_;
    NameWriter name_;
    Level level_ = Level::Group;
    bool any_group_ = false;
    bool any_cheat_ = false;
    bool any_line_ = false;
    bool any_after_end_ = false;
    std::vector<std::uint32_t> units_;  // the name being read, cheats files
    std::vector<std::uint8_t> bytes_;   // the name being read, codes files
};

}  // namespace

std::unique_ptr<Printer> make_text_printer(std::FILE *out) {
    return std::make_unique<TextPrinter>(out);
}

std::unique_ptr<Printer> make_json_printer(std::FILE *out) {
    return std::make_unique<JsonPrinter>(out);
}

}  // namespace tessa::dumper
