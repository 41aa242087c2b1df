// The file being dumped, as a byte source that can go back to any offset. A
// regular file is read through a fixed window, so memory stays the same
// whatever its size; a pipe or a device is read whole into memory first.
#pragma once

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessa::dumper {

class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Opens path for reading. A file that cannot seek (a pipe) is read whole
    // into memory, up to MAX_UNSEEKABLE_SIZE bytes (EFBIG past that limit).
    Error open(const char *path);

    // The file's bytes; only after open() succeeded.
    ByteSource &source() { return *source_; }

    static constexpr std::size_t MAX_UNSEEKABLE_SIZE = 64u << 20;

  private:
    platform::FileHandle file_ = platform::NO_FILE;  // open in window mode
    std::vector<std::uint8_t> held_;                 // a pipe's bytes, read whole
    std::vector<std::uint8_t> window_;               // the window of a regular file
    std::optional<ByteSource> source_;
};

}  // namespace tessa::dumper
