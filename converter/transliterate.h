// Names in a cheats file are UTF-16 code units (Japanese kana among them);
// names in a codes file are single bytes from 0x20..0x7B and 0x7D. This module
// maps one unit to its one, two or three ASCII bytes.
#pragma once

#include "common/cheats_format.h"
#include "common/le.h"
#include "common/short_name.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace tessa::converter {

// Entries of kana_romaji_table: katakana U+30A1..U+30FC and hiragana
// U+3041..U+3096 (which share the entry of the katakana 0x60 above).
inline constexpr std::size_t KANA_ROMAJI_COUNT = 92;

// Romaji spelling of kana index i; small kana in lower case, full-size in
// upper case, index 90 (middle dot) a space and 91 (prolonged sound) a hyphen.
extern const char *const kana_romaji_table[KANA_ROMAJI_COUNT];

// True when `unit` has an ASCII form of its own; false for the units the
// last rule turns into '-' because nothing else spells them (controls, '|',
// '~', DEL, kanji, ...). The units that spell a hyphen on purpose (U+002D,
// its fullwidth twin U+FF0D and the prolonged sound mark U+30FC) have one.
constexpr bool has_ascii_form(std::uint16_t unit) {
    return unit == 0x0000 || (unit >= 0x0020 && unit <= 0x007B) || unit == 0x007D ||
           (unit >= 0xFF01 && unit <= 0xFF5B) || unit == 0xFF5D || unit == 0x3000 ||
           (unit >= 0x3041 && unit <= 0x3096) || (unit >= 0x30A1 && unit <= 0x30FC);
}

// The most bytes transliterate_unit writes for one unit.
inline constexpr std::size_t MAX_UNIT_BYTES = 3;

// Writes the ASCII form of `unit` at out (no terminator of its own; the unit 0
// writes the single 0 byte that ends a name) and returns the position just
// past it. The caller guarantees room for MAX_UNIT_BYTES bytes; the bytes of
// that room past the returned position may be overwritten.
inline char *transliterate_unit(char *out, std::uint16_t unit);

namespace detail {
// A unit's output packed in 32 bits: its bytes in bits 0..7, 8..15 and
// 16..23 (unused ones 0), their count in bits 24..31, so that the bytes are
// the value's first three in little-endian order.
using PackedUnit = std::uint32_t;
// Every unit's form, looked up at once, without a branch per rule
// (transliterate.cpp builds the table at compile time from the rules). It is
// here so that the per-unit step inlines into the walks that call it.
extern const std::array<PackedUnit, 0x10000> transliteration_table;

inline PackedUnit transliteration_of(std::uint16_t unit) {
    return transliteration_table[unit];
}
}  // namespace detail

inline char *transliterate_unit(char *out, std::uint16_t unit) {
    const detail::PackedUnit p = detail::transliteration_of(unit);
    // All three bytes are stored, whatever the count: fewer branches, and the
    // caller's room for three bytes allows it.
    out[0] = static_cast<char>(p);
    out[1] = static_cast<char>(p >> 8);
    out[2] = static_cast<char>(p >> 16);
    return out + (p >> 24);
}

// transliterate_unit with all four bytes of the packed form written as one
// store: the caller guarantees room for 4 bytes, and those past the returned
// position may be overwritten.
inline char *transliterate_unit_word(char *out, std::uint16_t unit) {
    const detail::PackedUnit p = detail::transliteration_of(unit);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &p, sizeof p);  // one store, where shifts may make four
    } else {
        store_u32le(reinterpret_cast<std::uint8_t *>(out), p);
    }
    return out + (p >> 24);
}

// Builds one transliterated name from its units as a walk hands them over,
// into a buffer of NAME_BUFFER_SIZE bytes. The name keeps the longest prefix
// of whole units that fits MAX_NAME_LENGTH bytes and ends at the first unit
// whose low 16 bits are 0; the units after that are passed over.
class NameText {
  public:
    static constexpr std::size_t MAX_LENGTH = cheats::MAX_NAME_LENGTH;
    // A unit is transliterated only while the name is shorter than its limit,
    // and then its bytes must fit the buffer.
    static_assert(MAX_LENGTH - 1 + MAX_UNIT_BYTES <= cheats::NAME_BUFFER_SIZE);
    // A short name is never cut, and its fixed run of 4-byte stores fits.
    static_assert((cheats::SHORT_NAME_UNITS - 1) * MAX_UNIT_BYTES <= MAX_LENGTH);
    static_assert(cheats::SHORT_NAME_UNITS * MAX_UNIT_BYTES + 1 <= cheats::NAME_BUFFER_SIZE);

    explicit NameText(char *buffer) : start_(buffer), out_(buffer) {}

    // Adds `count` units of 4 little-endian bytes each (only their low 16
    // bits are text).
    void add(const std::uint8_t *units, std::size_t count) {
        if (!open_) {
            return;
        }
        // In a local: stores through `out` may alias any member.
        char *out = out_;
        std::size_t i = 0;
        // While even the longest form of every unit fits, no unit is cut.
        const std::size_t room = MAX_LENGTH - static_cast<std::size_t>(out - start_);
        const std::size_t sure = count < room / MAX_UNIT_BYTES ? count : room / MAX_UNIT_BYTES;
        for (; i < sure; ++i) {
            const std::uint16_t low = load_u16le(units + i * cheats::UNIT_BYTES);
            if (low == 0) {
                open_ = false;  // the stored text ends at the first 0 byte
                break;
            }
            out = transliterate_unit(out, low);
        }
        for (; open_ && i < count; ++i) {
            const std::uint16_t low = load_u16le(units + i * cheats::UNIT_BYTES);
            if (low == 0 || static_cast<std::size_t>(out - start_) == MAX_LENGTH) {
                open_ = false;  // ended, or full: every unit has at least one byte
                break;
            }
            char *after = transliterate_unit(out, low);
            if (static_cast<std::size_t>(after - start_) > MAX_LENGTH) {
                open_ = false;  // this unit and all after it are dropped
                break;
            }
            out = after;
        }
        out_ = out;
    }

    // The name_scan of the cheats walk (common/cheats_walk.h): takes the
    // units up to the first one that is 0 as a whole, as add() would, and
    // returns how many it took (`count` when none is 0). The search for the
    // end and the transliteration are one loop.
    std::size_t scan(const std::uint8_t *units, std::size_t count) {
        std::size_t i = 0;
        if (open_) {
            char *out = out_;
            // A name nearly always comes in one run: its room is then known
            // without a division.
            const std::size_t whole = out == start_ ? MAX_LENGTH / MAX_UNIT_BYTES
                                                    : (MAX_LENGTH - length()) / MAX_UNIT_BYTES;
            const std::size_t sure = count < whole ? count : whole;
            // While even the longest form of every unit fits, no unit is cut,
            // and a unit's bytes go out as one 4-byte store: its last byte
            // lands at most at MAX_LENGTH, inside the buffer.
            for (; i < sure; ++i) {
                const std::uint32_t unit = load_u32le(units + i * cheats::UNIT_BYTES);
                if ((unit & 0xFFFF) == 0) {
                    break;
                }
                out = transliterate_unit_word(out, static_cast<std::uint16_t>(unit));
            }
            if (i == sure) {
                for (; i < count; ++i) {
                    const auto low = load_u16le(units + i * cheats::UNIT_BYTES);
                    if (low == 0 || static_cast<std::size_t>(out - start_) == MAX_LENGTH) {
                        break;
                    }
                    char *after = transliterate_unit(out, low);
                    if (static_cast<std::size_t>(after - start_) > MAX_LENGTH) {
                        break;  // this unit and all after it are dropped
                    }
                    out = after;
                }
            }
            out_ = out;
            if (i == count) {
                return count;
            }
            if (load_u32le(units + i * cheats::UNIT_BYTES) == 0) {
                return i;  // the name's end
            }
            // The text ends here (a unit whose low 16 bits are 0, or no room
            // left); the name goes on up to its end.
            open_ = false;
        }
        for (; i < count; ++i) {
            if (load_u32le(units + i * cheats::UNIT_BYTES) == 0) {
                return i;
            }
        }
        return count;
    }

    // Ends the text with its 0 byte; returns its length without that byte.
    std::size_t finish() {
        *out_ = '\0';
        return length();
    }

    std::size_t length() const { return static_cast<std::size_t>(out_ - start_); }

  private:
    char *start_;
    char *out_;
    bool open_ = true;
};

// What the converter makes of one whole name, for a reader that shows it
// (the page): the codes name, and the two ways text is lost on the way.
struct ConvertedName {
    std::string text;    // the codes name, without its 0 byte
    bool lossy = false;  // a unit of the text had no ASCII form and became '-'
    bool cut = false;    // units were dropped for want of room (MAX_NAME_LENGTH)
};

// Converts the name made of units[0 .. count) (its terminating 0 unit not
// included) exactly as NameText does, into *name (its text's room is kept
// from one name to the next). Units past the text's end (a unit whose low
// half is 0, or the cut) count for neither mark.
void convert_name(const std::uint32_t *units, std::size_t count, ConvertedName *name);

// The two marks of convert_name() alone (name->text is left as it is): for a
// name short enough that no unit can be cut, without transliterating it.
void convert_marks(const std::uint32_t *units, std::size_t count, ConvertedName *name);

#if defined(TESSA_HAS_SHORT_NAMES)
namespace detail {
// Always inlined: called once per record, and its 16 steps take the units
// straight from the registers ShortName left them in.
template <std::size_t... I>
[[gnu::always_inline]] inline char *short_text(char *out, const cheats::ShortName &name,
                                               std::index_sequence<I...>) {
    ((out = transliterate_unit_word(out, name.template unit<I>())), ...);
    return out;
}
}  // namespace detail

// Writes the text of a name whose end and text end lie among the units of
// `name` (name.whole()) at out, and returns the position just past it: every
// unit's 4-byte store, the units from the end on as 0, which writes one byte
// each, taken back at the end. The caller guarantees room for
// SHORT_NAME_UNITS * MAX_UNIT_BYTES + 1 bytes; those past the returned
// position may be overwritten.
inline char *transliterate_short_name(char *out, const cheats::ShortName &name) {
    using cheats::SHORT_NAME_UNITS;
    char *end = detail::short_text(out, name, std::make_index_sequence<SHORT_NAME_UNITS>{});
    return end - (SHORT_NAME_UNITS - name.end());
}
#endif

}  // namespace tessa::converter
