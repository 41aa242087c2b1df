// Where a packed file goes.
//
// The packer writes a file front to back. A few fields are known only later
// than their place in the file (a group's count precedes its cheats, a codes
// file's header precedes its payload): they are written as zeros first and
// filled in once known, which is why a sink can also write over bytes it has
// already taken. (The common ByteSink only appends, hence this interface.)
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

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
    // The file is complete: anything held back goes out now.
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

// The file at a path, written as tessaport writes: nothing reaches the
// target unless the whole input was packed (platform::OutputFile decides how
// the target is replaced). A staged output (a temporary file that takes the
// target's place at commit) is written as the file is packed. Any other
// output (written in place, a pipe, a device, a standard stream named as a
// path) must see nothing before the input is known to be whole, so the file
// is assembled in an unnamed temporary file, keeping memory bounded; finish()
// reserves room for it and copies it out. A staged output that runs out of
// room (perhaps only for want of room beside the old file) moves what it has
// to that temporary file and ends the same way, so that the reservation may
// still write it in place. The caller opens and commits the OutputFile.
class OutputSink final : public Sink {
  public:
    explicit OutputSink(platform::OutputFile &output) : output_(output), staged_(output.staged()) {}
    ~OutputSink() override;
    OutputSink(const OutputSink &) = delete;
    OutputSink &operator=(const OutputSink &) = delete;

    Error append(const void *data, std::size_t n) override;
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override;
    Error finish() override;

  private:
    // Writes to the staged file or the spool, moving to the spool when the
    // staged file's file system is full.
    Error write_at(std::uint64_t offset, const void *data, std::size_t n);
    // Moves the bytes written so far from the staged file to the spool.
    Error unstage();

    platform::OutputFile &output_;
    bool staged_;
    platform::FileHandle spool_ = platform::NO_FILE;
    std::uint64_t size_ = 0;  // bytes appended so far
};

}  // namespace tessa::packer
