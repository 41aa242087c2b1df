// Whole-block reads and writes on POSIX file descriptors: the payload paths
// move data in large blocks with plain read()/write(), never byte by byte.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

namespace tessa {

// Reads until `length` bytes are in buf or the file ends; retries on EINTR.
// Returns the number of bytes read (short only at end of file), or -1 with
// errno set on a read error.
ssize_t read_full(int fd, void *buf, std::size_t length);

// As read_full, at `offset` in the file, leaving the file position alone.
ssize_t pread_full(int fd, void *buf, std::size_t length, std::uint64_t offset);

// Writes all `length` bytes; retries on EINTR and short writes.
// Returns true on success, false with errno set on failure.
bool write_full(int fd, const void *buf, std::size_t length);

// As write_full, at `offset` in the file, leaving the file position alone.
bool pwrite_full(int fd, const void *buf, std::size_t length, std::uint64_t offset);

}  // namespace tessa
