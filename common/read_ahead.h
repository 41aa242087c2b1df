// Reading a file on a second thread, a few blocks ahead of its reader.
//
// Copying a large file out of the system's cache is a good part of the time
// a program that streams it takes. Where the system can, the file is not
// copied at all: each block is a view of the cache, which the thread maps
// (and whose pages it makes present) ahead of the reader. Elsewhere the
// thread reads the blocks into memory of its own, and that copy overlaps the
// work done on the blocks before. Either way the reader takes whole blocks,
// in file order, from a small ring.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace tessa {

class ReadAhead {
  public:
    // Room before each block that holds the bytes just before it: a reader
    // that needs the last few bytes of the previous block together with the
    // first of this one finds them there (a view of the file has them in
    // place; a block read into memory leaves room for the reader to copy
    // them in, see Block::in_place).
    static constexpr std::size_t HEADROOM = 64;

    struct Block {
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;      // 0: the input has ended
        std::size_t readable = 0;  // bytes that may be read from data: size
                                   // and more (which are not the input's)
        // True when the HEADROOM bytes before data are the file's bytes just
        // before the block (a view); false when they are free room for the
        // reader, and `writable` is data as memory it may write.
        bool in_place = false;
        std::uint8_t *writable = nullptr;
    };

    // How the blocks reach memory: views of the system's cache where it can
    // map them (the default), or copies read into memory of the ReadAhead's.
    enum class Method : std::uint8_t { Views, Copies };

    // Reads `file` (not owned, not closed; a regular file of `size` bytes
    // when it was opened) from offset 0 to its end in blocks of `block_size`
    // bytes (a multiple of platform::view_alignment()), at most `count` (3
    // or more) of them in memory at once. started() says whether the thread
    // and its memory could be had; if not, the file is untouched and the
    // caller reads it itself.
    ReadAhead(platform::FileHandle file, std::uint64_t size, std::size_t block_size,
              std::size_t count, Method method = Method::Views);
    // Stops the thread (a read under way completes first).
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    bool started() const { return thread_.joinable(); }

    // The next block of the file, or a block of size 0 at its end; a failed
    // read is the error, after the blocks read before it. The block handed
    // out before stays valid until the next call.
    Error next(Block *out);

    // Once the reader is done with the blocks: stops reading, and says
    // whether all the bytes handed out were the file's. A page of a view that
    // could not be read (the file shrank while it was read, or its device
    // failed) was handed out as zeros: EIO.
    Error confirm();

  private:
    struct Slot {
        Block block;
        platform::FileView view;  // mapped for the block, if it is a view
    };

    void run();
    void stop();
    // Unmaps the slot's view, if it has one, noting whether it read as it should.
    void release_view(Slot &slot);
    // Fills `slot` with block `index`; false at the end of reading.
    bool fill(std::uint64_t index, Slot &slot);
    bool fill_view(std::uint64_t offset, Slot &slot);
    Error read_into(std::uint64_t offset, Slot &slot);

    platform::FileHandle file_;
    std::uint64_t size_;
    std::size_t block_size_;
    std::size_t count_;
    std::size_t stride_;  // HEADROOM + block_size_ + HEADROOM
    bool views_;          // blocks are views (until a mapping fails)
    std::unique_ptr<std::uint8_t[]> memory_;
    std::unique_ptr<Slot[]> slots_;

    std::mutex mutex_;
    std::condition_variable filled_;  // a block was read, or reading ended
    std::condition_variable freed_;   // a slot came free, or stop
    std::uint64_t read_ = 0;          // blocks read so far
    std::uint64_t taken_ = 0;         // blocks handed out so far
    std::uint64_t released_ = 0;      // blocks whose slots the thread may reuse
    bool ended_ = false;              // the reads have ended: end of file or error_
    bool stopping_ = false;
    std::atomic<bool> views_failed_{false};  // an unmapped view had a page fail
    Error error_;
    std::thread thread_;
};

}  // namespace tessa
