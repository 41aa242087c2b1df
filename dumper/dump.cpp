#include "dumper/dump.h"

#include "common/cli.h"
#include "common/json_limits.h"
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

// The check walk of a cheats file: finds the first name longer than
// tessapack reads back, to warn of it.
class LongNames final : public TreeSink {
  public:
    void begin_record(Level level) override {
        level_ = level;
        units_ = 0;
        if (level == Level::Group) {
            ++groups_;
            cheats_ = 0;
        } else {
            ++cheats_;
        }
    }
    void name_units(const std::uint8_t *, std::size_t count) override { units_ += count; }
    void end_name(std::int16_t) override {
        if (units_ > json_limits::MAX_NAME_UNITS && warning_.empty()) {
            std::string path = "groups[" + std::to_string(groups_ - 1) + "]";
            if (level_ == Level::Cheat) {
                path += ".cheats[" + std::to_string(cheats_ - 1) + "]";
            }
            warning_ = "warning: " + path + ": a name of " + std::to_string(units_) +
                       " units, more than the " + std::to_string(json_limits::MAX_NAME_UNITS) +
                       " tessapack reads back";
        }
    }
    // The warning about the first such name; empty when there is none.
    const std::string &warning() const { return warning_; }

  private:
    Level level_ = Level::Group;
    std::uint64_t groups_ = 0;
    std::uint64_t cheats_ = 0;
    std::uint64_t units_ = 0;
    std::string warning_;
};

}  // namespace

FormatChoice format_named(std::string_view name) {
    const auto ends_with = [name](std::string_view ending) {
        if (name.size() < ending.size()) {
            return false;
        }
        const std::string_view end = name.substr(name.size() - ending.size());
        for (std::size_t i = 0; i < end.size(); ++i) {
            const char c =
                end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
            if (c != ending[i]) {
                return false;
            }
        }
        return true;
    };
    return ends_with(".cheats")  ? FormatChoice::Cheats
           : ends_with(".codes") ? FormatChoice::Codes
                                 : FormatChoice::Detect;
}

int dump_source(ByteSource &source, const char *label, const DumpOptions &options, ByteSink &out,
                std::string *err) {
    // First walk: check the file and find its totals, printing nothing. The
    // names of a cheats file are measured as well: tessapack reads neither
    // output back with a name over its limit.
    TreeSink plain_check;
    LongNames names_check;
    CodesSummary codes;
    CheatsSummary cheats;
    const auto walk = [&](bool as_codes) {
        return as_codes ? walk_codes(source, plain_check, &codes)
                        : walk_cheats(source, names_check, &cheats);
    };
    // Detecting, the format the file's name ends with is tried first;
    // without one, codes (whose header must agree with the whole file).
    const FormatChoice named =
        options.format == FormatChoice::Detect ? format_named(label) : options.format;
    const bool codes_first = named != FormatChoice::Cheats;
    bool is_codes = codes_first;
    if (Error first = walk(codes_first)) {
        if (options.format != FormatChoice::Detect || first.kind == ErrorKind::System) {
            return report_to(err, first, label);
        }
        is_codes = !codes_first;
        if (Error second = walk(is_codes)) {
            if (second.kind == ErrorKind::System) {
                return report_to(err, second, label);
            }
            // Neither reading fits: say where each went wrong, the user can
            // then force the format meant.
            const Error &as_codes = codes_first ? first : second;
            const Error &as_cheats = codes_first ? second : first;
            return report_to(err,
                             Error::message("neither format fits: " + error_text(as_codes) + "; " +
                                            error_text(as_cheats)),
                             label);
        }
    }
    // A file its contents alone said was a codes file may be a whole cheats
    // file as well (the reverse is never asked: codes comes first). Read as
    // codes all the same, so that no file reads otherwise than it did; the
    // output says so, and how to read it the other way.
    const char *also_valid_as = nullptr;
    if (named == FormatChoice::Detect && is_codes) {
        CheatsSummary other;
        const Error as_cheats = walk_cheats(source, plain_check, &other);
        if (as_cheats.kind == ErrorKind::System) {
            return report_to(err, as_cheats, label);
        }
        if (!as_cheats) {
            also_valid_as = "cheats";
        }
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
        printer->begin_codes(codes, computed, also_valid_as);
        walked = walk_codes(source, *printer, &codes);
    } else {
        printer->begin_cheats(cheats, also_valid_as);
        walked = walk_cheats(source, *printer, &cheats);
    }
    // The bytes after a cheats file's end marker are no part of its tree, but
    // they are part of the file: shown in pieces of one line each, so that
    // packing the JSON or the text gives the whole file back.
    if (!walked && !is_codes && cheats.end < source.size()) {
        printer->begin_after_end(source.size() - cheats.end);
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
    if (!is_codes && !names_check.warning().empty()) {
        *err += printable_path(label) + ": " + names_check.warning() + "\n";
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
    MemoryOutput memory(*out);
    ByteSink sink(memory, block.bytes, ByteSink::DEFAULT_CAPACITY);
    return dump_source(source, label, options, sink, err);
}

int run_tessadump(const char *path, const DumpOptions &options) {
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
            err.clear();  // the one line, without a warning about what was not printed
            status = report_to(&err, f.error,
                               f.side == Side::Temporary ? temporary_label() : held.label());
        }
    }
    if (status != 0 && held.failure().side == Side::Temporary && !held.reached_output()) {
        err.clear();
        SafeOutput direct;
        direct.open_standard_output_directly();
        ByteSink out(direct, block.bytes, ByteSink::DEFAULT_CAPACITY);
        status = dump_source(file.source(), path, options, out, &err);
    }
    std::fwrite(err.data(), 1, err.size(), stderr);
    return status;
}

}  // namespace tessa::dumper
