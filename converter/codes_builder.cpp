#include "converter/codes_builder.h"

#include <cerrno>
#include <cstring>

#include "common/codes_format.h"

namespace {

// A record's 16-bit count and its name-size byte; the name field itself takes
// name size bytes (the name and its 0 byte).
constexpr std::uint64_t RECORD_OVERHEAD = 3;
// The fixer reads the payload size as a signed 32-bit value.
constexpr std::uint64_t MAX_PAYLOAD_SIZE = INT32_MAX;

// Sets name and size from a reader-made name; false when it is too long for
// the size byte.
bool take_name(char *&from, const char *&name, std::uint8_t &size) {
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

Fault build_codes(CheatsFile &cheats, CodesFile &codes, Arena &arena) {
    if (cheats.group_count < 0 || static_cast<std::size_t>(cheats.group_count) > MAX_GROUPS) {
        return Fault{FaultKind::Invalid, 0};
    }
    const auto group_count = static_cast<std::size_t>(cheats.group_count);
    codes.groups = arena.allocate_array<CodesGroup>(group_count);
    if (codes.groups == nullptr) {
        return Fault{FaultKind::NoMemory, ENOMEM};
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
            return Fault{FaultKind::Invalid, 0};
        }
        size += RECORD_OVERHEAD + to.name_size;
        if (to.cheat_count <= 0) {
            continue;
        }
        const auto n = static_cast<std::size_t>(to.cheat_count);
        to.cheats = arena.allocate_array<CodesCheat>(n);
        if (to.cheats == nullptr) {
            return Fault{FaultKind::NoMemory, ENOMEM};
        }
        for (std::size_t c = 0; c < n; ++c) {
            Cheat &cheat = from.cheats[c];
            CodesCheat &out = to.cheats[c];
            out.line_count = cheat.line_count;
            out.lines = nullptr;
            if (!take_name(cheat.name, out.name, out.name_size)) {
                return Fault{FaultKind::Invalid, 0};
            }
            size += RECORD_OVERHEAD + out.name_size;
            if (out.line_count > 0) {
                out.lines = cheat.lines;
                cheat.lines = nullptr;
                size += std::uint64_t{CODE_LINE_BYTES} * static_cast<std::uint64_t>(out.line_count);
                line_total += static_cast<std::uint64_t>(out.line_count);
            }
        }
        cheat_total += n;
    }
    if (size > MAX_PAYLOAD_SIZE) {
        return Fault{FaultKind::System, EFBIG};
    }
    codes.checksum = CHECKSUM_PLACEHOLDER;
    codes.payload_size = static_cast<std::uint32_t>(size);
    codes.group_count = static_cast<std::uint32_t>(group_count);
    codes.cheat_count = static_cast<std::uint32_t>(cheat_total);
    codes.line_count = static_cast<std::uint32_t>(line_total);
    return NO_FAULT;
}
