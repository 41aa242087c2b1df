// The output of a run, as every program writes it: nothing reaches the
// target before the whole output is known good, and memory stays bounded
// whatever the output's size.
//
// A staged output (platform::OutputFile::staged(): a temporary file that
// takes the target's place only at the commit) is written as the output is
// made, at any offset. Any other output (a file written in place, a pipe, a
// device, a standard stream) must see nothing before the output is whole, so
// its bytes wait in an unnamed temporary file (platform::open_anonymous_temp)
// and go out at the commit, after room for them was reserved. A staged output
// that runs out of room (perhaps only for want of room beside the old file)
// moves what it has to that temporary file and ends the same way, so that the
// reservation, which writes an existing file in place when there is no room
// beside it, may still put it out. Both halves of that fallback for a full
// disk are here, and only here.
//
// A failure says whose it is: the output's (reported under label()), or the
// temporary file's (reported under temporary_label()).
#pragma once

#include "common/error.h"
#include "common/output.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessa {

class SafeOutput final : public PositionalOutput {
  public:
    SafeOutput() = default;
    // Closes the temporary file; an output not committed is discarded.
    ~SafeOutput() override;
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // Opens the output at path (platform::OutputFile::open).
    Failure open(const char *path);
    // The output at path, opened (as open() does) by its first write or
    // commit: a run that fails before it has anything to write leaves the
    // target untouched. Until then label() is the path as given.
    void open_when_written(const char *path);
    // Makes the process's standard output the output, written at its
    // position at the commit and left open.
    void open_standard_output();
    // Makes the process's standard output the output, written at its
    // position as the bytes come, with nothing held back (appends only): for
    // a caller whose held-back output failed before any of it went out.
    void open_standard_output_directly();

    // Writes n bytes at `offset`; bytes between the end of what was written
    // and `offset` read as zeros.
    Failure write_at(std::uint64_t offset, const void *data, std::size_t n) override;
    // Writes n bytes at the end of what was written so far.
    Failure append(const void *data, std::size_t n) override;
    // The whole output in one piece, with nothing written before it: written
    // to the target at once, once its room is reserved, and committed.
    Failure write_whole(const void *data, std::size_t size) override;

    // The output is complete: puts it in place, copying what waited in the
    // temporary file through buffer[0 .. capacity) (or a block of its own).
    Failure commit(void *buffer = nullptr, std::size_t capacity = 0) override;

    // The name to report the output's failures under: the path as given, or
    // "standard output" for that stream (named as a path, or opened as such).
    const std::string &label() const override;

    // The first failure this output returned, or none.
    const Failure &failure() const override { return failure_; }

    // Whether bytes have been written to the output itself (not to a staged
    // or temporary file): from then on a failure can leave part of the
    // output written.
    bool reached_output() const { return reached_; }

  private:
    // Remembers the first failure, and returns f.
    Failure keep(Failure f);
    // Opens the output named by open_when_written(), once.
    Failure open_named();
    Failure write(std::uint64_t offset, const void *data, std::size_t n);
    Failure put_whole(const void *data, std::size_t size);
    Failure finish(void *buffer, std::size_t capacity);
    // Writes to the temporary file, making it first.
    Failure hold_back(std::uint64_t offset, const void *data, std::size_t n);
    // Makes the temporary file the output waits in, unless it is there.
    Failure make_held();
    // Moves what the staged file holds to the temporary file; from here on
    // the output is written as one that is not staged.
    Failure unstage();
    // Makes sure `size` bytes fit in the target (OutputFile::reserve); a
    // replacement without room beside the old file writes it in place.
    Error reserve(std::uint64_t size);
    // Copies the temporary file's bytes to `to` at its position.
    Failure copy_out(platform::FileHandle to, void *buffer, std::size_t capacity);
    platform::FileHandle target() const;

    platform::OutputFile file_;
    bool standard_ = false;                          // the process's standard output, not file_
    bool direct_ = false;                            // standard_, written as the bytes come
    bool pending_ = false;                           // open_when_written(): not opened yet
    std::string path_;                               // open_when_written()'s path
    bool staged_ = false;                            // bytes go to the staged file itself
    platform::FileHandle held_ = platform::NO_FILE;  // the temporary file
    std::uint64_t end_ = 0;                          // the end of what was written so far
    bool reached_ = false;
    Failure failure_;
};

}  // namespace tessa
