// The limits of the JSON form of the two files, which tessadump --json writes
// and tessapack reads back. tessapack reads its input as a stream, and a
// string is the one value its parser holds whole, so strings have a bound;
// it is set so that every name tessadump writes is read back.
#pragma once

#include <cstddef>

namespace tessa::json_limits {

// The most units of a cheats-file name that tessapack reads back, as text or
// as "name_units". A name in a cheats file has no bound of its own (it ends
// at its 0 unit); tessadump warns when it prints a longer one. Codes-file
// names are far shorter (254 bytes).
inline constexpr std::size_t MAX_NAME_UNITS = std::size_t{1} << 20;

// The most bytes tessadump writes for one unit of a name: a backslash, "u" and four digits.
inline constexpr std::size_t MAX_BYTES_PER_UNIT = 6;

// The longest string tessapack reads, in bytes between its quotes as written:
// a name of MAX_NAME_UNITS units, each written at its longest.
inline constexpr std::size_t MAX_STRING = MAX_NAME_UNITS * MAX_BYTES_PER_UNIT;

// The longest number or literal: no value needs more.
inline constexpr std::size_t MAX_TOKEN = 64;

}  // namespace tessa::json_limits
