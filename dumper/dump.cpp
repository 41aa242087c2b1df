#include "dumper/dump.h"

#include "common/cli.h"
#include "dumper/print.h"
#include "dumper/walk.h"

#include <cerrno>
#include <string>

namespace tessa::dumper {

namespace {

// Bytes after a cheats file's end marker per call of Printer::after_end.
constexpr std::size_t AFTER_END_PIECE = 32;

int report_to(std::FILE *err, const Error &error, std::string_view label) {
    const std::string line = error_line(error, label) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    return 1;
}

}  // namespace

int dump_source(ByteSource &source, const char *label, const DumpOptions &options, std::FILE *out,
                std::FILE *err) {
    // First walk: check the file and find its totals, printing nothing.
    TreeSink check;
    CodesSummary codes;
    CheatsSummary cheats;
    Error codes_error;
    Error cheats_error;
    bool is_codes = false;
    if (options.format != FormatChoice::Cheats) {
        codes_error = walk_codes(source, check, &codes);
        is_codes = !codes_error;
        if (!is_codes &&
            (options.format == FormatChoice::Codes || codes_error.kind == ErrorKind::System)) {
            return report_to(err, codes_error, label);
        }
    }
    if (!is_codes) {
        cheats_error = walk_cheats(source, check, &cheats);
    }
    if (!is_codes && cheats_error) {
        if (options.format == FormatChoice::Cheats || cheats_error.kind == ErrorKind::System) {
            return report_to(err, cheats_error, label);
        }
        // Neither reading fits: say where each went wrong, the user can then
        // force the format meant.
        return report_to(err,
                         Error::message("neither format fits: " + error_text(codes_error) + "; " +
                                        error_text(cheats_error)),
                         label);
    }
    std::uint32_t computed = 0;
    if (is_codes) {
        if (Error e = payload_checksum(source, codes.header.payload_size, &computed)) {
            return report_to(err, e, label);
        }
    }

    // Second walk: the same file again, now printed.
    const auto printer = options.json ? make_json_printer(out) : make_text_printer(out);
    Error walked;
    if (is_codes) {
        printer->begin_codes(codes, computed);
        walked = walk_codes(source, *printer, &codes);
    } else {
        printer->begin_cheats(cheats);
        walked = walk_cheats(source, *printer, &cheats);
    }
    // The bytes after a cheats file's end marker are no part of its tree, but
    // they are part of the file: shown in pieces of one JSON line each, so
    // that packing the JSON gives the whole file back.
    if (!walked && !is_codes) {
        source.seek(cheats.end);
        for (std::uint64_t pos = cheats.end; pos < source.size();) {
            std::uint8_t piece[AFTER_END_PIECE];
            const std::uint64_t left = source.size() - pos;
            const std::size_t n =
                left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
            if (!source.read_bytes(piece, n)) {
                walked = source.error() ? source.error()
                                        : Error::malformed("cheats file shrank while read", pos);
                break;
            }
            printer->after_end(piece, n);
            pos += n;
        }
    }
    if (walked) {
        // Only a file changed or unreadable since the first walk gets here.
        std::fflush(out);
        return report_to(err, walked, label);
    }
    printer->finish();
    if (std::fflush(out) != 0 || std::ferror(out)) {
        return report_to(err, Error::system(errno), STANDARD_OUTPUT);
    }
    return 0;
}

int dump_file(const char *path, const DumpOptions &options) {
    InputFile file;
    if (Error e = file.open(path)) {
        return report(e, path);
    }
    return dump_source(file.source(), path, options, stdout, stderr);
}

}  // namespace tessa::dumper
