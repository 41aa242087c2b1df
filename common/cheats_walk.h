// The one walk of the cheats format (common/cheats_format.h), shared by every
// program that reads a cheats file: it checks the file record by record and
// hands what it meets to a sink, in file order, straight from the source's
// buffer. Nothing is kept but the record being read, so a file of any size is
// walked in the memory of the source's buffer.
//
// The sink is a template parameter, so that the hot paths (name units, code
// lines) are plain inlined loops in the converter. A sink provides:
//
//   bool begin_record(RecordLevel)   a group or cheat record starts
//   void name_units(const std::uint8_t *units, std::size_t count)
//                                    `count` units of the record's name, 4
//                                    little-endian bytes each, none of them 0
//                                    (only their low 16 bits are text); a name
//                                    may come in several runs
//   bool end_name(std::int16_t count) the name is complete; the record's
//                                    stored 16-bit count
//   bool lines(const std::uint8_t *bytes, std::size_t size)
//                                    code lines of the current cheat, as the
//                                    file stores them: `size` is a multiple
//                                    of 8; a cheat's lines may come in runs
//   void end_record(RecordLevel)     the record, children included, is complete
//   Error error()                    why a call above returned false
//
// A sink may also provide, in place of name_units:
//
//   std::size_t name_scan(const std::uint8_t *units, std::size_t count)
//                                    takes the buffered units from `units`
//                                    up to the first unit that is 0 as a
//                                    whole, as name_units would, and returns
//                                    how many it took (`count` when none of
//                                    them is 0): one pass over the units
//                                    where the walk's own search and the
//                                    sink's loop would make two
//
// And, where the build has TESSA_HAS_SHORT_NAMES (common/short_name.h):
//
//   bool short_cheat(const ShortName &name, const std::uint8_t *units,
//                    std::int16_t count, const std::uint8_t *lines,
//                    std::size_t size)
//                                    a whole cheat record, in place of the
//                                    calls from begin_record to end_record:
//                                    its name (units at `units`, its end at
//                                    name.end()), its stored line count and
//                                    its `size` bytes of code lines, of which
//                                    SHORT_CHEAT_LINES lines' worth may be
//                                    read whatever the size. The walk hands
//                                    over this way the cheats that lie wholly
//                                    in the buffer with names that end within
//                                    SHORT_NAME_UNITS units, keeping its own
//                                    place in locals meanwhile: most cheats of
//                                    a collection are such.
//
// A call that returns false stops the walk, which then returns the sink's
// error(). The bytes passed are valid only during the call.
#pragma once

#include "common/bytes_io.h"
#include "common/cheats_format.h"
#include "common/error.h"
#include "common/le.h"
#include "common/short_name.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tessa {

enum class RecordLevel : std::uint8_t { Group, Cheat };

namespace cheats {

// Records actually present, summed over the whole file.
struct WalkTotals {
    std::uint64_t groups = 0;
    std::uint64_t cheats = 0;
    std::uint64_t lines = 0;
};

// What a complete walk found besides the records.
struct WalkSummary {
    std::uint32_t header_word0 = 0;
    std::uint32_t header_word1 = 0;
    WalkTotals totals;
    // Offset just past the end marker. Bytes from here on are no part of the
    // tree, but a reader that must give the whole file back (tessadump's
    // JSON) shows them.
    std::uint64_t end = 0;
};

#if defined(TESSA_HAS_SHORT_NAMES)
// Code lines of a short cheat that may be read whatever its count, so that
// a sink can copy a few lines as one fixed-size move.
inline constexpr std::size_t SHORT_CHEAT_LINES = 4;
// The buffered bytes from a cheat's start that let it go the short way: its
// name's units looked at together, the line count, and the lines that may
// be read. A short name ends within them with room for the rest after it.
inline constexpr std::size_t SHORT_CHEAT_BYTES =
    SHORT_NAME_BYTES + 2 + SHORT_CHEAT_LINES * CODE_LINE_BYTES;
#endif

namespace detail {

// The error for a read starting at `at` that came back short: the source's
// read error, or Malformed "cheats file ends inside <what>" at `at`.
Error ended(const ByteSource &source, std::uint64_t at, const char *what);

template <class Sink>
concept ScansNames = requires(Sink &sink, const std::uint8_t *units, std::size_t count) {
    { sink.name_scan(units, count) } -> std::same_as<std::size_t>;
};

#if defined(TESSA_HAS_SHORT_NAMES)
template <class Sink>
concept TakesShortCheats = requires(Sink &sink, const ShortName &name, const std::uint8_t *bytes,
                                    std::int16_t count, std::size_t size) {
    { sink.short_cheat(name, bytes, count, bytes, size) } -> std::same_as<bool>;
};
#endif

// The steps return false once the walk has failed, with the reason in
// error_: an Error is built only on that path, never per record.
template <class Sink>
class Walk {
  public:
    Walk(ByteSource &in, Sink &sink) : in_(in), sink_(sink) {}

    // Walks from the source's position up to and including the end marker;
    // nothing after the marker is read.
    Error run(WalkSummary *summary) {
        WalkSummary s;
        if (!records(s)) {
            return std::move(error_);
        }
        *summary = s;
        return Error{};
    }

  private:
    bool records(WalkSummary &s) {
        const std::uint64_t start = in_.offset();
        if (!in_.fill(HEADER_SIZE)) {
            // Both header words belong to one item: reported from its start.
            return fail(ended(in_, start, "its 8-byte header"));
        }
        s.header_word0 = load_u32le(in_.data());
        s.header_word1 = load_u32le(in_.data() + 4);
        in_.skip(HEADER_SIZE);
        for (;;) {
            if (in_.offset() == in_.size()) {
                return fail(
                    Error::malformed("cheats file ends before its end marker", in_.offset()));
            }
            if (!need(UNIT_BYTES, "a group name")) {
                return false;
            }
            if (load_u32le(in_.data()) == END_MARKER) {
                in_.skip(UNIT_BYTES);
                s.end = in_.offset();
                return true;  // whatever follows the marker is not part of the file
            }
            if (s.totals.groups == MAX_GROUPS) {
                return fail(Error::invalid());  // a group more than a file may hold
            }
            if (!sink_.begin_record(RecordLevel::Group)) {
                return sink_failed();
            }
            std::int16_t cheats = 0;
            if (!record_head(&cheats, "a group name", "a cheat count")) {
                return false;
            }
            for (std::int16_t i = 0; i < cheats; ++i) {
                if (!short_cheats(&i, cheats, s.totals)) {
                    return false;
                }
                if (i == cheats) {
                    break;
                }
                if (!cheat(s.totals)) {
                    return false;
                }
            }
            sink_.end_record(RecordLevel::Group);
            ++s.totals.groups;
        }
    }

    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    bool sink_failed() { return fail(sink_.error()); }

    // Makes n bytes available at in_.data().
    bool need(std::size_t n, const char *what) {
        if (in_.available() >= n) {
            return true;
        }
        const std::uint64_t at = in_.offset();
        return in_.fill(n) || fail(ended(in_, at, what));
    }

    // A name (units up to one that is 0 as a whole, which is not passed on)
    // and the 16-bit count after it. A name the file ends inside is reported
    // where the name starts (a failed read keeps its own offset).
    bool record_head(std::int16_t *count, const char *name, const char *count_name) {
        return rest_of_head(in_.offset(), count, name, count_name);
    }

    // record_head from wherever its name has got to: the name started at
    // offset `start`, and its units before the source's position are taken.
    bool rest_of_head(std::uint64_t start, std::int16_t *count, const char *name,
                      const char *count_name) {
        for (;;) {
            if (!need(UNIT_BYTES, name)) {
                if (error_.kind == ErrorKind::Malformed) {
                    error_.offset = start;
                }
                return false;
            }
            const std::uint8_t *units = in_.data();
            const std::size_t n = in_.available() / UNIT_BYTES;
            std::size_t k = 0;
            if constexpr (ScansNames<Sink>) {
                k = sink_.name_scan(units, n);
            } else {
                while (k < n && load_u32le(units + k * UNIT_BYTES) != 0) {
                    ++k;
                }
                if (k > 0) {
                    sink_.name_units(units, k);
                }
            }
            if (k < n) {
                in_.skip((k + 1) * UNIT_BYTES);
                break;
            }
            in_.skip(k * UNIT_BYTES);
        }
        return this->count(count, count_name);
    }

    // The 16-bit count after a name, handed to the sink's end_name.
    bool count(std::int16_t *count, const char *count_name) {
        if (!need(2, count_name)) {
            return false;
        }
        *count = static_cast<std::int16_t>(load_u16le(in_.data()));
        in_.skip(2);
        return sink_.end_name(*count) || sink_failed();
    }

    bool cheat(WalkTotals &totals) {
        if (!sink_.begin_record(RecordLevel::Cheat)) {
            return sink_failed();
        }
        // Most cheats lie wholly in the buffer: they are read through local
        // pointers, which the sink's byte stores cannot be taken to change,
        // and the source moves on once per cheat. A cheat the buffer cuts
        // goes the general way from where the fast one stopped.
        std::int16_t lines = 0;
        if constexpr (ScansNames<Sink>) {
            const std::uint8_t *const start = in_.data();
            const std::uint8_t *const end = start + in_.available();
            __builtin_prefetch(start + 1024);
            const std::size_t n = in_.available() / UNIT_BYTES;
            const std::size_t k = sink_.name_scan(start, n);
            if (k == n) {
                const std::uint64_t name_start = in_.offset();
                in_.skip(k * UNIT_BYTES);
                if (!rest_of_head(name_start, &lines, "a cheat name", "a line count")) {
                    return false;
                }
            } else {
                const std::uint8_t *p = start + (k + 1) * UNIT_BYTES;
                if (end - p < 2) {
                    in_.skip(static_cast<std::size_t>(p - start));
                    if (!count(&lines, "a line count")) {
                        return false;
                    }
                } else {
                    lines = static_cast<std::int16_t>(load_u16le(p));
                    p += 2;
                    if (!sink_.end_name(lines)) {
                        return sink_failed();
                    }
                    const std::size_t size = lines_size(lines);
                    if (static_cast<std::size_t>(end - p) >= size) {
                        if (size > 0 && !sink_.lines(p, size)) {
                            return sink_failed();
                        }
                        in_.skip(static_cast<std::size_t>(p - start) + size);
                        return cheat_done(totals, lines);
                    }
                    in_.skip(static_cast<std::size_t>(p - start));
                }
            }
        } else if (!record_head(&lines, "a cheat name", "a line count")) {
            return false;
        }
        for (std::size_t left = lines_size(lines); left > 0;) {
            if (!need(CODE_LINE_BYTES, "a code line")) {
                return false;
            }
            std::size_t take = in_.available() & ~(CODE_LINE_BYTES - 1);
            take = take < left ? take : left;
            if (!sink_.lines(in_.data(), take)) {
                return sink_failed();
            }
            in_.skip(take);
            left -= take;
        }
        return cheat_done(totals, lines);
    }

    // The bytes of code lines a cheat's stored count announces: a count of 0
    // or below has none.
    static std::size_t lines_size(std::int16_t lines) {
        return lines > 0 ? static_cast<std::size_t>(lines) * CODE_LINE_BYTES : 0;
    }

    bool cheat_done(WalkTotals &totals, std::int16_t lines) {
        if (lines > 0) {
            totals.lines += static_cast<std::uint64_t>(lines);
        }
        sink_.end_record(RecordLevel::Cheat);
        ++totals.cheats;
        return true;
    }

#if defined(TESSA_HAS_SHORT_NAMES)
    // The cheats from *index on (of the group's `cheats`) that lie wholly in
    // the buffer with short names, each handed to the sink's short_cheat;
    // *index moves past them. The position in the buffer and the totals are
    // kept in locals, which the sink's byte stores cannot be taken to
    // change, and the source moves on once for them all.
    bool short_cheats(std::int16_t *index, std::int16_t cheats, WalkTotals &totals) {
        if constexpr (TakesShortCheats<Sink>) {
            const std::uint8_t *const start = in_.data();
            const std::uint8_t *const end = start + in_.available();
            const std::uint8_t *p = start;
            std::int16_t i = *index;
            std::uint64_t line_bytes = 0;
            bool ok = true;
            while (i < cheats && static_cast<std::size_t>(end - p) >= SHORT_CHEAT_BYTES) {
                // The processor's own prefetch stops at each page of the
                // input: without this one, the walk mostly waits on memory.
                __builtin_prefetch(p + 1024);
                const ShortName name(p);
                if (name.end() == SHORT_NAME_UNITS) {
                    break;  // a long name, or one the buffer cuts
                }
                // The name's end is at most its last unit looked at: its count
                // and SHORT_CHEAT_LINES lines follow in the buffer.
                const std::uint8_t *q = p + (name.end() + 1) * UNIT_BYTES;
                const auto lines = static_cast<std::int16_t>(load_u16le(q));
                q += 2;
                const std::size_t size = lines_size(lines);
                if (static_cast<std::size_t>(end - q) < size) {
                    break;
                }
                if (!sink_.short_cheat(name, p, lines, q, size)) {
                    ok = false;
                    break;
                }
                p = q + size;
                line_bytes += size;
                ++i;
            }
            in_.skip(static_cast<std::size_t>(p - start));
            totals.cheats += static_cast<std::uint64_t>(i - *index);
            totals.lines += line_bytes / CODE_LINE_BYTES;
            *index = i;
            return ok || sink_failed();
        } else {
            return true;
        }
    }
#else
    // Without ShortName every cheat goes the general way.
    bool short_cheats(std::int16_t *, std::int16_t, WalkTotals &) {
        return true;
    }
#endif

    ByteSource &in_;
    Sink &sink_;
    Error error_;
};

}  // namespace detail

// Walks `in` from its position as a cheats file, up to its end marker, handing
// the records to `sink`. Returns NO_ERROR with *summary filled; Malformed
// where the file ends before its end marker (what was cut and where);
// Invalid at the start of a group past the MAX_GROUPS a file may hold; the
// source's System error when a read failed; or the sink's error() when one
// of its calls returned false.
template <class Sink>
Error walk(ByteSource &in, Sink &sink, WalkSummary *summary) {
    return detail::Walk<Sink>(in, sink).run(summary);
}

}  // namespace cheats
}  // namespace tessa
