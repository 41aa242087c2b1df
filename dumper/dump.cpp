#include "dumper/dump.h"

#include "dumper/print.h"
#include "dumper/walk.h"

#include <cerrno>
#include <cstring>

namespace tessa::dumper {

namespace {

// Bytes after a cheats file's end marker per call of Printer::after_end.
constexpr std::size_t AFTER_END_PIECE = 32;

int report(std::FILE *err, const char *label, const Fault &fault) {
    if (fault.what.empty()) {
        std::fprintf(err, "%s: %s\n", label, std::strerror(fault.error));
    } else {
        std::fprintf(err, "%s: %s at offset %llu\n", label, fault.what.c_str(),
                     static_cast<unsigned long long>(fault.offset));
    }
    return 1;
}

bool is_system_error(const Fault &fault) {
    return fault.what.empty();
}

}  // namespace

int dump_source(ByteSource &source, const char *label, const DumpOptions &options, std::FILE *out,
                std::FILE *err) {
    // First walk: check the file and find its totals, printing nothing.
    TreeSink check;
    CodesSummary codes;
    CheatsSummary cheats;
    Fault codes_fault;
    Fault cheats_fault;
    bool is_codes = false;
    if (options.format != FormatChoice::Cheats) {
        is_codes = walk_codes(source, check, &codes, &codes_fault);
        if (!is_codes && (options.format == FormatChoice::Codes || is_system_error(codes_fault))) {
            return report(err, label, codes_fault);
        }
    }
    if (!is_codes && !walk_cheats(source, check, &cheats, &cheats_fault)) {
        if (options.format == FormatChoice::Cheats || is_system_error(cheats_fault)) {
            return report(err, label, cheats_fault);
        }
        // Neither reading fits: say where each went wrong, the user can then
        // force the format meant.
        std::fprintf(err, "%s: neither format fits: %s at offset %llu; %s at offset %llu\n", label,
                     codes_fault.what.c_str(), static_cast<unsigned long long>(codes_fault.offset),
                     cheats_fault.what.c_str(),
                     static_cast<unsigned long long>(cheats_fault.offset));
        return 1;
    }
    std::uint32_t computed = 0;
    if (is_codes && !payload_checksum(source, codes.header.payload_size, &computed, &codes_fault)) {
        return report(err, label, codes_fault);
    }

    // Second walk: the same file again, now printed.
    const auto printer = options.json ? make_json_printer(out) : make_text_printer(out);
    Fault fault;
    bool walked;
    if (is_codes) {
        printer->begin_codes(codes, computed);
        walked = walk_codes(source, *printer, &codes, &fault);
    } else {
        printer->begin_cheats(cheats);
        walked = walk_cheats(source, *printer, &cheats, &fault);
    }
    // The bytes after a cheats file's end marker are no part of its tree, but
    // they are part of the file: shown in pieces of one JSON line each.
    for (std::uint64_t pos = cheats.end; walked && !is_codes && pos < source.size();) {
        std::uint8_t piece[AFTER_END_PIECE];
        const std::uint64_t left = source.size() - pos;
        const std::size_t n = left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        if (source.read(pos, piece, n) != ReadResult::Ok) {
            fault = Fault{{}, pos, errno != 0 ? errno : EIO};
            walked = false;
            break;
        }
        printer->after_end(piece, n);
        pos += n;
    }
    if (!walked) {
        // Only a file changed or unreadable since the first walk gets here.
        std::fflush(out);
        return report(err, label, fault);
    }
    printer->finish();
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int dump_file(const char *path, const DumpOptions &options) {
    ByteSource source;
    if (!source.open(path)) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return dump_source(source, path, options, stdout, stderr);
}

}  // namespace tessa::dumper
