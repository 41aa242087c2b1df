// Fuzz target for tessadump's in-memory entry. The input is any file; it is
// dumped in every format choice, as text and as JSON. Each run must end in
// status 0 with output and nothing on the error stream (but a warning line),
// or status 1 with one line on the error stream and no output. JSON output
// must be strict JSON in valid UTF-8. A forced cheats reading must succeed
// exactly when the plain reading of cheats_reference.h finds a valid file
// (its end marker, after at most 1024 groups), and the codes file the
// converter makes of a valid input must always dump as a codes file.
// Detection, under a name without a format's ending and under each ending,
// must give what the forced readings give: the named format when the file is
// whole in it, else the other; codes before cheats when the name says
// neither, and then a file whole in both says so.
#include "dumper/dump.h"
#include "fuzz/cheats_reference.h"
#include "fuzz/fuzz_check.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using tessa::dumper::DumpOptions;
using tessa::dumper::FormatChoice;
using tessa::fuzz::CheatsVerdict;
using tessa::fuzz::require;

// A strict reading of JSON text (RFC 8259) in UTF-8.
class JsonCheck {
  public:
    explicit JsonCheck(const std::string &s) : s_(s) {}

    bool document() {
        space();
        if (!value(0)) {
            return false;
        }
        space();
        return at_ == s_.size();
    }

  private:
    static constexpr int MAX_DEPTH = 64;

    bool more() const { return at_ < s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[at_]); }

    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }

    bool literal(const char *word) {
        const std::size_t n = std::strlen(word);
        if (s_.compare(at_, n, word) != 0) {
            return false;
        }
        at_ += n;
        return true;
    }

    bool digits() {
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool number() {
        if (more() && peek() == '-') {
            ++at_;
        }
        if (more() && peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at_;
            if (more() && (peek() == '+' || peek() == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    // One UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
    bool utf8() {
        const unsigned char b = peek();
        std::size_t n = 0;
        std::uint32_t c = 0;
        std::uint32_t min = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1, c = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, c = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        ++at_;
        for (std::size_t i = 0; i < n; ++i) {
            if (!more() || (peek() & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (peek() & 0x3F);
            ++at_;
        }
        return c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }

    bool string() {
        if (!more() || peek() != '"') {
            return false;
        }
        ++at_;
        while (more()) {
            const unsigned char b = peek();
            if (b == '"') {
                ++at_;
                return true;
            }
            if (b < 0x20) {
                return false;
            }
            if (b == '\\') {
                ++at_;
                if (!more()) {
                    return false;
                }
                const unsigned char e = peek();
                ++at_;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (!more() || !std::isxdigit(peek())) {
                            return false;
                        }
                        ++at_;
                    }
                } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == 0) {
                    return false;
                }
            } else if (b >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else {
                ++at_;
            }
        }
        return false;
    }

    // A comma-separated sequence up to `close`, each item read by `item`.
    template <class Item>
    bool sequence(char close, Item item) {
        ++at_;
        space();
        if (more() && peek() == static_cast<unsigned char>(close)) {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            if (!item()) {
                return false;
            }
            space();
            if (!more()) {
                return false;
            }
            if (peek() == static_cast<unsigned char>(close)) {
                ++at_;
                return true;
            }
            if (peek() != ',') {
                return false;
            }
            ++at_;
        }
    }

    bool value(int depth) {
        if (!more() || depth > MAX_DEPTH) {
            return false;
        }
        switch (peek()) {
            case '{':
                return sequence('}', [&] {
                    if (!string()) {
                        return false;
                    }
                    space();
                    if (!more() || peek() != ':') {
                        return false;
                    }
                    ++at_;
                    space();
                    return value(depth + 1);
                });
            case '[':
                return sequence(']', [&] { return value(depth + 1); });
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    const std::string &s_;
    std::size_t at_ = 0;
};

struct Dumped {
    int status;
    std::string out;
    std::string err;
};

Dumped dump(const void *data, std::size_t size, FormatChoice format, bool json,
            const std::string &label = "in") {
    DumpOptions options;
    options.format = format;
    options.json = json;
    Dumped d{0, {}, {}};
    d.status = tessa::dumper::dump_memory(data, size, label.c_str(), options, &d.out, &d.err);

    require(d.status == 0 || d.status == 1, "exit status neither 0 nor 1");
    const bool one_line = d.err.find('\n') == d.err.size() - 1;
    if (d.status == 0) {
        require(d.err.empty() || (json && d.err.rfind(label + ": warning: ", 0) == 0 && one_line),
                "success with an error message");
        require(!d.out.empty(), "success without output");
        require(!json || JsonCheck(d.out).document(), "output is not strict JSON in UTF-8");
    } else {
        require(d.out.empty(), "failure after output");
        require(d.err.rfind(label + ": ", 0) == 0, "error message does not start with the label");
        require(one_line, "error message is not one line");
    }
    return d;
}

// Detection against the forced readings of the same file.
void check_detection(const std::uint8_t *data, std::size_t size, bool json, const Dumped &codes,
                     const Dumped &cheats) {
    for (const std::string label : {"in", "in.Cheats", "in.codes"}) {
        const Dumped d = dump(data, size, FormatChoice::Detect, json, label);
        const bool cheats_named = label == "in.Cheats";
        const Dumped &first = cheats_named ? cheats : codes;
        const Dumped &second = cheats_named ? codes : cheats;
        if (first.status == 0) {
            std::string expected = first.out;
            if (label == "in" && cheats.status == 0) {
                const std::size_t after_format = expected.find('\n', expected.find("format")) + 1;
                expected.insert(after_format,
                                json ? "  \"ambiguous\": \"also a valid cheats file (tessadump "
                                       "--cheats reads it as one)\",\n"
                                     : "ambiguous: also a valid cheats file (tessadump --cheats "
                                       "reads it as one)\n");
            }
            require(d.status == 0 && d.out == expected,
                    "detection differs from the reading it chose");
        } else if (second.status == 0) {
            require(d.status == 0 && d.out == second.out,
                    "detection differs from the only reading that fits");
        } else {
            require(d.status == 1 && d.err.find(": neither format fits: ") != std::string::npos,
                    "a file of neither format is not reported both ways");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const tessa::fuzz::CheatsReference ref = tessa::fuzz::read_cheats_reference(data, size);
    for (const bool json : {false, true}) {
        const Dumped as_codes = dump(data, size, FormatChoice::Codes, json);
        const Dumped cheats = dump(data, size, FormatChoice::Cheats, json);
        check_detection(data, size, json, as_codes, cheats);
        // A missing end marker and a group past the limit fail it alike.
        require((cheats.status == 0) == (ref.verdict == CheatsVerdict::Valid),
                "cheats reading disagrees with the reference on whether the file is valid");
        if (ref.verdict == CheatsVerdict::Valid) {
            const Dumped codes =
                dump(ref.codes.data(), ref.codes.size(), FormatChoice::Detect, json);
            require(codes.status == 0, "a converted file does not dump");
            const char *start = json ? "{\n  \"format\": \"codes\"," : "format: codes\n";
            require(codes.out.rfind(start, 0) == 0,
                    "a converted file is not detected as a codes file");
        }
    }
    return 0;
}
