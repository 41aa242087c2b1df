// Names in a cheats file are UTF-16 code units (Japanese kana among them);
// names in a codes file are single bytes from 0x20..0x7B and 0x7D. This module
// maps one unit to its one, two or three ASCII bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessa::converter {

// Entries of kana_romaji_table: katakana U+30A1..U+30FC and hiragana
// U+3041..U+3096 (which share the entry of the katakana 0x60 above).
inline constexpr std::size_t KANA_ROMAJI_COUNT = 92;

// Romaji spelling of kana index i; small kana in lower case, full-size in
// upper case, index 90 (middle dot) a space and 91 (prolonged sound) a hyphen.
extern const char *const kana_romaji_table[KANA_ROMAJI_COUNT];

// The most bytes transliterate_unit writes for one unit.
inline constexpr std::size_t MAX_UNIT_BYTES = 3;

// Writes the ASCII form of `unit` at out (no terminator of its own; the unit 0
// writes the single 0 byte that ends a name) and returns the position just
// past it. The caller guarantees room for MAX_UNIT_BYTES bytes; the bytes of
// that room past the returned position may be overwritten.
char *transliterate_unit(char *out, std::uint16_t unit);

}  // namespace tessa::converter
