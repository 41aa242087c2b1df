// Random access to the bytes of the file being dumped. A regular file is
// read through a fixed window, so memory stays the same whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessa::dumper {

enum class ReadResult {
    Ok,     // every requested byte was copied
    End,    // the file ends before the last requested byte
    Error,  // the system failed the read; errno says why
};

class ByteSource {
  public:
    ByteSource() = default;
    ~ByteSource();
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    // Views `size` bytes at `data`, which must outlive the source.
    ByteSource(const void *data, std::size_t size);

    // Opens path for reading. A file that cannot seek (a pipe) is read whole
    // into memory, up to MAX_UNSEEKABLE_SIZE bytes. Returns false with errno
    // set (EFBIG past that limit).
    bool open(const char *path);

    // The number of bytes in the file.
    std::uint64_t size() const { return size_; }

    // Copies `length` bytes from `offset` into out.
    ReadResult read(std::uint64_t offset, void *out, std::size_t length);

    static constexpr std::size_t MAX_UNSEEKABLE_SIZE = 64u << 20;

  private:
    bool fill_window(std::uint64_t offset);

    int fd_ = -1;                         // the open file in window mode, else -1
    const std::uint8_t *data_ = nullptr;  // the bytes in memory mode
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> held_;    // a pipe's bytes, read whole
    std::vector<std::uint8_t> window_;  // window mode: bytes from window_start_
    std::uint64_t window_start_ = 0;
    std::size_t window_length_ = 0;
};

}  // namespace tessa::dumper
