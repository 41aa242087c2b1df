// Where a packed file goes.
//
// The packer writes a file front to back. A few fields are known only later
// than their place in the file (a group's count precedes its cheats, a codes
// file's header precedes its payload): they are written as zeros first and
// filled in once known, which is why a sink can also write over bytes it has
// already taken. (The common ByteSink only appends, hence this interface.)
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessa::packer {

class Sink {
  public:
    virtual ~Sink() = default;
    // Adds n bytes at the end.
    virtual Error append(const void *data, std::size_t n) = 0;
    // Writes n bytes over bytes already appended, from `offset`.
    virtual Error overwrite(std::uint64_t offset, const void *data, std::size_t n) = 0;
    // The file is complete: anything held back goes out now, and the file
    // takes its place.
    virtual Error finish() { return NO_ERROR; }
};

// The file in memory, for tests and fuzz targets.
class MemorySink final : public Sink {
  public:
    Error append(const void *data, std::size_t n) override;
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override;
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tessa::packer
