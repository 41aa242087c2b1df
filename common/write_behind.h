// Writing a stream on a second thread, a few buffers behind its writer.
//
// Copying a large output into the system's cache is a good part of the time
// a program that streams it takes, after its reads (see read_ahead.h). Here
// the writer fills one of a ring of buffers while a thread of its own writes
// the ones before it, in order, so that the copy overlaps the work that fills
// the next buffer on a second core.
//
// The first write is done in step, on the writer's thread, so that whatever
// it sets up (an output opened, a temporary file registered for the signal
// handlers) is set up there; the thread starts after it. A failed write stops
// the thread's writes; the writer learns of it at its next append() or at
// settle().
//
// It is itself the output it wraps: appends go through the thread, in order;
// anything else (a write at an offset, the commit) waits for the thread's
// writes and is done on the writer's thread.
#pragma once

#include "common/error.h"
#include "common/output.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tessa {

class WriteBehind final : public PositionalOutput {
  public:
    // The most buffers in the ring.
    static constexpr std::size_t MAX_BUFFERS = 8;

    // Appends to `to` (not owned) through `count` (2 to MAX_BUFFERS) buffers
    // of `capacity` bytes. Without the memory for them, or a thread, every
    // write is done in step. to.append() is called on the thread (the first
    // call, and any after stop(), on the writer's own).
    WriteBehind(PositionalOutput &to, std::size_t capacity, std::size_t count);
    // Stops the thread, after the writes queued.
    ~WriteBehind() override;
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // Hands over n bytes. The buffer next_buffer() gave goes to the thread
    // as it is; other memory (the writer's own, which it reuses once this
    // returns) is copied into the ring, a buffer at a time. The failure of
    // an earlier write, if one failed.
    Failure append(const void *data, std::size_t n) override;

    // Once the thread's writes are done (stop()), on the writer's thread.
    Failure write_at(std::uint64_t offset, const void *data, std::size_t n) override;
    Failure write_whole(const void *data, std::size_t size) override;
    Failure commit(void *buffer = nullptr, std::size_t capacity = 0) override;

    // The output's.
    const std::string &label() const override { return to_.label(); }
    const Failure &failure() const override { return to_.failure(); }

    // The buffer to fill after a write(), of `capacity` bytes: the next of
    // the ring once one is free, or `current` while writes are done in step.
    std::uint8_t *next_buffer(std::uint8_t *current);

    // Waits until every byte handed over is written; the failure that
    // stopped a write, if any.
    Failure settle();

    // Writes what is queued and ends the thread; the first failure, if any.
    // Later writes are done in step.
    Failure stop();

  private:
    std::uint8_t *slot(std::uint64_t index) {
        return memory_.get() + static_cast<std::size_t>(index % count_) * capacity_;
    }

    // Waits until the buffer at queued_ is free: every write but count_ - 1
    // is done. The failure of a write, if one failed.
    Failure wait_free();
    // Queues the buffer at queued_, holding `size` bytes.
    Failure hand_over(std::size_t size);
    void run();
    bool error_now();

    PositionalOutput &to_;
    std::size_t capacity_;
    std::size_t count_;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::size_t sizes_[MAX_BUFFERS] = {};
    bool tried_ = false;  // the first write went out, and the thread was tried

    std::mutex mutex_;
    std::condition_variable queued_cv_;   // a buffer was queued, or stop
    std::condition_variable written_cv_;  // a buffer was written
    std::uint64_t queued_ = 0;            // buffers handed to the thread
    std::uint64_t written_ = 0;           // buffers it is done with
    bool stopping_ = false;
    Failure error_;
    std::thread thread_;
};

}  // namespace tessa
