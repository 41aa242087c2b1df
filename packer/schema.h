// The shape of the JSON tessapack reads, as tessadump --json prints it: its
// keys, the containers they belong in, and what each value must be, in the
// words the error messages use.
#pragma once

#include <cstdint>
#include <string>

namespace tessa::packer {

// The file the JSON describes (its "format" key).
enum class Format { Cheats, Codes };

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

// The key as the JSON spells it ("" for None).
const char *key_name(Key key);
// The key spelled `name`, or None.
Key key_named(const std::string &name);

// A key's bit in a set of keys.
constexpr std::uint32_t bit(Key k) {
    return 1u << static_cast<unsigned>(k);
}
// The keys a record's name is given by: at most one of them.
constexpr std::uint32_t NAME_KEYS = bit(Key::Name) | bit(Key::NameUnits) | bit(Key::NameBytes);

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
bool allowed(Format format, Kind kind, Key key);

// What a value must be, as error messages say it.
const char *expected(Key key);
const char *expected_element(Kind kind);

// A key as an error message may quote it: printable ASCII, shortened.
std::string quote_key(const std::string &s);

}  // namespace tessa::packer
