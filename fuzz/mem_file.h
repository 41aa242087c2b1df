// An in-memory file for the fuzz targets that hand the code under test a
// descriptor or a path: each input is loaded into it in turn, and what the
// code left in it is read back.
#pragma once

#include "fuzz/fuzz_check.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <string>

namespace tessa::fuzz {

class MemFile {
  public:
    explicit MemFile(const char *name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        require_sys(fd_ >= 0, "memfd_create");
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    int fd() const { return fd_; }

    // A name for the file: the programs open it, or write through this
    // descriptor, as they would a file named on their command line.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // The file holds exactly these bytes, and is positioned at its start.
    void load(const void *data, std::size_t size) {
        require_sys(ftruncate(fd_, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, static_cast<const char *>(data) + done, size - done,
                                     static_cast<off_t>(done));
            require_sys(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
        require_sys(lseek(fd_, 0, SEEK_SET) == 0, "lseek");
    }

    // Everything the file holds now, whatever its position.
    std::string contents() const {
        const off_t end = lseek(fd_, 0, SEEK_END);
        require_sys(end >= 0, "lseek");
        std::string s(static_cast<std::size_t>(end), '\0');
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n =
                pread(fd_, s.data() + done, s.size() - done, static_cast<off_t>(done));
            require_sys(n > 0, "pread");
            done += static_cast<std::size_t>(n);
        }
        return s;
    }

  private:
    int fd_;
};

}  // namespace tessa::fuzz
