#include "converter/cheats_reader.h"

#include "converter/transliterate.h"

#include <bit>

namespace tessa::converter {

namespace {

using cheats::END_MARKER;

// A unit is transliterated only while the name is shorter than its limit,
// and then its bytes must fit the buffer.
static_assert(MAX_NAME_LENGTH - 1 + MAX_UNIT_BYTES <= NAME_BUFFER_SIZE);

class Parser {
  public:
    Parser(ByteSource &in, Arena &arena) : in_(in), arena_(arena) {}

    Error parse(CheatsFile &cheats) {
        if (!in_.read_u32le(&cheats.header_word0) || !in_.read_u32le(&cheats.header_word1)) {
            return ended();
        }
        for (std::size_t index = 0;; ++index) {
            std::uint32_t unit = 0;
            if (!in_.read_u32le(&unit)) {
                return ended();
            }
            if (unit == END_MARKER) {
                cheats.group_count = static_cast<std::int32_t>(index);
                return NO_ERROR;
            }
            if (index == MAX_GROUPS) {
                return Error::invalid();
            }
            if (Error f = read_group(cheats.groups[index], unit)) {
                return f;
            }
        }
    }

  private:
    // The error for a read that came back short: a read error, or the end of
    // the input where more of the file was due.
    Error ended() const { return in_.error() ? in_.error() : Error::invalid(); }

    static Error no_memory() { return Error::no_memory(); }

    Error read_group(CheatGroup &group, std::uint32_t first_unit) {
        if (Error f = read_name(&group.name, first_unit)) {
            return f;
        }
        std::uint16_t count = 0;
        if (!in_.read_u16le(&count)) {
            return ended();
        }
        group.cheat_count = static_cast<std::int16_t>(count);
        group.cheats = nullptr;
        if (group.cheat_count <= 0) {
            return NO_ERROR;
        }
        // At most 32767 entries; their pages are only touched as cheats are
        // read, so a count the file cannot back costs address space only.
        group.cheats = arena_.allocate_array<Cheat>(static_cast<std::size_t>(group.cheat_count));
        if (group.cheats == nullptr) {
            return no_memory();
        }
        for (std::int16_t i = 0; i < group.cheat_count; ++i) {
            if (Error f = read_cheat(group.cheats[i])) {
                return f;
            }
        }
        return NO_ERROR;
    }

    Error read_cheat(Cheat &cheat) {
        std::uint32_t unit = 0;
        if (!in_.read_u32le(&unit)) {
            return ended();
        }
        // No end-marker test here: 0xFFFFFFFF is an ordinary unit in a cheat.
        if (Error f = read_name(&cheat.name, unit)) {
            return f;
        }
        std::uint16_t count = 0;
        if (!in_.read_u16le(&count)) {
            return ended();
        }
        cheat.line_count = static_cast<std::int16_t>(count);
        cheat.lines = nullptr;
        if (cheat.line_count <= 0) {
            return NO_ERROR;
        }
        const auto n = static_cast<std::size_t>(cheat.line_count);
        cheat.lines = arena_.allocate_array<CodeLine>(n);
        if (cheat.lines == nullptr) {
            return no_memory();
        }
        return read_lines(cheat.lines, n);
    }

    // Reads n code lines into place. On a little-endian host a CodeLine array
    // has exactly the file's byte layout, so the bytes go straight in.
    Error read_lines(CodeLine *lines, std::size_t n) {
        if constexpr (std::endian::native == std::endian::little) {
            if (!in_.read_bytes(lines, n * CODE_LINE_BYTES)) {
                return ended();
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (!in_.read_u32le(&lines[i].word0) || !in_.read_u32le(&lines[i].word1)) {
                    return ended();
                }
            }
        }
        return NO_ERROR;
    }

    // Reads the units of a name after its first one, up to the terminating 0
    // unit, and stores the transliterated name in the arena. The name keeps
    // the longest prefix of whole units that fits MAX_NAME_LENGTH bytes and
    // ends at the first unit whose low 16 bits are 0; the units after that
    // are still read, so the file stays in step.
    Error read_name(char **name, std::uint32_t unit) {
        char *start = static_cast<char *>(arena_.allocate(NAME_BUFFER_SIZE, 1));
        if (start == nullptr) {
            return no_memory();
        }
        char *out = start;
        bool open = true;
        while (unit != 0) {
            if (open) {
                const auto low = static_cast<std::uint16_t>(unit);
                if (low == 0) {
                    open = false;  // the stored text ends at the first 0 byte
                } else if (static_cast<std::size_t>(out - start) == MAX_NAME_LENGTH) {
                    open = false;  // full: every unit has at least one byte
                } else {
                    char *after = transliterate_unit(out, low);
                    if (static_cast<std::size_t>(after - start) > MAX_NAME_LENGTH) {
                        open = false;  // this unit and all after it are dropped
                    } else {
                        out = after;
                    }
                }
            }
            if (!in_.read_u32le(&unit)) {
                return ended();
            }
        }
        *out = '\0';
        const auto size = static_cast<std::size_t>(out - start) + 1;
        arena_.shrink_last(start, NAME_BUFFER_SIZE, size);
        *name = start;
        return NO_ERROR;
    }

    ByteSource &in_;
    Arena &arena_;
};

}  // namespace

Error read_cheats(CheatsFile &cheats, ByteSource &in, Arena &arena) {
    return Parser(in, arena).parse(cheats);
}

Error read_cheats_handle(CheatsFile &cheats, platform::FileHandle file, Arena &arena) {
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
    ByteSource in(data, size);
    return read_cheats(cheats, in, arena);
}

}  // namespace tessa::converter
