#include "dumper/dump.h"

#include "dumper/print.h"
#include "dumper/walk.h"

#include <cerrno>
#include <cstring>

namespace tessa::dumper {

namespace {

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

// Appends everything written to f to *text.
bool read_back(std::FILE *f, std::string *text) {
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        return false;
    }
    char buffer[16 * 1024];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text->append(buffer, got);
    }
    return !std::ferror(f);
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

int dump_to_string(const void *data, std::size_t size, const char *label,
                   const DumpOptions &options, std::string *out, std::string *err) {
    // The printers write to a FILE; a temporary file collects each stream,
    // which keeps one printing path for the program and for in-memory callers.
    std::FILE *out_file = std::tmpfile();
    std::FILE *err_file = out_file != nullptr ? std::tmpfile() : nullptr;
    if (err_file == nullptr) {
        *err = std::string(label) + ": " + std::strerror(errno) + "\n";
        if (out_file != nullptr) {
            std::fclose(out_file);
        }
        return 1;
    }
    ByteSource source(data, size);
    int status = dump_source(source, label, options, out_file, err_file);
    if (!read_back(out_file, out) || !read_back(err_file, err)) {
        *err += std::string(label) + ": " + std::strerror(errno) + "\n";
        status = 1;
    }
    std::fclose(out_file);
    std::fclose(err_file);
    return status;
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
