#include "packer/schema.h"

#include <cstddef>
#include <string_view>

namespace tessa::packer {

namespace {

constexpr std::string_view KEY_NAMES[] = {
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

}  // namespace

const char *key_name(Key key) {
    return KEY_NAMES[static_cast<std::size_t>(key)].data();  // each ends with its 0
}

Key key_named(const std::string &name) {
    for (std::size_t i = 1; i < static_cast<std::size_t>(Key::Count); ++i) {
        if (name == KEY_NAMES[i]) {
            return static_cast<Key>(i);
        }
    }
    return Key::None;
}

bool allowed(Format format, Kind kind, Key key) {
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
            return key == Key::Name ||
                   key == (kind == Kind::Group ? Key::CheatCount : Key::LineCount) ||
                   key == (kind == Kind::Group ? Key::Cheats : Key::Lines) ||
                   key == (cheats ? Key::NameUnits : Key::NameBytes);
        default:
            return false;
    }
}

const char *expected(Key key) {
    switch (key) {
        case Key::Format:
            return "expected \"cheats\" or \"codes\"";
        case Key::Header:
            return "expected an object";
        case Key::ChecksumValid:
            return "expected true or false";
        case Key::ComputedChecksum:
        case Key::Checksum:
        case Key::Word0:
        case Key::Word1:
            return "expected \"XXXXXXXX\"";
        case Key::Groups:
        case Key::Cheats:
            return "expected an array of objects";
        case Key::Lines:
            return "expected an array of \"XXXXXXXX YYYYYYYY\"";
        case Key::NameUnits:
            return "expected an array of \"XXXXXXXX\"";
        case Key::AfterEnd:
            return "expected an array of hexadecimal strings";
        case Key::Name:
        case Key::Ambiguous:
            return "expected a string";
        case Key::NameBytes:
            return "expected a string of hexadecimal digit pairs";
        default:
            return "expected a non-negative integer";
    }
}

const char *expected_element(Kind kind) {
    switch (kind) {
        case Kind::Lines:
            return "expected \"XXXXXXXX YYYYYYYY\"";
        case Kind::NameUnits:
            return "expected \"XXXXXXXX\"";
        case Kind::AfterEnd:
            return "expected a string of hexadecimal digit pairs";
        default:
            return "expected an object";
    }
}

std::string quote_key(const std::string &s) {
    std::string q = "\"";
    for (std::size_t i = 0; i < s.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        q += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return q + (s.size() > 40 ? "...\"" : "\"");
}

}  // namespace tessa::packer
