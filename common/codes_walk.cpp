#include "common/codes_walk.h"

#include "common/crc32.h"
#include "common/le.h"
#include "common/platform/platform.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace tessa {

void TreeSink::name_units(const std::uint8_t *units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        name_unit(load_u32le(units + i * cheats::UNIT_BYTES));
    }
}

namespace codes {

namespace {

using Level = RecordLevel;

// Sequential reads from a position, recording the first failure in *error.
class Cursor {
  public:
    Cursor(ByteSource &source, Error *error, std::uint64_t pos) : source_(source), error_(error) {
        source_.seek(pos);
    }

    std::uint64_t pos() const { return source_.offset(); }

    // Reads n bytes at the position and moves past them. When the file ends
    // first, records "codes file ends inside <what>" at the position.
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
        return fail(at, std::string("codes file ends inside ") + what);
    }

    ByteSource &source_;
    Error *error_;
};

std::string format_text(const char *fmt, unsigned long long a, unsigned long long b) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

// The code lines of a cheat; a count of 0 or below has none.
bool walk_lines(Cursor &in, TreeSink &sink, cheats::WalkTotals &totals, std::int16_t lines) {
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

// Reads the 16-bit count, the name size and the name of a group or cheat
// record, passing the name on; checks that the name is ended by a 0 byte.
bool walk_head(Cursor &in, TreeSink &sink, std::int16_t *count, Level level) {
    const bool group = level == Level::Group;
    const char *record = group ? "a group record" : "a cheat record";
    const char *name = group ? "group name" : "cheat name";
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

bool walk_cheat(Cursor &in, TreeSink &sink, cheats::WalkTotals &totals) {
    sink.begin_record(Level::Cheat);
    std::int16_t lines;
    if (!walk_head(in, sink, &lines, Level::Cheat)) {
        return false;
    }
    if (!walk_lines(in, sink, totals, lines)) {
        return false;
    }
    sink.end_record(Level::Cheat);
    ++totals.cheats;
    return true;
}

bool walk_file(ByteSource &source, TreeSink &sink, WalkSummary *summary, Error *fault) {
    Cursor in(source, fault, 0);
    std::uint8_t head[CODES_HEADER_SIZE];
    if (!in.take(head, sizeof head, "its 20-byte header")) {
        return false;
    }
    WalkSummary s;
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
        if (!walk_head(in, sink, &cheats, Level::Group)) {
            return false;
        }
        for (std::int16_t i = 0; i < cheats; ++i) {
            if (!walk_cheat(in, sink, s.totals)) {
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

}  // namespace

// Every failed step of a walk records its error before it returns false.
Error walk(ByteSource &source, TreeSink &sink, WalkSummary *summary) {
    Error error;
    walk_file(source, sink, summary, &error);
    return error;
}

Error walk_record(ByteSource &source, RecordLevel level, std::uint64_t offset, TreeSink &sink,
                  bool lines) {
    Error error;
    Cursor in(source, &error, offset);
    sink.begin_record(level);
    std::int16_t count = 0;
    cheats::WalkTotals totals;
    if (walk_head(in, sink, &count, level) && level == Level::Cheat && lines) {
        walk_lines(in, sink, totals, count);
    }
    return error;
}

PayloadSum payload_part(const ReadAt &read, unsigned char *buffer, std::size_t capacity,
                        std::uint64_t offset, std::uint64_t length) {
    PayloadSum sum;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want =
            length - done < capacity ? static_cast<std::size_t>(length - done) : capacity;
        std::size_t got = 0;
        if (Error e = read(buffer, want, offset + done, &got)) {
            return PayloadSum{std::move(e), PayloadSum::WHOLE, 0};
        }
        if (got < want) {
            return PayloadSum{NO_ERROR, offset + done, 0};
        }
        sum.crc = crc32_msb(sum.crc, buffer, want);
        done += want;
    }
    return sum;
}

PayloadSum payload_crc(const ReadAt &read, unsigned char *buffer, unsigned char *second_buffer,
                       std::size_t capacity, std::uint32_t payload_size) {
    if (second_buffer == nullptr || payload_size < 2) {
        return payload_part(read, buffer, capacity, CODES_HEADER_SIZE, payload_size);
    }
    const std::uint32_t first = payload_size / 2;
    const std::uint32_t rest = payload_size - first;
    PayloadSum second;
    std::thread worker;
    try {
        worker = platform::start_quiet_thread([&] {
            second = payload_part(read, second_buffer, capacity, CODES_HEADER_SIZE + first, rest);
        });
    } catch (const std::system_error &) {
        return payload_part(read, buffer, capacity, CODES_HEADER_SIZE, payload_size);
    }
    PayloadSum head = payload_part(read, buffer, capacity, CODES_HEADER_SIZE, first);
    worker.join();
    if (head.error || head.short_at != PayloadSum::WHOLE) {
        return head;
    }
    if (second.error || second.short_at != PayloadSum::WHOLE) {
        return second;
    }
    return PayloadSum{NO_ERROR, PayloadSum::WHOLE, crc32_msb_combine(head.crc, second.crc, rest)};
}

Error payload_checksum(ByteSource &source, std::uint32_t payload_size, std::uint32_t *checksum) {
    const ReadAt read = [&source](unsigned char *buffer, std::size_t n, std::uint64_t offset,
                                  std::size_t *got) {
        source.seek(offset);  // where the last block ended: no read
        *got = source.read_bytes(buffer, n) ? n : 0;
        return source.error();
    };
    unsigned char block[16 * 1024];
    PayloadSum sum = payload_part(read, block, sizeof block, CODES_HEADER_SIZE, payload_size);
    if (sum.error) {
        return std::move(sum.error);
    }
    if (sum.short_at != PayloadSum::WHOLE) {
        return Error::malformed("codes file ends inside its payload", sum.short_at);
    }
    *checksum = codes_checksum_from_crc(sum.crc);
    return NO_ERROR;
}

}  // namespace codes

}  // namespace tessa
