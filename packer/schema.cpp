#include "packer/schema.h"

#include <cstddef>

namespace tessa::packer {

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
