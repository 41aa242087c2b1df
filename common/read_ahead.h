// Reading a file on a second thread, a few blocks ahead of its reader.
//
// Copying a large file out of the system's cache is a good part of the time
// a program that streams it takes. On a second core, that copy overlaps the
// work done on the bytes already read: the reader takes whole blocks, in
// file order, from a small ring the thread keeps filled.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tessa {

class ReadAhead {
  public:
    // Room before each block, where a reader may put the bytes it still
    // needs of the block before (ByteSource keeps a record cut by the
    // block's edge together there).
    static constexpr std::size_t HEADROOM = 64;
    // Bytes past the end of each block that may be read (they hold nothing
    // of the input), so that short runs can be copied with one fixed-size move.
    static constexpr std::size_t SLACK = 64;

    struct Block {
        std::uint8_t *data = nullptr;  // HEADROOM writable bytes lie before it
        std::size_t size = 0;          // 0: the input has ended
    };

    // Reads `file` (not owned, not closed) from its position to its end in
    // blocks of `block_size` bytes, at most `count` (3 or more) of them in
    // memory at once. started() says whether the thread and its memory could
    // be had; if not, the file is untouched and the caller reads it itself.
    ReadAhead(platform::FileHandle file, std::size_t block_size, std::size_t count);
    // Stops the thread (a read under way completes first).
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    bool started() const { return thread_.joinable(); }

    // The next block of the file, or a block of size 0 at its end; a failed
    // read is the error, after the blocks read before it. The block handed
    // out before stays valid until the next call, so that its last bytes
    // can be carried over into the headroom of this one.
    Error next(Block *out);

    // Stops reading ahead: the blocks not yet handed out are dropped.
    void stop();

  private:
    void run();

    platform::FileHandle file_;
    std::size_t block_size_;
    std::size_t count_;
    std::size_t stride_;  // HEADROOM + block_size_ + SLACK
    std::unique_ptr<std::uint8_t[]> memory_;
    std::unique_ptr<std::size_t[]> sizes_;  // bytes read into each slot

    std::mutex mutex_;
    std::condition_variable filled_;  // a block was read, or reading ended
    std::condition_variable freed_;   // a slot came free, or stop
    std::uint64_t read_ = 0;          // blocks read so far
    std::uint64_t taken_ = 0;         // blocks handed out so far
    std::uint64_t released_ = 0;      // blocks whose slots the reader may refill
    bool ended_ = false;              // the reads have ended: end of file or error_
    bool stopping_ = false;
    Error error_;
    std::thread thread_;
};

}  // namespace tessa
