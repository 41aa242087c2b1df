#include "dumper/walk.h"

#include "common/cheats_format.h"
#include "common/crc32.h"
#include "common/le.h"

#include <cerrno>
#include <cstdio>

namespace tessa::dumper {

namespace {

// Sequential reads from a position, recording the first failure in *error.
class Cursor {
  public:
    Cursor(ByteSource &source, Error *error, const char *format, std::uint64_t pos)
        : source_(source), error_(error), format_(format) {
        source_.seek(pos);
    }

    std::uint64_t pos() const { return source_.offset(); }

    // Reads n bytes at the position and moves past them. When the file ends
    // first, records "<format> file ends inside <what>" at the position.
    bool take(void *out, std::size_t n, const char *what) {
        const std::uint64_t at = source_.offset();
        return source_.read_bytes(out, n) || ended(at, what);
    }

    bool u8(std::uint8_t *v, const char *what) {
        const std::uint64_t at = source_.offset();
        return source_.read_u8(v) || ended(at, what);
    }

    bool u16(std::uint16_t *v, const char *what) {
        const std::uint64_t at = source_.offset();
        return source_.read_u16le(v) || ended(at, what);
    }

    bool u32(std::uint32_t *v, const char *what) {
        const std::uint64_t at = source_.offset();
        return source_.read_u32le(v) || ended(at, what);
    }

    // A name the file ends inside is reported where the name starts: moves
    // the recorded finding there (a failed read keeps its own offset).
    bool cut_at(std::uint64_t start) {
        if (error_->kind == ErrorKind::Malformed) {
            error_->offset = start;
        }
        return false;
    }

    bool fail(std::uint64_t offset, std::string what) {
        *error_ = Error::malformed(std::move(what), offset);
        return false;
    }

  private:
    // A read starting at `at` came back short: a read error, or the end of the file.
    bool ended(std::uint64_t at, const char *what) {
        if (source_.error()) {
            *error_ = source_.error();
            return false;
        }
        return fail(at, std::string(format_) + " file ends inside " + what);
    }

    ByteSource &source_;
    Error *error_;
    const char *format_;
};

std::string format_text(const char *fmt, unsigned long long a, unsigned long long b) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// The code lines of a cheat, two 32-bit words each, the same in both formats;
// a count of 0 or below has none.
bool walk_lines(Cursor &in, TreeSink &sink, Totals &totals, std::int16_t lines) {
    for (std::int16_t i = 0; i < lines; ++i) {
        std::uint8_t b[CODES_LINE_BYTES];
        if (!in.take(b, sizeof b, "a code line")) {
            return false;
        }
        sink.line(load_u32le(b), load_u32le(b + 4));
        ++totals.lines;
    }
    return true;
}

// ---- cheats files ----

// Hands the shared cheats walk's runs on to a TreeSink: names as runs, code
// lines one at a time.
class CheatsToTree {
  public:
    explicit CheatsToTree(TreeSink &sink) : sink_(sink) {}

    bool begin_record(Level level) {
        sink_.begin_record(level);
        return true;
    }
    void name_units(const std::uint8_t *units, std::size_t count) {
        sink_.name_units(units, count);
    }
    bool end_name(std::int16_t count) {
        sink_.end_name(count);
        return true;
    }
    bool lines(const std::uint8_t *bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += CODES_LINE_BYTES) {
            sink_.line(load_u32le(bytes + at), load_u32le(bytes + at + 4));
        }
        return true;
    }
    void end_record(Level level) { sink_.end_record(level); }
    Error error() const { return NO_ERROR; }

  private:
    TreeSink &sink_;
};

// ---- codes files ----

// Reads the 16-bit count, the name size and the name of a group or cheat
// record, passing the name on; checks that the name is ended by a 0 byte.
bool walk_codes_head(Cursor &in, TreeSink &sink, std::int16_t *count, const char *record,
                     const char *name) {
    std::uint16_t raw = 0;
    std::uint8_t size = 0;
    if (!in.u16(&raw, record) || !in.u8(&size, record)) {
        return false;
    }
    if (size == 0) {
        return in.fail(in.pos() - 1, std::string("codes ") + name + " size is 0");
    }
    // The stored size counts the terminating 0 byte, which is not text.
    const std::uint64_t start = in.pos();
    for (unsigned i = 0; i + 1 < size; ++i) {
        std::uint8_t c = 0;
        if (!in.u8(&c, name)) {
            return in.cut_at(start);
        }
        sink.name_byte(c);
    }
    std::uint8_t last = 0;
    if (!in.u8(&last, name)) {
        return in.cut_at(start);
    }
    if (last != 0) {
        return in.fail(in.pos() - 1, std::string("codes ") + name + " does not end with a 0 byte");
    }
    *count = static_cast<std::int16_t>(raw);
    sink.end_name(*count);
    return true;
}

bool walk_codes_cheat(Cursor &in, TreeSink &sink, Totals &totals) {
    sink.begin_record(Level::Cheat);
    std::int16_t lines;
    if (!walk_codes_head(in, sink, &lines, "a cheat record", "cheat name")) {
        return false;
    }
    if (!walk_lines(in, sink, totals, lines)) {
        return false;
    }
    sink.end_record(Level::Cheat);
    ++totals.cheats;
    return true;
}

bool walk_codes_file(ByteSource &source, TreeSink &sink, CodesSummary *summary, Error *fault) {
    Cursor in(source, fault, "codes", 0);
    std::uint8_t head[CODES_HEADER_SIZE];
    if (!in.take(head, sizeof head, "its 20-byte header")) {
        return false;
    }
    CodesSummary s;
    s.header = decode_codes_header(head);
    // A size past the format's limit makes the file invalid whatever follows
    // the header; said before the size is compared with the file's.
    if (!codes_payload_size_valid(s.header.payload_size)) {
        return in.fail(CODES_PAYLOAD_SIZE_OFFSET,
                       format_text("codes payload size %llu is over the limit of %llu bytes",
                                   s.header.payload_size, CODES_MAX_PAYLOAD_SIZE));
    }
    const std::uint64_t after_header = source.size() - CODES_HEADER_SIZE;
    if (s.header.payload_size != after_header) {
        return in.fail(CODES_PAYLOAD_SIZE_OFFSET,
                       format_text("codes payload size %llu does not match the %llu bytes "
                                   "after the header",
                                   s.header.payload_size, after_header));
    }
    // Every group record takes at least 4 bytes, so this loop ends with the
    // payload whatever group count the header claims.
    for (std::uint32_t g = 0; g < s.header.group_count; ++g) {
        if (in.pos() == source.size()) {
            return in.fail(CODES_GROUP_COUNT_OFFSET,
                           format_text("codes header counts %llu groups, the payload holds %llu",
                                       s.header.group_count, g));
        }
        sink.begin_record(Level::Group);
        std::int16_t cheats;
        if (!walk_codes_head(in, sink, &cheats, "a group record", "group name")) {
            return false;
        }
        for (std::int16_t i = 0; i < cheats; ++i) {
            if (!walk_codes_cheat(in, sink, s.totals)) {
                return false;
            }
        }
        sink.end_record(Level::Group);
        ++s.totals.groups;
    }
    if (in.pos() != source.size()) {
        return in.fail(in.pos(), format_text("codes payload holds %llu bytes after the last of "
                                             "its %llu groups",
                                             source.size() - in.pos(), s.header.group_count));
    }
    if (s.totals.cheats != s.header.cheat_count) {
        return in.fail(CODES_CHEAT_COUNT_OFFSET,
                       format_text("codes header counts %llu cheats, the payload holds %llu",
                                   s.header.cheat_count, s.totals.cheats));
    }
    if (s.totals.lines != s.header.line_count) {
        return in.fail(CODES_LINE_COUNT_OFFSET,
                       format_text("codes header counts %llu lines, the payload holds %llu",
                                   s.header.line_count, s.totals.lines));
    }
    *summary = s;
    return true;
}

bool checksum_payload(ByteSource &source, std::uint32_t payload_size, std::uint32_t *checksum,
                      Error *fault) {
    Cursor in(source, fault, "codes", CODES_HEADER_SIZE);
    std::uint8_t block[16 * 1024];
    std::uint32_t crc = 0;
    for (std::uint64_t left = payload_size; left > 0;) {
        const std::size_t n = left < sizeof block ? static_cast<std::size_t>(left) : sizeof block;
        if (!in.take(block, n, "its payload")) {
            return false;
        }
        crc = crc32_msb(crc, block, n);
        left -= n;
    }
    *checksum = codes_checksum_from_crc(crc);
    return true;
}

bool read_one_record(ByteSource &source, bool codes, Level level, std::uint64_t offset,
                     TreeSink &sink, bool lines, Error *fault) {
    Cursor in(source, fault, codes ? "codes" : "cheats", offset);
    const bool group = level == Level::Group;
    sink.begin_record(level);
    std::int16_t count = 0;
    if (codes) {
        if (!walk_codes_head(in, sink, &count, group ? "a group record" : "a cheat record",
                             group ? "group name" : "cheat name")) {
            return false;
        }
    } else {
        // Units up to one that is 0 as a whole, then the 16-bit count.
        const char *name = group ? "a group name" : "a cheat name";
        const std::uint64_t start = in.pos();
        for (;;) {
            std::uint32_t unit = 0;
            if (!in.u32(&unit, name)) {
                return in.cut_at(start);
            }
            if (unit == 0) {
                break;
            }
            sink.name_unit(unit);
        }
        std::uint16_t raw = 0;
        if (!in.u16(&raw, group ? "a cheat count" : "a line count")) {
            return false;
        }
        count = static_cast<std::int16_t>(raw);
        sink.end_name(count);
    }
    Totals totals;
    return group || !lines || walk_lines(in, sink, totals, count);
}

}  // namespace

void TreeSink::name_units(const std::uint8_t *units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        name_unit(load_u32le(units + i * cheats::UNIT_BYTES));
    }
}

// Every failed step of a walk records its error before it returns false.
Error walk_cheats(ByteSource &source, TreeSink &sink, CheatsSummary *summary) {
    source.seek(0);
    CheatsToTree tree(sink);
    return cheats::walk(source, tree, summary);
}

Error walk_codes(ByteSource &source, TreeSink &sink, CodesSummary *summary) {
    Error error;
    walk_codes_file(source, sink, summary, &error);
    return error;
}

Error payload_checksum(ByteSource &source, std::uint32_t payload_size, std::uint32_t *checksum) {
    Error error;
    checksum_payload(source, payload_size, checksum, &error);
    return error;
}

Error read_record(ByteSource &source, bool codes, Level level, std::uint64_t offset, TreeSink &sink,
                  bool lines) {
    Error error;
    read_one_record(source, codes, level, offset, sink, lines, &error);
    return error;
}

}  // namespace tessa::dumper
