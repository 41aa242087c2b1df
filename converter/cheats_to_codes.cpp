#include "converter/cheats_to_codes.h"

#include "common/cheats_format.h"
#include "common/cheats_walk.h"
#include "common/codes_format.h"
#include "common/output.h"
#include "common/platform/platform.h"
#include "common/safe_output.h"
#include "common/write_behind.h"
#include "converter/transliterate.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace tessa::converter {

namespace {

using cheats::NAME_BUFFER_SIZE;

static_assert(cheats::MAX_NAME_LENGTH == CODES_MAX_NAME_LENGTH);
static_assert(cheats::CODE_LINE_BYTES == CODES_LINE_BYTES);

// The most bytes one record head takes in the output buffer while its name
// is being transliterated: count, size byte, and the name's whole buffer.
constexpr std::size_t HEAD_ROOM = CODES_RECORD_OVERHEAD + NAME_BUFFER_SIZE;
// Buffers a payload written behind the conversion goes through: enough that
// the writes, which take longer than the conversion, never wait for it.
constexpr std::size_t WRITE_BEHIND_BUFFERS = 4;
// Runs of code lines up to this size (most cheats have a few lines) are
// copied as one fixed-size move.
constexpr std::size_t SHORT_RUN = 4 * CODES_LINE_BYTES;
#if defined(TESSA_HAS_SHORT_NAMES)
// A short cheat's lines may be read as one such move.
static_assert(SHORT_RUN <= cheats::SHORT_CHEAT_LINES * CODES_LINE_BYTES);
#endif

// Turns the records of the cheats walk into codes records in the output
// buffer, appending full buffers (and long runs of code lines, straight from
// the input's buffer) to the output.
//
// The buffer's first 20 bytes are kept for the header, so that a codes file
// whose payload fits the buffer is written whole, at once (write_whole(): a
// file output is then written straight to its target). Otherwise the header's
// place goes out as zeros with the first buffer, and the header is written
// over it at the end: a file output gets the payload at offset 20 as it
// comes, into a staged file or the temporary file that holds any other output
// back.
//
// Nothing is counted per record that the walk counts already: the totals come
// from its summary, and the payload's size is what went to the output plus
// what the buffer holds, less the header's place. The payload limit is
// checked whenever bytes leave the buffer and at the end; the payload only
// grows, so one past the limit at any record is still past it there.
class CodesEmitter {
  public:
    // `behind`, when given, is `to` writing on a thread of its own: the
    // buffer to fill next comes from it, and a failed walk waits for its
    // writes. `in` is the source the walk reads (for
    // ByteSource::readable_end()).
    CodesEmitter(PositionalOutput &to, WriteBehind *behind, std::uint8_t *buffer,
                 std::size_t capacity, const ByteSource &in)
        : to_(to),
          behind_(behind),
          buffer_(buffer),
          capacity_(capacity),
          used_(CODES_HEADER_SIZE),
          in_(in) {}

    bool begin_record(RecordLevel) {
        if (capacity_ - used_ < HEAD_ROOM && !flush()) {
            return false;
        }
        name_ = NameText(reinterpret_cast<char *>(buffer_ + used_ + CODES_RECORD_OVERHEAD));
        __builtin_prefetch(buffer_ + used_ + 512, 1);
        return true;
    }

    void name_units(const std::uint8_t *units, std::size_t count) { name_.add(units, count); }
    std::size_t name_scan(const std::uint8_t *units, std::size_t count) {
        return name_.scan(units, count);
    }

    bool end_name(std::int16_t count) {
        used_ += store_codes_record_head(buffer_ + used_, count, name_.finish() + 1);
        return true;
    }

    bool lines(const std::uint8_t *bytes, std::size_t size) {
        if (size <= SHORT_RUN && SHORT_RUN <= capacity_ - used_ &&
            SHORT_RUN <= static_cast<std::size_t>(in_.readable_end() - bytes)) {
            // The same move whatever the count, so no branch on it: the bytes
            // past `size` land past used_, where the next record goes.
            std::memcpy(buffer_ + used_, bytes, SHORT_RUN);
            used_ += size;
            return true;
        }
        if (size <= capacity_ - used_) {
            std::memcpy(buffer_ + used_, bytes, size);
            used_ += size;
            return true;
        }
        if (!flush()) {
            return false;
        }
        if (size >= capacity_ / 2) {
            // A long run goes out from where it is, without a copy.
            return write(bytes, size);
        }
        std::memcpy(buffer_, bytes, size);
        used_ = size;
        return true;
    }

    // A whole cheat, as begin_record to end_record would take it; the buffer
    // and its fill are kept in locals while the record's bytes are stored.
    // (A template only so that builds without cheats::ShortName, which never
    // call it, need not compile it.)
    template <class ShortName>
    bool short_cheat(const ShortName &name, const std::uint8_t *units, std::int16_t count,
                     const std::uint8_t *lines, std::size_t size) {
        // Room for the head and a short run of lines after it.
        if (capacity_ - used_ < HEAD_ROOM + SHORT_RUN && !flush()) {
            return false;
        }
        std::uint8_t *const buffer = buffer_;
        std::size_t used = used_;
        char *const text = reinterpret_cast<char *>(buffer + used + CODES_RECORD_OVERHEAD);
        char *const text_end =
            name.whole() ? transliterate_short_name(text, name) : cut_text(text, units, name.end());
        *text_end = '\0';
        used += store_codes_record_head(buffer + used, count,
                                        static_cast<std::size_t>(text_end - text) + 1);
        if (size <= SHORT_RUN) {
            std::memcpy(buffer + used, lines, SHORT_RUN);  // as lines() does
            used_ = used + size;
            return true;
        }
        used_ = used;
        return size == 0 || this->lines(lines, size);
    }

    void end_record(RecordLevel) {}

    const Error &error() const { return error_; }
    // Whether error() is the output's fault rather than the input's.
    bool output_failed() const { return output_failed_; }

    // The payload's size so far.
    std::uint64_t payload() const { return sent_ + used_ - CODES_HEADER_SIZE; }

    // A failed walk: whether the payload handed over so far went out. An
    // output written behind the walk may only now report a failure that
    // writing in step would have stopped the walk with.
    bool settle() { return behind_ == nullptr || check(behind_->settle().error); }

    // A failed walk: the payload limit, had it been checked at every record,
    // would have stopped it first when the payload is past it now.
    bool past_limit() {
        return !codes_payload_size_valid(payload()) && fail_output(Error::system(EFBIG));
    }

    // After a complete walk: the rest of the payload and the header.
    bool finish(const cheats::WalkTotals &totals) {
        if (started_ && !flush()) {
            return false;
        }
        if (past_limit()) {
            return false;
        }
        const CodesHeader header{CHECKSUM_PLACEHOLDER, static_cast<std::uint32_t>(payload()),
                                 static_cast<std::uint32_t>(totals.groups),
                                 static_cast<std::uint32_t>(totals.cheats),
                                 static_cast<std::uint32_t>(totals.lines)};
        std::uint8_t bytes[CODES_HEADER_SIZE];
        encode_codes_header(header, bytes);
        if (!started_) {
            std::memcpy(buffer_, bytes, CODES_HEADER_SIZE);
            return check(to_.write_whole(buffer_, used_).error);
        }
        // The free buffer carries what waited in a temporary file.
        return check(to_.write_at(0, bytes, CODES_HEADER_SIZE).error) &&
               check(to_.commit(buffer_, capacity_).error);
    }

  private:
    // The text of a name whose units' low halves reach 0 before its end:
    // rare, and kept apart from the path every other record takes.
    [[gnu::noinline]] static char *cut_text(char *text, const std::uint8_t *units,
                                            std::size_t count) {
        NameText cut(text);
        cut.add(units, count);
        return text + cut.length();
    }

    bool flush() {
        if (!started_) {
            std::memset(buffer_, 0, CODES_HEADER_SIZE);  // the header's place
            started_ = true;
        }
        const std::size_t n = used_;
        used_ = 0;
        return n == 0 || write(buffer_, n);
    }

    // Appends `size` bytes; the payload size is stored as a signed 32-bit
    // value, so past that the output cannot hold it.
    bool write(const std::uint8_t *bytes, std::size_t size) {
        sent_ += size;
        if (!codes_payload_size_valid(sent_ - CODES_HEADER_SIZE)) {
            return fail_output(Error::system(EFBIG));
        }
        const bool ok = check(to_.append(bytes, size).error);
        if (behind_ != nullptr) {
            buffer_ = behind_->next_buffer(buffer_);
        }
        return ok;
    }

    bool check(Error e) { return !e || fail_output(std::move(e)); }

    bool fail_output(Error e) {
        output_failed_ = true;
        error_ = std::move(e);
        return false;
    }

    PositionalOutput &to_;
    WriteBehind *behind_;
    std::uint8_t *buffer_;
    std::size_t capacity_;
    std::size_t used_;
    const ByteSource &in_;
    bool started_ = false;  // the header's place and some payload have gone out
    NameText name_{nullptr};
    std::uint64_t sent_ = 0;  // bytes appended to the output, the header's place included
    Error error_;
    bool output_failed_ = false;
};

Failure convert(ByteSource &in, PositionalOutput &to, WriteBehind *behind, std::uint8_t *buffer,
                std::size_t capacity) {
    CodesEmitter emitter(to, behind, buffer, capacity, in);
    cheats::WalkSummary summary;
    Error e = cheats::walk(in, emitter, &summary);
    if (!emitter.output_failed()) {
        // Bytes that were not the file's (a page of a mapped input that
        // could not be read reads as zeros) decide nothing: a read error.
        if (Error read = in.confirm()) {
            e = std::move(read);
        }
    }
    if (!e ? !emitter.finish(summary.totals)
           : !emitter.output_failed() && (!emitter.settle() || emitter.past_limit())) {
        e = emitter.error();
    }
    if (!e) {
        return {};
    }
    if (emitter.output_failed()) {
        return {std::move(e), Side::Output};
    }
    // Where the file was cut matters to tessadump only: here it is invalid.
    return {e.kind == ErrorKind::Malformed ? Error::invalid() : std::move(e), Side::Input};
}

}  // namespace

Failure convert_cheats(ByteSource &in, PositionalOutput &out, ConvertBuffers buffers) {
    if (!buffers.write_behind) {
        return convert(in, out, nullptr, buffers.output, buffers.output_size);
    }
    WriteBehind behind(out, buffers.output_size, WRITE_BEHIND_BUFFERS);
    return convert(in, behind, &behind, buffers.output, buffers.output_size);
}

Failure convert_cheats_to_path(ByteSource &in, const char *path, ConvertBuffers buffers,
                               std::string *report_as) {
    SafeOutput out;
    out.open_when_written(path);
    Failure e = convert_cheats(in, out, buffers);
    if (e.side == Side::Output) {
        e.side = out.failed_side();
        if (report_as != nullptr && !out.label().empty()) {
            *report_as = out.label();
        }
    }
    return e;
}

Error convert_cheats_memory(const void *data, std::size_t size, std::string &out) {
    const std::size_t before = out.size();
    try {
        ByteSource in(data, size);
        MemoryOutput to(out);
        std::uint8_t buffer[16 * 1024];
        Failure e = convert(in, to, nullptr, buffer, sizeof buffer);
        if (e) {
            out.resize(before);
            return std::move(e.error);
        }
        return NO_ERROR;
    } catch (const std::bad_alloc &) {
        out.resize(before);
        return Error::no_memory();
    }
}

}  // namespace tessa::converter
