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
#include <string>
#include <vector>

#include "common/bytes_io.h"
#include "common/codes_format.h"
#include "common/error.h"
#include "common/le.h"
#include "converter/stream.h"
#include "converter/transliterate.h"
#include "dumper/dump.h"
#include "dumper/print.h"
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

// Checks the codes file `codes` as tessamend does and writes the right
// checksum into it.
void amend(std::string &codes) {
    tessa::fixer::CodesCheck check;
    if (!tessa::fixer::check_codes_memory(codes.data(), codes.size(), &check)) {
        tessa::store_u32le(
            reinterpret_cast<std::uint8_t *>(codes.data()) + tessa::CODES_CHECKSUM_OFFSET,
            check.computed);
    }
}

// ---- the tree for the page --------------------------------------------
//
// tessadump's JSON of the first `limit` records and code lines of a file,
// with the totals of the whole file, each name noted with how the page shows
// it and, for a cheats file, with what the converter makes of it.

// Names longer than this many units are shown shortened at first.
constexpr std::size_t SHORT_NAME = 256;
// The name units of the records shown, at most (the first record is shown
// whatever its name's length): a few names of a million units each must not
// fill the page.
constexpr std::uint64_t NAME_UNIT_BUDGET = std::uint64_t{1} << 20;

class PageTree final : public TreeSink, public tessa::dumper::NameNotes {
  public:
    PageTree(bool cheats, std::size_t limit) : cheats_(cheats), limit_(limit) {}

    // The printer the records shown go to; its notes come from here.
    void print_to(TreeSink &printer) { printer_ = &printer; }

    void begin_record(Level level) override {
        level_ = level;
        units_.clear();
        // Once anything is left out, so is every record after it.
        if (shown_ >= limit_ || name_units_ >= NAME_UNIT_BUDGET) {
            full_ = true;
        }
        (level == Level::Group ? group_open_ : cheat_open_) = !full_;
        if (!full_) {
            ++shown_;
            printer_->begin_record(level);
        }
    }

    void name_unit(std::uint32_t u) override {
        units_.push_back(u);
        if (named_shown()) {
            printer_->name_unit(u);
        }
    }
    void name_byte(std::uint8_t b) override {
        if (named_shown()) {
            printer_->name_byte(b);
        }
    }

    void end_name(std::int16_t count) override {
        if (cheats_) {
            // Counted over the whole file, shown or not.
            converted_ = tessa::converter::convert_name(units_.data(), units_.size());
            lossy_names_ += converted_.lossy ? 1 : 0;
            cut_names_ += converted_.cut ? 1 : 0;
        }
        if (named_shown()) {
            name_units_ += units_.size();
            printer_->end_name(count);
        }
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
        printer_->line(word0, word1);
    }

    void end_record(Level level) override {
        bool &open = level == Level::Group ? group_open_ : cheat_open_;
        if (open) {
            printer_->end_record(level);
            open = false;
        }
        level_ = Level::Group;
    }

    // The printer's notes for the record it has just been handed the name of.
    void cheats_name(const std::vector<std::uint32_t> &units,
                     tessa::dumper::NoteWriter &out) override {
        std::vector<std::uint16_t> text(units.begin(), units.end());
        out.text("shown", tessa::dumper::shown_name(text.data(), text.size()));
        if (text.size() > SHORT_NAME) {
            // Not between the halves of a pair.
            std::size_t head = SHORT_NAME;
            if (text[head - 1] >= 0xD800 && text[head - 1] <= 0xDBFF) {
                --head;
            }
            out.text("shown_head", tessa::dumper::shown_name(text.data(), head));
        }
        out.number("length", text.size());
        out.text("converted", converted_.text);
        out.flag("lossy", converted_.lossy);
        out.flag("cut", converted_.cut);
    }

    void codes_name(const std::vector<std::uint8_t> &bytes,
                    tessa::dumper::NoteWriter &out) override {
        out.text("shown", tessa::dumper::shown_name(bytes.data(), bytes.size()));
        out.number("length", bytes.size());
    }

    // The facts about the tree around the printer's JSON.
    std::string wrap(const std::string &json) const {
        return "{\"shown\":" + std::to_string(shown_) +
               ",\"complete\":" + (full_ ? "false" : "true") +
               ",\"lossy_names\":" + std::to_string(lossy_names_) +
               ",\"cut_names\":" + std::to_string(cut_names_) + ",\"file\":" + json + "}";
    }

  private:
    // Whether the record whose name is being read is shown.
    bool named_shown() const { return level_ == Level::Group ? group_open_ : cheat_open_; }

    TreeSink *printer_ = nullptr;
    bool cheats_;
    std::size_t limit_;
    std::size_t shown_ = 0;         // records and code lines handed to the printer
    std::uint64_t name_units_ = 0;  // units of the names handed to it
    bool full_ = false;             // something was left out
    bool group_open_ = false;       // the current group is shown
    bool cheat_open_ = false;       // the current cheat is shown
    Level level_ = Level::Group;    // of the record being read
    std::vector<std::uint32_t> units_;
    tessa::converter::ConvertedName converted_;
    std::uint64_t lossy_names_ = 0;
    std::uint64_t cut_names_ = 0;
};

}  // namespace

extern "C" {

// Converts a cheats file as tessaport and then tessamend would: the codes
// file with its checksum fixed, or the failure lines of tessaport (about
// `name`, or about the codes file for a payload too large) and of tessadump.
EMSCRIPTEN_KEEPALIVE Result *tessa_convert(const std::uint8_t *data, std::size_t size,
                                           const char *name) {
    auto *result = new Result;
    const Error e = tessa::converter::convert_cheats_memory(data, size, result->data);
    if (!e) {
        amend(result->data);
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
    result->text = tessa::fixer::checksum_line(name, check);
    if (check.stored != check.computed) {
        result->data.assign(reinterpret_cast<const char *>(data), size);
        amend(result->data);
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

// The page's tree of a file in the given format (0 cheats, 1 codes): the
// facts of PageTree around tessadump's JSON of at most `limit` records and
// lines; status 1 and tessadump's line when the file is not one.
EMSCRIPTEN_KEEPALIVE Result *tessa_tree(const std::uint8_t *data, std::size_t size, int codes,
                                        std::size_t limit) {
    auto *result = new Result;
    ByteSource source(data, size);
    // The first walk checks the file and finds its totals, as tessadump's does.
    TreeSink check;
    tessa::dumper::CodesSummary codes_summary;
    tessa::dumper::CheatsSummary cheats_summary;
    std::uint32_t computed = 0;
    Error walked = codes != 0 ? tessa::dumper::walk_codes(source, check, &codes_summary)
                              : tessa::dumper::walk_cheats(source, check, &cheats_summary);
    if (!walked && codes != 0) {
        walked =
            tessa::dumper::payload_checksum(source, codes_summary.header.payload_size, &computed);
    }
    if (walked) {
        result->status = 1;
        result->text = tessa::error_text(walked);
        return result;
    }
    std::string json;
    std::uint8_t block[64 * 1024];
    tessa::ByteSink sink(json, block, sizeof block);
    PageTree tree(codes == 0, limit);
    const auto printer = tessa::dumper::make_json_printer(sink, &tree);
    tree.print_to(*printer);
    if (codes != 0) {
        printer->begin_codes(codes_summary, computed, nullptr);
        walked = tessa::dumper::walk_codes(source, tree, &codes_summary);
    } else {
        printer->begin_cheats(cheats_summary, nullptr);
        walked = tessa::dumper::walk_cheats(source, tree, &cheats_summary);
    }
    if (walked) {
        result->status = 1;  // not reached: the bytes were checked above
        result->text = tessa::error_text(walked);
        return result;
    }
    printer->finish();
    (void)sink.flush();
    result->text = tree.wrap(json);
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

// A name of the page (a file's name, as UTF-16 units[0 .. n)) as tessadump
// shows names: on text.
EMSCRIPTEN_KEEPALIVE Result *tessa_shown_name(const std::uint16_t *units, std::size_t n) {
    auto *result = new Result;
    result->text = tessa::dumper::shown_name(units, n);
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
