// The one output every program writes through: bytes appended in order, or
// written at an offset (a field filled in once its value is known: a
// count, a header), then committed. A file written under the output policy
// is a SafeOutput (safe_output.h); a file made in memory (for the page, the
// tests, a caller that wants the bytes) is a MemoryOutput. ByteSink, the
// packer's placeholder writer and the converter's codes emitter buffer in
// front of one; WriteBehind (write_behind.h) writes one on a thread of its
// own.
//
// A failure says whose it is, as the programs' lines name it: the output's
// (reported under label()) or that of the temporary file the output waits
// in (reported under temporary_label()).
#pragma once

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessa {

class PositionalOutput {
  public:
    virtual ~PositionalOutput() = default;

    // Writes n bytes at the end of what was written so far.
    virtual Failure append(const void *data, std::size_t n) = 0;
    // Writes n bytes at `offset`; bytes between the end of what was written
    // and `offset` read as zeros.
    virtual Failure write_at(std::uint64_t offset, const void *data, std::size_t n) = 0;
    // The whole output in one piece, with nothing written before it:
    // written and committed.
    virtual Failure write_whole(const void *data, std::size_t size) {
        if (Failure f = append(data, size)) {
            return f;
        }
        return commit();
    }
    // The output is complete: puts it in place. `buffer` (of `capacity`
    // bytes), when given, is free for copying what waited elsewhere.
    virtual Failure commit(void *buffer = nullptr, std::size_t capacity = 0) = 0;

    // The name to report the output's failures under.
    virtual const std::string &label() const = 0;
    // The first failure this output returned, or none.
    virtual const Failure &failure() const = 0;

    // Which file a failure of the output's is about: that of its first
    // failure (the output, or its temporary file), the output when none.
    Side failed_side() const { return failure() ? failure().side : Side::Output; }
};

// The output in memory: appended to a string, which it never shortens. Its
// offsets count from where the string ended when it was made. It fails only
// for want of memory (std::bad_alloc, as growing a string does).
class MemoryOutput final : public PositionalOutput {
  public:
    // Into a string of its own (bytes()).
    MemoryOutput() : out_(own_) {}
    // Appends to `out` (not owned).
    explicit MemoryOutput(std::string &out) : out_(out), start_(out.size()) {}
    MemoryOutput(const MemoryOutput &) = delete;
    MemoryOutput &operator=(const MemoryOutput &) = delete;

    Failure append(const void *data, std::size_t n) override {
        out_.append(static_cast<const char *>(data), n);
        return {};
    }
    Failure write_at(std::uint64_t offset, const void *data, std::size_t n) override;
    Failure commit(void * = nullptr, std::size_t = 0) override { return {}; }

    const std::string &label() const override;
    const Failure &failure() const override { return failure_; }

    // The string written to, with what it held before.
    std::string &bytes() { return out_; }

  private:
    std::string own_;
    std::string &out_;
    std::size_t start_ = 0;
    Failure failure_;
};

}  // namespace tessa
