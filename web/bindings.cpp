// The page's entry points into the converter, the checksum fixer and the
// dumper: plain C functions over bytes in the module's memory, so the page's
// script needs no generated glue beyond memory access.
//
// Every entry point that does a program's job returns a Result: an exit
// status (0 or 1), the bytes of the file to offer for download (empty when
// there is none) and the lines the programs would have printed, with `name`
// (the file's name in the page) where they print a path.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/bytes_io.h"
#include "common/codes_format.h"
#include "common/error.h"
#include "common/le.h"
#include "converter/stream.h"
#include "converter/transliterate.h"
#include "dumper/dump.h"
#include "dumper/walk.h"
#include "fixer/amend.h"

namespace {

using tessa::ByteSource;
using tessa::Error;
using tessa::ErrorKind;
using tessa::dumper::DumpOptions;
using tessa::dumper::FormatChoice;
using tessa::dumper::Level;
using tessa::dumper::TreeSink;

struct Result {
    int status = 0;
    std::string data;  // the file to offer, or empty
    std::string text;  // lines, each ended by '\n'
};

// The converter, from the bytes of a cheats file to the bytes of its codes
// file (checksum placeholder included), appended to *codes. The page's one
// call into the converter. Invalid and NoMemory are about the input, System
// (a payload too large for the format) about the codes file.
Error cheats_to_codes(const std::uint8_t *data, std::size_t size, std::string *codes) {
    // The converter's own streaming pass: no tree is built, so memory is the
    // input and the output alone.
    return tessa::converter::convert_cheats_memory(data, size, *codes);
}

// tessadump's line about the bytes read in `format`, or "" when tessadump
// accepts them. The walk runs first so that an accepted file is not printed.
std::string dumper_line(const std::uint8_t *data, std::size_t size, const char *name,
                        FormatChoice format) {
    ByteSource source(data, size);
    TreeSink check;
    Error walked;
    if (format == FormatChoice::Codes) {
        tessa::dumper::CodesSummary summary;
        walked = tessa::dumper::walk_codes(source, check, &summary);
    } else {
        tessa::dumper::CheatsSummary summary;
        walked = tessa::dumper::walk_cheats(source, check, &summary);
    }
    if (!walked) {
        return {};
    }
    std::string out;
    std::string err;
    tessa::dumper::dump_memory(data, size, name, DumpOptions{format, false}, &out, &err);
    return err;
}

// The download's name: the file's name without its last extension, then ".codes".
std::string codes_name(const std::string &name) {
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + ".codes";
}

// Writes the codes checksum of the payload into the first four bytes.
void fix_checksum(std::string &codes) {
    auto *bytes = reinterpret_cast<std::uint8_t *>(codes.data());
    tessa::store_u32le(bytes + tessa::CODES_CHECKSUM_OFFSET,
                       tessa::codes_checksum(bytes + tessa::CODES_HEADER_SIZE,
                                             codes.size() - tessa::CODES_HEADER_SIZE));
}

std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// ---- the tree for the page --------------------------------------------
//
// The first `limit` records and code lines of a file as JSON, with the totals
// of the whole file. Cheats-file names come as written (UTF-16, every unit
// escaped so that nothing is lost) beside the name the converter makes of
// them, with the two ways a conversion loses text counted and marked.

void json_string_byte(std::string &out, unsigned c) {
    if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
    } else {
        char esc[7];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
    }
}

// Units that spell a hyphen on purpose: the ASCII one, its fullwidth twin and
// the prolonged sound mark. Every other unit that comes out as '-' had no
// ASCII form and lost its character.
bool replaced_by_hyphen(std::uint16_t unit, const char *out, const char *end) {
    return end - out == 1 && out[0] == '-' && unit != 0x002D && unit != 0xFF0D && unit != 0x30FC;
}

class TreeJson final : public TreeSink {
  public:
    TreeJson(bool cheats, std::size_t limit) : cheats_(cheats), limit_(limit) {}

    void begin_record(Level level) override {
        level_ = level;
        units_.clear();
        bytes_.clear();
        if (shown_ >= limit_) {
            full_ = true;
        }
        if (full_) {
            return;
        }
        ++shown_;
        if (level == Level::Group) {
            out_ += any_group_ ? ",{" : "{";
            any_group_ = true;
            any_cheat_ = false;
            group_open_ = true;
        } else {
            out_ += any_cheat_ ? ",{" : "{";
            any_cheat_ = true;
            any_line_ = false;
            cheat_open_ = true;
        }
    }

    void name_unit(std::uint32_t u) override { units_.push_back(static_cast<std::uint16_t>(u)); }
    void name_byte(std::uint8_t b) override { bytes_.push_back(static_cast<char>(b)); }

    void end_name(std::int16_t count) override {
        // Converted as the converter does: up to the first unit whose low half
        // is 0, whole units only, at most MAX_NAME_LENGTH bytes.
        std::string converted;
        bool lossy = false;
        bool cut = false;
        if (cheats_) {
            for (std::uint16_t u : units_) {
                if (u == 0) {
                    break;
                }
                char buf[tessa::converter::MAX_UNIT_BYTES];
                char *end = tessa::converter::transliterate_unit(buf, u);
                if (converted.size() + static_cast<std::size_t>(end - buf) >
                    tessa::cheats::MAX_NAME_LENGTH) {
                    cut = true;
                    break;
                }
                lossy = lossy || replaced_by_hyphen(u, buf, end);
                converted.append(buf, end);
            }
            lossy_names_ += lossy ? 1 : 0;
            cut_names_ += cut ? 1 : 0;
        }
        if (!(level_ == Level::Group ? group_open_ : cheat_open_)) {
            return;
        }
        out_ += "\"name\":\"";
        if (cheats_) {
            for (std::uint16_t u : units_) {
                json_string_byte(out_, u);
            }
            out_ += "\",\"converted\":\"";
            for (char c : converted) {
                json_string_byte(out_, static_cast<unsigned char>(c));
            }
            out_ += lossy ? "\",\"lossy\":true" : "\",\"lossy\":false";
            out_ += cut ? ",\"cut\":true" : ",\"cut\":false";
        } else {
            for (char c : bytes_) {
                json_string_byte(out_, static_cast<unsigned char>(c));
            }
            out_ += "\"";
        }
        out_ += ",\"count\":" + std::to_string(count);
        out_ += level_ == Level::Group ? ",\"cheats\":[" : ",\"lines\":[";
    }

    void line(std::uint32_t word0, std::uint32_t word1) override {
        if (!cheat_open_) {
            return;  // the cheat itself was left out
        }
        if (shown_ >= limit_) {
            full_ = true;
            return;
        }
        ++shown_;
        out_ += any_line_ ? ",\"" : "\"";
        out_ += hex8(word0) + " " + hex8(word1) + "\"";
        any_line_ = true;
    }

    void end_record(Level level) override {
        if (level == Level::Cheat && cheat_open_) {
            out_ += "]}";
            cheat_open_ = false;
        } else if (level == Level::Group && group_open_) {
            out_ += "]}";
            group_open_ = false;
        }
        level_ = Level::Group;
    }

    std::string finish(const tessa::dumper::Totals &totals, const std::string &head) const {
        return "{" + head + "\"groups_total\":" + std::to_string(totals.groups) +
               ",\"cheats_total\":" + std::to_string(totals.cheats) +
               ",\"lines_total\":" + std::to_string(totals.lines) +
               ",\"lossy_names\":" + std::to_string(lossy_names_) +
               ",\"cut_names\":" + std::to_string(cut_names_) +
               ",\"shown\":" + std::to_string(shown_) +
               ",\"complete\":" + (full_ ? "false" : "true") + ",\"groups\":[" + out_ + "]}";
    }

  private:
    bool cheats_;
    std::size_t limit_;
    std::size_t shown_ = 0;  // records and code lines written
    bool full_ = false;      // something was left out
    Level level_ = Level::Group;
    bool group_open_ = false;
    bool cheat_open_ = false;
    bool any_group_ = false;
    bool any_cheat_ = false;
    bool any_line_ = false;
    std::u16string units_;
    std::string bytes_;
    std::uint64_t lossy_names_ = 0;
    std::uint64_t cut_names_ = 0;
    std::string out_;
};

}  // namespace

extern "C" {

// Converts a cheats file as tessaport and then tessamend would: the codes
// file with its checksum fixed, or the failure lines of tessaport (about
// `name`, or about the codes file for a payload too large) and of tessadump.
EMSCRIPTEN_KEEPALIVE Result *tessa_convert(const std::uint8_t *data, std::size_t size,
                                           const char *name) {
    auto *result = new Result;
    const Error e = cheats_to_codes(data, size, &result->data);
    if (!e) {
        fix_checksum(result->data);
        return result;
    }
    result->status = 1;
    result->data.clear();
    result->text = tessa::error_line(e, e.kind == ErrorKind::System ? codes_name(name) : name);
    result->text += '\n';
    result->text += dumper_line(data, size, name, FormatChoice::Cheats);
    return result;
}

// Checks a codes file as tessamend does and offers the fixed file when its
// checksum is wrong. A file tessadump finds inconsistent is refused too, with
// tessadump's line, as converting it was never going to give one.
EMSCRIPTEN_KEEPALIVE Result *tessa_check(const std::uint8_t *data, std::size_t size,
                                         const char *name) {
    auto *result = new Result;
    tessa::fixer::CodesCheck check;
    if (Error e = tessa::fixer::check_codes_memory(data, size, &check)) {
        result->text = tessa::error_line(e, name) + "\n";
    }
    result->text += dumper_line(data, size, name, FormatChoice::Codes);
    if (!result->text.empty()) {
        result->status = 1;
        return result;
    }
    if (check.stored == check.computed) {
        result->text = std::string(name) + ": Checksum OK: " + hex8(check.stored) + "\n";
    } else {
        result->text = std::string(name) + ": Checksum Fix: " + hex8(check.stored) + " -> " +
                       hex8(check.computed) + "\n";
        result->data.assign(reinterpret_cast<const char *>(data), size);
        tessa::store_u32le(
            reinterpret_cast<std::uint8_t *>(result->data.data()) + tessa::CODES_CHECKSUM_OFFSET,
            check.computed);
    }
    return result;
}

// 1 when tessadump would read the bytes as a codes file, else 0.
EMSCRIPTEN_KEEPALIVE int tessa_is_codes(const std::uint8_t *data, std::size_t size) {
    ByteSource source(data, size);
    TreeSink check;
    tessa::dumper::CodesSummary summary;
    return tessa::dumper::walk_codes(source, check, &summary) ? 0 : 1;
}

// The page's tree of a file in the given format (0 cheats, 1 codes), at most
// `limit` records and lines; status 1 and tessadump's line when it is not one.
EMSCRIPTEN_KEEPALIVE Result *tessa_tree(const std::uint8_t *data, std::size_t size, int codes,
                                        std::size_t limit) {
    auto *result = new Result;
    ByteSource source(data, size);
    TreeJson tree(codes == 0, limit);
    Error walked;
    std::string head;
    tessa::dumper::Totals totals;
    if (codes != 0) {
        tessa::dumper::CodesSummary summary;
        walked = tessa::dumper::walk_codes(source, tree, &summary);
        totals = summary.totals;
        head = "\"format\":\"codes\",\"checksum\":\"" + hex8(summary.header.checksum) + "\",";
    } else {
        tessa::dumper::CheatsSummary summary;
        walked = tessa::dumper::walk_cheats(source, tree, &summary);
        totals = summary.totals;
        head = "\"format\":\"cheats\",";
    }
    if (walked) {
        result->status = 1;
        result->text = tessa::error_text(walked);
        return result;
    }
    result->text = tree.finish(totals, head);
    return result;
}

// tessadump's output (text, or JSON when json is 1) on data and its error
// lines on text; format 0 detects, 1 forces cheats, 2 forces codes.
EMSCRIPTEN_KEEPALIVE Result *tessa_dump(const std::uint8_t *data, std::size_t size,
                                        const char *name, int format, int json) {
    auto *result = new Result;
    const FormatChoice choice = format == 1   ? FormatChoice::Cheats
                                : format == 2 ? FormatChoice::Codes
                                              : FormatChoice::Detect;
    result->status = tessa::dumper::dump_memory(data, size, name, DumpOptions{choice, json != 0},
                                                &result->data, &result->text);
    return result;
}

EMSCRIPTEN_KEEPALIVE int tessa_result_status(const Result *r) {
    return r->status;
}
EMSCRIPTEN_KEEPALIVE const char *tessa_result_data(const Result *r) {
    return r->data.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t tessa_result_size(const Result *r) {
    return r->data.size();
}
EMSCRIPTEN_KEEPALIVE const char *tessa_result_text(const Result *r) {
    return r->text.data();
}
EMSCRIPTEN_KEEPALIVE std::size_t tessa_result_text_size(const Result *r) {
    return r->text.size();
}
EMSCRIPTEN_KEEPALIVE void tessa_result_free(Result *r) {
    delete r;
}

}  // extern "C"
