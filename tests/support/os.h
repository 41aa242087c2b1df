// Operating-system fixtures the tests share: files without a name, pipes,
// and a reader that empties a pipe slowly while a timer interrupts the
// writer, so that its writes come back short.
#pragma once

#include "common/platform/platform.h"

#include <cstddef>
#include <string>
#include <thread>

namespace tessa::test {

// An unnamed temporary file holding `bytes`, positioned at its start.
class AnonymousFile {
  public:
    explicit AnonymousFile(const std::string &bytes);
    ~AnonymousFile();
    AnonymousFile(const AnonymousFile &) = delete;
    AnonymousFile &operator=(const AnonymousFile &) = delete;

    platform::FileHandle handle() const { return file_; }
    // Everything in the file now, whatever its position.
    std::string contents() const;

  private:
    platform::FileHandle file_ = platform::NO_FILE;
};

// A pipe; both ends are closed with the object.
class Pipe {
  public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    platform::FileHandle read_end() const { return ends_[0]; }
    platform::FileHandle write_end() const { return ends_[1]; }
    // Writes bytes (less than the pipe holds) into the write end.
    void write(const std::string &bytes);
    void close_write();

  private:
    platform::FileHandle ends_[2] = {platform::NO_FILE, platform::NO_FILE};
};

// Reads a pipe to its end on a thread of its own, a small piece at a time
// with a pause after each, and keeps what it read.
class SlowReader {
  public:
    SlowReader(platform::FileHandle pipe, std::size_t piece, unsigned pause_microseconds);
    // Waits for the end of the input and returns everything read.
    std::string finish();

  private:
    std::string read_;
    std::thread thread_;
};

// POSIX only. While it exists, a signal with a handler that does nothing (and does not
// restart calls) interrupts this thread every `microseconds`: a write to a
// pipe that has taken some bytes then returns short.
class IntervalSignal {
  public:
    explicit IntervalSignal(unsigned microseconds);
    ~IntervalSignal();
    IntervalSignal(const IntervalSignal &) = delete;
    IntervalSignal &operator=(const IntervalSignal &) = delete;
    // How many signals arrived so far.
    static unsigned long count();
};

}  // namespace tessa::test
