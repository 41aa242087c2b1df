// Builders for codes-file bytes, so that fixtures read as the records they
// hold rather than as hex; the small example every suite shares; and a check
// of a converted file by its records alone, for the tests and fuzz targets
// that convert inputs they did not write out by hand.
#pragma once

#include <cstddef>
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

// The payload of one group "X" holding one cheat "Y" with the code line 1, 2:
// what tessaport makes of CHEATS_EXAMPLE (tests/support/cheats_bytes.h).
inline const std::string EXAMPLE_PAYLOAD("\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\0\0\0\x02\0\0\0",
                                         18);
// The codes file tessaport writes for it; tessamend puts e7724105 in place of
// the placeholder.
inline const std::string CODES_EXAMPLE = codes_file(CHECKSUM_PLACEHOLDER, EXAMPLE_PAYLOAD);

// What walk_converted_codes finds.
struct CodesWalk {
    const char *fault = nullptr;  // the first rule the file breaks, or nullptr
    std::uint64_t groups = 0;     // records found
    std::uint64_t cheats = 0;
    std::uint64_t lines = 0;
};

// Checks a codes file as tessaport writes it, by its records alone: the
// checksum field holds the placeholder and the payload size the number of
// bytes after the header; the header's group count of group records fills
// the payload exactly, each name fitting its size byte, made only of the bytes
// transliteration writes (0x20..0x7B and 0x7D) and ending with its one 0 byte;
// and the header's cheat and line counts are the records found.
inline CodesWalk walk_converted_codes(const std::string &codes) {
    CodesWalk w;
    const auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 4; i-- > 0;) {
            v = v << 8 | static_cast<unsigned char>(codes[at + i]);
        }
        return v;
    };
    const auto broken = [&](const char *rule) {
        w.fault = rule;
        return w;
    };
    if (codes.size() < CODES_HEADER_SIZE) {
        return broken("codes file shorter than its header");
    }
    if (le32(CODES_CHECKSUM_OFFSET) != CHECKSUM_PLACEHOLDER) {
        return broken("checksum field is not the placeholder");
    }
    if (le32(CODES_PAYLOAD_SIZE_OFFSET) != codes.size() - CODES_HEADER_SIZE) {
        return broken("payload size disagrees with the bytes written");
    }
    std::size_t at = CODES_HEADER_SIZE;
    // Reads a record head (count, size byte, name), its count signed into
    // `count`; nullptr, or the rule it broke.
    const auto head = [&](int &count) -> const char * {
        if (codes.size() - at < CODES_RECORD_OVERHEAD) {
            return "record head runs past the payload";
        }
        count = static_cast<std::int16_t>(static_cast<unsigned char>(codes[at]) |
                                          static_cast<unsigned char>(codes[at + 1]) << 8);
        const std::size_t size = static_cast<unsigned char>(codes[at + 2]);
        at += CODES_RECORD_OVERHEAD;
        if (size == 0) {
            return "name size byte 0";
        }
        if (codes.size() - at < size) {
            return "name runs past the payload";
        }
        for (std::size_t i = 0; i + 1 < size; ++i) {
            const auto b = static_cast<unsigned char>(codes[at + i]);
            if (!((b >= 0x20 && b <= 0x7B) || b == 0x7D)) {
                return "name byte outside 0x20..0x7B and 0x7D";
            }
        }
        if (codes[at + size - 1] != '\0') {
            return "name does not end with a 0 byte";
        }
        at += size;
        return nullptr;
    };
    const std::uint32_t groups = le32(CODES_GROUP_COUNT_OFFSET);
    for (; w.groups < groups; ++w.groups) {
        int cheats = 0;
        if (const char *rule = head(cheats)) {
            return broken(rule);
        }
        for (int c = 0; c < cheats; ++c, ++w.cheats) {
            int lines = 0;
            if (const char *rule = head(lines)) {
                return broken(rule);
            }
            if (lines > 0) {
                if ((codes.size() - at) / CODES_LINE_BYTES < static_cast<std::size_t>(lines)) {
                    return broken("code lines run past the payload");
                }
                at += CODES_LINE_BYTES * static_cast<std::size_t>(lines);
                w.lines += static_cast<std::uint64_t>(lines);
            }
        }
    }
    if (at != codes.size()) {
        return broken("bytes after the last group record");
    }
    if (le32(CODES_CHEAT_COUNT_OFFSET) != w.cheats) {
        return broken("cheat count disagrees with the payload");
    }
    if (le32(CODES_LINE_COUNT_OFFSET) != w.lines) {
        return broken("line count disagrees with the payload");
    }
    return w;
}

}  // namespace tessa::test
