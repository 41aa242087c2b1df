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
#include <utility>

#include "common/bytes_io.h"
#include "common/codes_format.h"
#include "common/error.h"
#include "common/le.h"
#include "converter/cheats_to_codes.h"
#include "dumper/dump.h"
#include "dumper/print.h"
#include "dumper/walk.h"
#include "fixer/amend.h"
#include "packer/pack.h"
#include "packer/text_input.h"
#include "web/module/result.h"

namespace {

using tessa::ByteSource;
using tessa::Error;
using tessa::ErrorKind;
using tessa::dumper::DumpOptions;
using tessa::dumper::FormatChoice;
using tessa::dumper::TreeSink;

using tessa::web::Result;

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

// 1 when the bytes are a whole cheats file, else 0.
EMSCRIPTEN_KEEPALIVE int tessa_is_cheats(const std::uint8_t *data, std::size_t size) {
    ByteSource source(data, size);
    TreeSink check;
    tessa::dumper::CheatsSummary summary;
    return tessa::dumper::walk_cheats(source, check, &summary) ? 0 : 1;
}

// 1 when tessadump would read the bytes as a codes file, else 0.
EMSCRIPTEN_KEEPALIVE int tessa_is_codes(const std::uint8_t *data, std::size_t size) {
    ByteSource source(data, size);
    TreeSink check;
    tessa::dumper::CodesSummary summary;
    return tessa::dumper::walk_codes(source, check, &summary) ? 0 : 1;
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

// Packs a JSON file as tessapack does: the file on data and its format
// ("cheats" or "codes") on text, or status 1 and tessapack's line about
// `name`.
EMSCRIPTEN_KEEPALIVE Result *tessa_pack_json(const std::uint8_t *data, std::size_t size,
                                             const char *name) {
    auto *result = new Result;
    tessa::MemoryOutput sink;
    tessa::packer::FixedTarget target(sink);
    tessa::packer::JsonInput input(data, size);
    const tessa::packer::PackResult packed = tessa::packer::pack(input, target);
    if (packed.error) {
        result->status = 1;
        result->text = tessa::error_line(packed.error, name) + "\n";
    } else {
        result->data = std::move(sink.bytes());
        result->text = packed.format == tessa::packer::Format::Codes ? "codes" : "cheats";
    }
    return result;
}

// Packs text as tessapack does (tessadump's text, or a list pasted from a
// web page): the file on data and its format ("cheats" or "codes") on text,
// or status 1 and tessapack's line about `name`, placed by line and column.
// A list, which names no format, makes a cheats file when `list_cheats` is
// nonzero, else a codes file; tessadump's text names its own.
EMSCRIPTEN_KEEPALIVE Result *tessa_pack_text(const std::uint8_t *data, std::size_t size,
                                             const char *name, int list_cheats) {
    auto *result = new Result;
    tessa::MemoryOutput sink;
    tessa::packer::FixedTarget target(sink);
    tessa::packer::JsonText input(data, size);
    const tessa::packer::PackResult packed = tessa::packer::pack_text(
        input, target,
        list_cheats != 0 ? tessa::packer::Format::Cheats : tessa::packer::Format::Codes);
    if (packed.error) {
        result->status = 1;
        result->text = tessa::error_line(packed.error, name) + "\n";
    } else {
        result->data = std::move(sink.bytes());
        result->text = packed.format == tessa::packer::Format::Codes ? "codes" : "cheats";
    }
    return result;
}

// Reads text pasted into the page (a list, or tessadump's text) as
// tessapack reads it, but past the lines it cannot place: the file of what
// it understood on data (a list in the format `list_cheats` says, as
// tessa_pack_text), and on text a first line "EXACT HEADINGS UNPLACED
// FORMAT" (1 or 0 for tessadump's text and for a list with "[Group]"
// lines, how many lines were passed over, "cheats" or "codes"), then one
// line "LINE<tab>MESSAGE" for each of the first `keep` lines passed over.
// Status 1 and tessapack's message when the text breaks a limit or is not
// text at all (nothing is kept of it then).
EMSCRIPTEN_KEEPALIVE Result *tessa_paste_text(const std::uint8_t *data, std::size_t size,
                                              int list_cheats, std::size_t keep) {
    auto *result = new Result;
    tessa::MemoryOutput sink;
    tessa::packer::FixedTarget target(sink);
    tessa::packer::JsonText input(data, size);
    tessa::packer::TextReport report;
    report.keep = keep;
    const tessa::packer::PackResult packed = tessa::packer::pack_text(
        input, target,
        list_cheats != 0 ? tessa::packer::Format::Cheats : tessa::packer::Format::Codes, &report);
    if (packed.error) {
        result->status = 1;
        result->text = tessa::error_text(packed.error) + "\n";
        return result;
    }
    result->data = std::move(sink.bytes());
    result->text = std::string(report.exact ? "1 " : "0 ") + (report.headings ? "1 " : "0 ") +
                   std::to_string(report.unplaced_count) +
                   (packed.format == tessa::packer::Format::Codes ? " codes\n" : " cheats\n");
    for (const auto &line : report.unplaced) {
        result->text += std::to_string(line.line) + "\t" + line.message + "\n";
    }
    return result;
}

// A name typed in the page (UTF-16 units[0 .. n)) as tessadump shows names
// between their quotes.
EMSCRIPTEN_KEEPALIVE Result *tessa_shown_name(const std::uint16_t *units, std::size_t n) {
    auto *result = new Result;
    result->text = tessa::dumper::shown_name(units, n);
    return result;
}

// A file's name (UTF-16 units[0 .. n)) as the page shows it in its headings,
// tabs and the programs' lines: as the programs print a path (quotes and
// backslashes as they are, control characters escaped as \n or \xNN), and
// what would hide or reorder the text around it (a direction override, a
// zero-width space) escaped as \uXXXX, as tessadump shows it in names, so
// that a name can neither look empty nor turn its line around.
EMSCRIPTEN_KEEPALIVE Result *tessa_shown_file_name(const std::uint16_t *units, std::size_t n) {
    auto *result = new Result;
    std::string &out = result->text;
    std::size_t from = 0;  // the start of the units not written yet
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t u = units[i];
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        if (!control && u != '"' && u != '\\') {
            continue;
        }
        // The run before it as tessadump shows names: the quote and the
        // backslash, which a name shows escaped, never reach it.
        out += tessa::dumper::shown_name(units + from, i - from);
        if (control) {
            char utf8[2];
            std::size_t size = 1;
            if (u < 0x80) {
                utf8[0] = static_cast<char>(u);
            } else {
                utf8[0] = static_cast<char>(0xC0 | (u >> 6));
                utf8[1] = static_cast<char>(0x80 | (u & 0x3F));
                size = 2;
            }
            out += tessa::printable_path(std::string_view(utf8, size));
        } else {
            out += static_cast<char>(u);
        }
        from = i + 1;
    }
    out += tessa::dumper::shown_name(units + from, n - from);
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
