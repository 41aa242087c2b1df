/*
 * Reads a cheats file into the in-memory CheatsFile model by driving the shared cheats walk with
 * ModelSink, whose callbacks place each group, cheat, name and code-line array in the arena. For
 * each record the walk calls begin_record, then name_units, then end_name with the record's count,
 * then lines for a cheat's code lines. The sink keeps the current group and cheat and their fill
 * positions between those calls. read_cheats copies the walk's summary into the header fields, and
 * the other three entry points only differ in how they build the ByteSource.
 */
#include "converter/cheats_reader.h"

#include "common/cheats_walk.h"
#include "converter/transliterate.h"

#include <bit>
#include <cstring>
#include <utility>

namespace tessa::converter {

namespace {

// Builds the in-memory model from the shared cheats walk, every record in
// the arena: the converter's one reading of the format, kept for callers
// that want the whole tree (tests, in-memory conversions).
class ModelSink {
  public:
    ModelSink(CheatsFile &cheats, Arena &arena) : cheats_(cheats), arena_(arena) {}

    // A group takes the next slot of cheats_.groups and restarts the cheat index. A cheat takes
    // the next slot of the array that end_name sized from its group's count. The name gets a full
    // NAME_BUFFER_SIZE buffer because its converted length is only known once end_name runs.
    bool begin_record(RecordLevel level) {
        if (level == RecordLevel::Group) {
            // The check comes before the slot is taken, so groups_ never passes MAX_GROUPS; one
            // group more is Invalid.
            if (groups_ == MAX_GROUPS) {
                return fail(Error::invalid());
            }
            group_ = &cheats_.groups[groups_++];
            next_cheat_ = 0;
        } else {
            cheat_ = &group_->cheats[next_cheat_++];
        }
        level_ = level;
        name_start_ = static_cast<char *>(arena_.allocate(NAME_BUFFER_SIZE, 1));
        if (name_start_ == nullptr) {
            return fail(Error::no_memory());
        }
        name_ = NameText(name_start_);
        return true;
    }

    void name_units(const std::uint8_t *units, std::size_t count) { name_.add(units, count); }

    bool end_name(std::int16_t count) {
        // The +1 keeps the terminating 0 byte. No other allocation happened since begin_record, so
        // the name buffer is still the arena's last and its tail can be given back. For example, a
        // 10-character name keeps 11 bytes.
        const std::size_t size = name_.finish() + 1;
        arena_.shrink_last(name_start_, NAME_BUFFER_SIZE, size);
        if (level_ == RecordLevel::Group) {
            group_->name = name_start_;
            group_->cheat_count = count;
            group_->cheats = nullptr;
            // Counts are int16 and may be negative as read: zero or a negative count leaves the
            // array null.
            if (count > 0) {
                // At most 32767 entries; their pages are only touched as
                // cheats are read, so a count the file cannot back costs
                // address space only.
                group_->cheats = arena_.allocate_array<Cheat>(static_cast<std::size_t>(count));
                if (group_->cheats == nullptr) {
                    return fail(Error::no_memory());
                }
            }
        } else {
            cheat_->name = name_start_;
            cheat_->line_count = count;
            cheat_->lines = nullptr;
            // Restarts the line position, because lines() may deliver one cheat's lines in several
            // runs.
            next_line_ = 0;
            if (count > 0) {
                cheat_->lines = arena_.allocate_array<CodeLine>(static_cast<std::size_t>(count));
                if (cheat_->lines == nullptr) {
                    return fail(Error::no_memory());
                }
            }
        }
        return true;
    }

    bool lines(const std::uint8_t *bytes, std::size_t size) {
        CodeLine *to = cheat_->lines + next_line_;
        // Counts whole lines. next_line_ then advances by that count, so the next run continues
        // where this one stopped.
        const std::size_t n = size / CODE_LINE_BYTES;
        if constexpr (std::endian::native == std::endian::little) {
            // A CodeLine array has exactly the file's byte layout on this host.
            std::memcpy(to, bytes, size);
        } else {
            // Big-endian host: each line's two little-endian 32-bit words are decoded one by one.
            for (std::size_t i = 0; i < n; ++i) {
                to[i].word0 = load_u32le(bytes + i * CODE_LINE_BYTES);
                to[i].word1 = load_u32le(bytes + i * CODE_LINE_BYTES + 4);
            }
        }
        next_line_ += n;
        return true;
    }

    void end_record(RecordLevel) {}

    Error error() const { return error_; }

  private:
    // Keeps the error for error() and returns false so the walk stops at this record.
    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    CheatsFile &cheats_;
    Arena &arena_;
    Error error_;
    std::size_t groups_ = 0;
    CheatGroup *group_ = nullptr;
    Cheat *cheat_ = nullptr;
    std::size_t next_cheat_ = 0;
    std::size_t next_line_ = 0;
    RecordLevel level_ = RecordLevel::Group;
    char *name_start_ = nullptr;
    NameText name_{nullptr};
};

}  // namespace

Error read_cheats(CheatsFile &cheats, ByteSource &in, Arena &arena) {
    ModelSink sink(cheats, arena);
    cheats::WalkSummary summary;
    Error e = cheats::walk(in, sink, &summary);
    // The header words and group_count are only set after a complete walk.
    if (e) {
        // Where the file was cut matters to tessadump only: here it is invalid.
        return e.kind == ErrorKind::Malformed ? Error::invalid() : e;
    }
    cheats.header_word0 = summary.header_word0;
    cheats.header_word1 = summary.header_word1;
    // begin_record caps groups at MAX_GROUPS, so this total is bounded by that limit.
    cheats.group_count = static_cast<std::int32_t>(summary.totals.groups);
    return NO_ERROR;
}

Error read_cheats_handle(CheatsFile &cheats, platform::FileHandle file, Arena &arena) {
    // The read buffer comes from the arena, aligned to 64, and lives as long as the arena.
    std::uint8_t *buffer =
        static_cast<std::uint8_t *>(arena.allocate(ByteSource::DEFAULT_CAPACITY, 64));
    if (buffer == nullptr) {
        return Error::no_memory();
    }
    ByteSource in(file, buffer, ByteSource::DEFAULT_CAPACITY);
    return read_cheats(cheats, in, arena);
}

Error read_cheats_file(CheatsFile &cheats, const char *path, Arena &arena) {
    platform::FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read(path, &file)) {
        return e;
    }
    Error e = read_cheats_handle(cheats, file, arena);
    (void)platform::close_file(file);  // read-only: nothing the close could lose
    return e;
}

Error read_cheats_memory(CheatsFile &cheats, const void *data, std::size_t size, Arena &arena) {
    // Reads straight from the caller's bytes, with no buffer to allocate.
    ByteSource in(data, size);
    return read_cheats(cheats, in, arena);
}

}  // namespace tessa::converter
