// The vocabulary of the JSON form of the two files, which tessadump --json
// writes, tessapack reads back and the page saves through tessapack: every
// key as the JSON spells it, the two values of "format", and which key
// belongs in which object. Spelled here once, so that the writers and the
// reader cannot drift apart (its limits are in common/json_limits.h).
//
//   {"format": "cheats" | "codes", "ambiguous": "...",
//    "header": {cheats: "word0", "word1"; codes: "checksum", "payload_size",
//               "group_count", "cheat_count", "line_count"},
//    codes: "checksum_valid", "computed_checksum",
//    "group_count", "cheat_count", "line_count",
//    "groups": [{"name" | "name_units" | "name_bytes", "cheat_count",
//                "cheats": [{"name" | ..., "line_count", "lines": [...]}]}],
//    cheats: "after_end_marker": [...]}
//
// "name_units" belongs to cheats files and "name_bytes" to codes files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessa::json {

// The file the JSON describes (its "format" key).
enum class Format : std::uint8_t { Cheats, Codes };

// The values of "format".
constexpr const char *format_name(Format format) {
    return format == Format::Codes ? "codes" : "cheats";
}

enum class Key : std::uint8_t {
    None,
    Format,
    Ambiguous,
    Header,
    GroupCount,
    CheatCount,
    LineCount,
    ChecksumValid,
    ComputedChecksum,
    Groups,
    AfterEnd,
    Word0,
    Word1,
    Checksum,
    PayloadSize,
    Name,
    NameUnits,
    NameBytes,
    Cheats,
    Lines,
    Count,
};

namespace detail {
// Each ends with its 0, so that key_name() can hand out its characters.
inline constexpr std::string_view KEY_NAMES[] = {
    "",
    "format",
    "ambiguous",
    "header",
    "group_count",
    "cheat_count",
    "line_count",
    "checksum_valid",
    "computed_checksum",
    "groups",
    "after_end_marker",
    "word0",
    "word1",
    "checksum",
    "payload_size",
    "name",
    "name_units",
    "name_bytes",
    "cheats",
    "lines",
};
static_assert(sizeof KEY_NAMES / sizeof KEY_NAMES[0] == static_cast<std::size_t>(Key::Count));
}  // namespace detail

// The key as the JSON spells it ("" for None).
constexpr const char *key_name(Key key) {
    return detail::KEY_NAMES[static_cast<std::size_t>(key)].data();
}

// The key spelled `name`, or None.
constexpr Key key_named(std::string_view name) {
    for (std::size_t i = 1; i < static_cast<std::size_t>(Key::Count); ++i) {
        if (name == detail::KEY_NAMES[i]) {
            return static_cast<Key>(i);
        }
    }
    return Key::None;
}

// The count and the array of a record's children: a group's cheats, a
// cheat's code lines.
constexpr Key count_key(bool group) {
    return group ? Key::CheatCount : Key::LineCount;
}
constexpr Key children_key(bool group) {
    return group ? Key::Cheats : Key::Lines;
}

// The containers of the JSON; the root and Header, Group and Cheat are objects.
enum class Kind : std::uint8_t {
    Root,
    Header,
    Groups,
    Group,
    Cheats,
    Cheat,
    Lines,
    NameUnits,
    AfterEnd
};

constexpr bool is_array(Kind k) {
    return k == Kind::Groups || k == Kind::Cheats || k == Kind::Lines || k == Kind::NameUnits ||
           k == Kind::AfterEnd;
}

// Whether `key` belongs in an object of `kind` in a JSON of `format`.
constexpr bool allowed(Format format, Kind kind, Key key) {
    const bool cheats = format == Format::Cheats;
    switch (kind) {
        case Kind::Root:
            return key == Key::Format || key == Key::Ambiguous || key == Key::Header ||
                   key == Key::GroupCount || key == Key::CheatCount || key == Key::LineCount ||
                   key == Key::Groups ||
                   (cheats ? key == Key::AfterEnd
                           : key == Key::ChecksumValid || key == Key::ComputedChecksum);
        case Kind::Header:
            return cheats ? key == Key::Word0 || key == Key::Word1
                          : key == Key::Checksum || key == Key::PayloadSize ||
                                key == Key::GroupCount || key == Key::CheatCount ||
                                key == Key::LineCount;
        case Kind::Group:
        case Kind::Cheat:
            return key == Key::Name || key == count_key(kind == Kind::Group) ||
                   key == children_key(kind == Kind::Group) ||
                   key == (cheats ? Key::NameUnits : Key::NameBytes);
        default:
            return false;
    }
}

// A key's bit in a set of keys.
constexpr std::uint32_t bit(Key k) {
    return 1u << static_cast<unsigned>(k);
}
// The keys a record's name is given by: at most one of them.
constexpr std::uint32_t NAME_KEYS = bit(Key::Name) | bit(Key::NameUnits) | bit(Key::NameBytes);

}  // namespace tessa::json
