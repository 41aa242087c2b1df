// A plain reading of the cheats format for the fuzz targets, written apart
// from the converter and sharing none of its code or tables: one pass over
// the bytes with an index, names transliterated by the rules and the kana
// table of docs/format.md, and the codes file that the converter must make of
// the input assembled byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessa::fuzz {

// What a cheats file is, read by the book.
enum class CheatsVerdict {
    Valid,          // ends with its end marker
    Truncated,      // the bytes run out before the end marker
    TooManyGroups,  // ends with its end marker, after more than 1024 groups
};

struct CheatsReference {
    CheatsVerdict verdict = CheatsVerdict::Truncated;
    std::uint64_t groups = 0;  // records read, up to where reading stopped
    std::uint64_t cheats = 0;  // cheat records present (count > 0 groups only)
    std::uint64_t lines = 0;   // code lines present (count > 0 cheats only)
    std::string codes;         // Valid: the whole codes file the converter writes
};

namespace detail {

inline constexpr std::uint32_t END_MARKER = 0xFFFFFFFF;
inline constexpr std::size_t MAX_GROUPS = 1024;
inline constexpr std::size_t MAX_NAME = 254;

// The kana table of docs/format.md, typed from that page: entry i spells
// katakana U+30A1 + i and hiragana U+3041 + i. Kept here rather than taken
// from the converter, so that a wrong entry in either shows as a difference.
inline constexpr const char *KANA[92] = {
    "a",  "A",  "i",   "I",  "u",   "U",   "e",  "E",  "o",  "O",   // 0
    "KA", "GA", "KI",  "GI", "KU",  "GU",  "KE", "GE", "KO", "GO",  // 10
    "SA", "ZA", "SI",  "JI", "SU",  "ZU",  "SE", "ZE", "SO", "ZO",  // 20
    "TA", "DA", "CHI", "JI", "tsu", "TSU", "ZU", "TE", "DE", "TO",  // 30
    "DO", "NA", "NI",  "NU", "NE",  "NO",  "HA", "BA", "PA", "HI",  // 40
    "BI", "PI", "FU",  "BU", "PU",  "HE",  "BE", "PE", "HO", "BO",  // 50
    "PO", "MA", "MI",  "MU", "ME",  "MO",  "ya", "YA", "yu", "YU",  // 60
    "yo", "YO", "RA",  "RI", "RU",  "RE",  "RO", "wa", "WA", "I",   // 70
    "E",  "O",  "N",   "VU", "ka",  "ke",  "VA", "VI", "VE", "VO",  // 80
    " ",  "-",                                                      // 90
};

// The ASCII spelling of one UTF-16 unit, first matching rule first.
inline std::string spell(std::uint16_t u) {
    if (u == 0x0025 || u == 0xFF05) {
        return "%%";
    }
    if ((u >= 0x0020 && u <= 0x007A) || u == 0x007B || u == 0x007D) {
        return std::string(1, static_cast<char>(u));
    }
    if ((u >= 0xFF01 && u <= 0xFF5B) || u == 0xFF5D) {
        return std::string(1, static_cast<char>((u + 0x20) & 0xFF));
    }
    if (u == 0x3000) {
        return " ";
    }
    if (u >= 0x3041 && u <= 0x3096) {
        return KANA[u - 0x3041];
    }
    if (u >= 0x30A1 && u <= 0x30FC) {
        return KANA[u - 0x30A1];
    }
    return "-";
}

class Cursor {
  public:
    Cursor(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool u16(std::uint16_t &v) {
        if (size_ - at_ < 2) {
            return false;
        }
        v = static_cast<std::uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }

    bool u32(std::uint32_t &v) {
        if (size_ - at_ < 4) {
            return false;
        }
        v = 0;
        for (int i = 3; i >= 0; --i) {
            v = v << 8 | data_[at_ + static_cast<std::size_t>(i)];
        }
        at_ += 4;
        return true;
    }

    // The raw bytes of n code lines, which the codes file repeats verbatim.
    bool lines(std::size_t n, std::string &out) {
        if ((size_ - at_) / 8 < n) {
            return false;
        }
        out.append(reinterpret_cast<const char *>(data_ + at_), n * 8);
        at_ += n * 8;
        return true;
    }

  private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Reads the name whose first unit is `unit`, up to its 0 unit. The kept text
// is the longest run of whole units that fits MAX_NAME bytes, ending at the
// first unit whose low half is 0.
inline bool name(Cursor &in, std::uint32_t unit, std::string &text) {
    text.clear();
    bool open = true;
    while (unit != 0) {
        const auto low = static_cast<std::uint16_t>(unit & 0xFFFF);
        if (open && low == 0) {
            open = false;
        }
        if (open) {
            const std::string s = spell(low);
            if (text.size() + s.size() > MAX_NAME) {
                open = false;
            } else {
                text += s;
            }
        }
        if (!in.u32(unit)) {
            return false;
        }
    }
    return true;
}

// A record head as the codes file stores it: count, size byte, name, 0 byte.
inline void record_head(std::string &out, std::uint16_t count, const std::string &text) {
    out += static_cast<char>(count & 0xFF);
    out += static_cast<char>(count >> 8);
    out += static_cast<char>(text.size() + 1);
    out += text;
    out += '\0';
}

inline void put_u32(std::string &out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

}  // namespace detail

// Reads the cheats bytes and, when they are a valid file, spells out the
// codes file made from them.
inline CheatsReference read_cheats_reference(const std::uint8_t *data, std::size_t size) {
    using namespace detail;
    CheatsReference ref;
    Cursor in(data, size);
    std::uint32_t word = 0;
    if (!in.u32(word) || !in.u32(word)) {
        return ref;
    }
    std::string payload;
    std::string text;
    for (;;) {
        std::uint32_t unit = 0;
        if (!in.u32(unit)) {
            return ref;
        }
        if (unit == END_MARKER) {
            break;
        }
        std::uint16_t cheat_count = 0;
        if (!name(in, unit, text) || !in.u16(cheat_count)) {
            return ref;
        }
        ++ref.groups;
        record_head(payload, cheat_count, text);
        const int cheats = static_cast<std::int16_t>(cheat_count);
        for (int c = 0; c < cheats; ++c) {
            std::uint16_t line_count = 0;
            if (!in.u32(unit) || !name(in, unit, text) || !in.u16(line_count)) {
                return ref;
            }
            record_head(payload, line_count, text);
            const int lines = static_cast<std::int16_t>(line_count);
            if (lines > 0 && !in.lines(static_cast<std::size_t>(lines), payload)) {
                return ref;
            }
            ++ref.cheats;
            ref.lines += lines > 0 ? static_cast<std::uint64_t>(lines) : 0;
        }
    }
    if (ref.groups > MAX_GROUPS) {
        ref.verdict = CheatsVerdict::TooManyGroups;
        return ref;
    }
    ref.verdict = CheatsVerdict::Valid;
    ref.codes = "\xEF\xBE\xAD\xDE";
    put_u32(ref.codes, payload.size());
    put_u32(ref.codes, ref.groups);
    put_u32(ref.codes, ref.cheats);
    put_u32(ref.codes, ref.lines);
    ref.codes += payload;
    return ref;
}

}  // namespace tessa::fuzz
