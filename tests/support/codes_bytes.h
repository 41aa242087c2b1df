// Builders for codes-file bytes, so that fixtures read as the records they
// hold rather than as hex.
#pragma once

#include <cstdint>
#include <string>

#include "common/codes_format.h"
#include "tests/support/bytes.h"

namespace tessa::test {

// A codes file: the header with the given checksum and totals and the size of
// `payload`, then the payload.
inline std::string codes_file(std::uint32_t checksum, const std::string &payload,
                              std::uint32_t groups = 1, std::uint32_t cheats = 1,
                              std::uint32_t lines = 1) {
    return u32le(checksum) + u32le(static_cast<std::uint32_t>(payload.size())) + u32le(groups) +
           u32le(cheats) + u32le(lines) + payload;
}

// A group or cheat record's head: the count, the name's size byte (its length
// plus the 0 byte), the name and its 0 byte. Code lines follow a cheat's.
inline std::string codes_record(std::uint16_t count, const std::string &name) {
    return u16le(count) + static_cast<char>(name.size() + 1) + name + '\0';
}

}  // namespace tessa::test
