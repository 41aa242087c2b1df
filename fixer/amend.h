// The checksum fixer's testable layer: everything tessamend does after its
// command line has been parsed.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessa::fixer {

// What check_codes found in a codes file whose payload it read whole.
struct CodesCheck {
    std::uint32_t stored = 0;    // checksum found at offset 0
    std::uint32_t computed = 0;  // codes_checksum of the payload
};

// The line tessamend prints about the codes file shown as `shown`, with its
// newline: "<shown>: Checksum OK: XXXXXXXX" when the stored checksum is
// right, "<shown>: Checksum Fix: XXXXXXXX -> YYYYYYYY" when it is not.
std::string checksum_line(std::string_view shown, const CodesCheck &check);

// Payloads of at least this many bytes are checksummed by two threads.
inline constexpr std::size_t CODES_PARALLEL_MIN = std::size_t{8} << 20;

// Reads the checksum and payload size from the start of the open file, then
// streams the payload from offset 20 through fixed buffers into the CRC (as
// two halves at once from parallel_min bytes on). Memory stays constant
// whatever size the header claims. Invalid: the file is too short for the
// header fields or the payload, or the size is negative. System: the file
// cannot seek (a pipe) or a read failed.
Error check_codes(platform::FileHandle file, CodesCheck *check,
                  std::size_t parallel_min = CODES_PARALLEL_MIN);

// As check_codes, for a codes file held whole in memory at [data, data + size):
// the same result for the same bytes (never System).
Error check_codes_memory(const void *data, std::size_t size, CodesCheck *check);

// tessamend's run, once main.cpp has read its command line: checks the
// codes file at path, prints the OK or Fix line on standard output, rewrites
// the four checksum bytes when they are wrong, and reports any failure as one
// line on standard error. Returns the process exit status (0 or 1).
// The file is opened read-only for the check and for writing only to fix it,
// and only while the path still names the file checked. The fix is written
// before the report is flushed, and a closed report pipe (EPIPE, reported)
// does not stop it.
int run_tessamend(const char *path);

}  // namespace tessa::fixer
