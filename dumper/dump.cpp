#include "dumper/dump.h"

#include "common/cli.h"
#include "common/platform/platform.h"
#include "common/safe_output.h"
#include "dumper/print.h"
#include "dumper/walk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessa::dumper {

namespace {

// Bytes after a cheats file's end marker per call of Printer::after_end.
constexpr std::size_t AFTER_END_PIECE = 32;

int report_to(std::string *err, const Error &error, std::string_view label) {
    *err += error_line(error, label);
    *err += '\n';
    return 1;
}

// The sink's block, from the heap: allocation failure is NoMemory, not an exception.
struct Block {
    std::uint8_t *bytes = static_cast<std::uint8_t *>(std::malloc(ByteSink::DEFAULT_CAPACITY));
    ~Block() { std::free(bytes); }
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

}  // namespace

int dump_source(ByteSource &source, const char *label, const DumpOptions &options, ByteSink &out,
                std::string *err) {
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
    // that packing the JSON gives the whole file back. The text shows the
    // tree alone.
    if (!walked && !is_codes && options.json) {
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
        (void)out.flush();
        return report_to(err, walked, label);
    }
    printer->finish();
    if (Error e = out.flush()) {
        return report_to(err, e, STANDARD_OUTPUT);
    }
    return 0;
}

int dump_memory(const void *data, std::size_t size, const char *label, const DumpOptions &options,
                std::string *out, std::string *err) {
    Block block;
    if (block.bytes == nullptr) {
        return report_to(err, Error::no_memory(), label);
    }
    ByteSource source(data, size);
    ByteSink sink(*out, block.bytes, ByteSink::DEFAULT_CAPACITY);
    return dump_source(source, label, options, sink, err);
}

int dump_file(const char *path, const DumpOptions &options) {
    InputFile file;
    if (Error e = file.open(path)) {
        return report(e, path);
    }
    Block block;
    if (block.bytes == nullptr) {
        return report(Error::no_memory(), path);
    }
    // The tree is printed into an unnamed temporary file and copied out only
    // once the whole of it was printed: a file that changes between the check
    // and the print (and fails the print) leaves nothing on standard output,
    // and memory stays the same whatever the file's size. When the temporary
    // file fails before anything was printed (none can be made, its disk is
    // full, it cannot be read back), the tree goes straight out instead.
    std::string err;
    int status;
    SafeOutput held;
    held.open_standard_output();
    {
        ByteSink out(held, block.bytes, ByteSink::DEFAULT_CAPACITY);
        status = dump_source(file.source(), path, options, out, &err);
    }
    if (status == 0) {
        if (const Failure f = held.commit(block.bytes, ByteSink::DEFAULT_CAPACITY)) {
            status = report_to(&err, f.error,
                               f.side == Side::Temporary ? temporary_label() : held.label());
        }
    }
    if (status != 0 && held.failure().side == Side::Temporary && !held.reached_output()) {
        err.clear();
        ByteSink out(platform::standard_output(), block.bytes, ByteSink::DEFAULT_CAPACITY);
        status = dump_source(file.source(), path, options, out, &err);
    }
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}

}  // namespace tessa::dumper
