// The checksum fixer's testable layer: everything tessamend does after its
// command line has been parsed.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CodesVerdict {
    Valid,      // payload read whole; stored and computed are set
    Invalid,    // too short for the header fields or the payload, or negative size
    ReadError,  // the system failed a read or the seek; error holds errno
};

struct CodesCheck {
    CodesVerdict verdict;
    std::uint32_t stored;    // checksum found at offset 0
    std::uint32_t computed;  // codes_checksum of the payload
    int error;               // errno for ReadError
};

// Payloads of at least this many bytes are checksummed by two threads.
inline constexpr std::size_t CODES_PARALLEL_MIN = std::size_t{8} << 20;

// Reads the checksum and payload size from the start of the open file, then
// streams the payload from offset 20 through fixed buffers into the CRC (as
// two halves at once from parallel_min bytes on). Memory stays constant
// whatever size the header claims.
CodesCheck check_codes_fd(int fd, std::size_t parallel_min = CODES_PARALLEL_MIN);

// As check_codes_fd, for a codes file held whole in memory at [data, data + size):
// the same verdicts for the same bytes (never ReadError).
CodesCheck check_codes_memory(const std::uint8_t *data, std::size_t size);

// Checks the codes file at path, prints the OK or Fix line on standard output,
// rewrites the four checksum bytes when they are wrong, and reports any failure
// as one line on standard error. Returns the process exit status (0 or 1).
int amend_codes_file(const char *path);
