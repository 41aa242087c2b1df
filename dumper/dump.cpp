#include "dumper/dump.h"

#include "common/error.h"
#include "dumper/print.h"
#include "dumper/walk.h"

#include <cerrno>
#include <cstring>

namespace tessa::dumper {

namespace {

int report(std::FILE *err, const char *raw_label, const Fault &fault) {
    const std::string shown = tessa::printable_path(raw_label);
    const char *label = shown.c_str();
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
        std::fprintf(err, "%s: neither format fits: %s at offset %llu; %s at offset %llu\n",
                     tessa::printable_path(label).c_str(), codes_fault.what.c_str(),
                     static_cast<unsigned long long>(codes_fault.offset), cheats_fault.what.c_str(),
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
        std::fprintf(stderr, "%s: %s\n", tessa::printable_path(path).c_str(), std::strerror(errno));
        return 1;
    }
    // The tree is printed into an unnamed temporary file and copied out only
    // once the whole of it was printed: a file that changes between the check
    // and the print (and fails the print) leaves nothing on standard output,
    // and memory stays the same whatever the file's size. Without a
    // temporary file the tree goes straight out.
    std::FILE *held = std::tmpfile();
    if (held == nullptr) {
        return dump_source(source, path, options, stdout, stderr);
    }
    int status = dump_source(source, path, options, held, stderr);
    if (status == 0) {
        std::rewind(held);
        char block[64 * 1024];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, held)) > 0) {
            if (std::fwrite(block, 1, n, stdout) != n) {
                break;
            }
        }
        if (std::ferror(held)) {
            std::fprintf(stderr, "%s: %s\n", tessa::printable_path(path).c_str(),
                         std::strerror(errno));
            status = 1;
        } else if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
            status = 1;
        }
    }
    std::fclose(held);
    return status;
}

}  // namespace tessa::dumper
