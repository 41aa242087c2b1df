// Where a packed file goes.
//
// The packer writes a file front to back. A few fields are known only later
// than their place in the file (a group's count precedes its cheats, a codes
// file's header precedes its payload): they are written as zeros first and
// filled in once known, which is why a sink can also write over bytes it has
// already taken.
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tessa::packer {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Adds n bytes at the end.
    virtual Error append(const void *data, std::size_t n) = 0;
    // Writes n bytes over bytes already appended, from `offset`.
    virtual Error overwrite(std::uint64_t offset, const void *data, std::size_t n) = 0;
    // The file is complete: anything held back goes out now.
    virtual Error finish() { return NO_ERROR; }
};

// The file in memory, for tests and fuzz targets.
class MemorySink final : public ByteSink {
  public:
    Error append(const void *data, std::size_t n) override;
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override;
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A file that can be written at any offset, through its descriptor.
class DescriptorSink final : public ByteSink {
  public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    Error append(const void *data, std::size_t n) override;
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override;

  private:
    int fd_;
};

// An output that can only be written in order (a pipe, a terminal, a device):
// the file is assembled in an anonymous temporary file, so memory stays
// bounded, and copied to the output by finish(). Nothing reaches the output
// unless the whole input was packed.
class SpoolSink final : public ByteSink {
  public:
    explicit SpoolSink(int fd) : fd_(fd) {}
    ~SpoolSink() override;
    SpoolSink(const SpoolSink &) = delete;
    SpoolSink &operator=(const SpoolSink &) = delete;

    Error append(const void *data, std::size_t n) override;
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override;
    Error finish() override;

  private:
    Error open();

    int fd_;
    std::FILE *spool_ = nullptr;
};

}  // namespace tessa::packer
