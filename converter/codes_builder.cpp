/*
 * Turns a CheatsFile read into the arena into a CodesFile. It checks the group count first, then
 * for every group and cheat it copies the count and moves the name and code-line pointers over,
 * clearing them in the model. It also sums the payload size and the cheat and line totals in
 * 64-bit values for the header. An overlong name returns Invalid at once. By then the records
 * already visited have given up their pointers. A payload past CODES_MAX_PAYLOAD_SIZE is EFBIG,
 * checked only after the whole tree.
 */
#include "converter/codes_builder.h"

#include <cerrno>
#include <cstring>

namespace tessa::converter {

namespace {

static_assert(MAX_NAME_LENGTH == CODES_MAX_NAME_LENGTH);

// Sets name and size from a reader-made name; false when it is too long for
// the size byte.
bool take_name(char *&from, const char *&name, std::uint8_t &size) {
    // The size byte holds length + 1, so MAX_NAME_LENGTH is the longest name accepted. Clearing
    // `from` hands the name over to the codes record.
    const std::size_t length = std::strlen(from);
    if (length > MAX_NAME_LENGTH) {
        return false;
    }
    name = from;
    size = static_cast<std::uint8_t>(length + 1);
    from = nullptr;
    return true;
}

}  // namespace

Error build_codes(CheatsFile &cheats, CodesFile &codes, Arena &arena) {
    // A negative or oversized count is refused before anything is allocated.
    if (cheats.group_count < 0 || static_cast<std::size_t>(cheats.group_count) > MAX_GROUPS) {
        return Error::invalid();
    }
    const auto group_count = static_cast<std::size_t>(cheats.group_count);
    codes.groups = arena.allocate_array<CodesGroup>(group_count);
    if (codes.groups == nullptr) {
        return Error::no_memory();
    }
    // 64-bit totals: 1024 groups of 32767 cheats of 32767 lines overflow 32.
    std::uint64_t size = 0;
    std::uint64_t cheat_total = 0;
    std::uint64_t line_total = 0;
    for (std::size_t g = 0; g < group_count; ++g) {
        CheatGroup &from = cheats.groups[g];
        CodesGroup &to = codes.groups[g];
        to.cheat_count = from.cheat_count;
        to.cheats = nullptr;
        if (!take_name(from.name, to.name, to.name_size)) {
            return Error::invalid();
        }
        // A record adds its overhead plus its name with the 0 byte; for example, a 5-character
        // name adds CODES_RECORD_OVERHEAD + 6.
        size += CODES_RECORD_OVERHEAD + to.name_size;
        // A negative count is kept as read but adds no cheats.
        if (to.cheat_count <= 0) {
            continue;
        }
        const auto n = static_cast<std::size_t>(to.cheat_count);
        to.cheats = arena.allocate_array<CodesCheat>(n);
        if (to.cheats == nullptr) {
            return Error::no_memory();
        }
        for (std::size_t c = 0; c < n; ++c) {
            Cheat &cheat = from.cheats[c];
            CodesCheat &out = to.cheats[c];
            out.line_count = cheat.line_count;
            out.lines = nullptr;
            if (!take_name(cheat.name, out.name, out.name_size)) {
                return Error::invalid();
            }
            size += CODES_RECORD_OVERHEAD + out.name_size;
            if (out.line_count > 0) {
                out.lines = cheat.lines;
                cheat.lines = nullptr;
                // For example, 3 lines add 3 * CODES_LINE_BYTES.
                size +=
                    std::uint64_t{CODES_LINE_BYTES} * static_cast<std::uint64_t>(out.line_count);
                line_total += static_cast<std::uint64_t>(out.line_count);
            }
        }
        cheat_total += n;
    }
    if (size > CODES_MAX_PAYLOAD_SIZE) {
        return Error::system(EFBIG);
    }
    // Past the check above, size fits the 32-bit field.
    codes.header = CodesHeader{CHECKSUM_PLACEHOLDER, static_cast<std::uint32_t>(size),
                               static_cast<std::uint32_t>(group_count),
                               static_cast<std::uint32_t>(cheat_total),
                               static_cast<std::uint32_t>(line_total)};
    return NO_ERROR;
}

}  // namespace tessa::converter
