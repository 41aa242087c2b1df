#include "fixer/amend.h"

#include "common/codes_format.h"
#include "common/crc32.h"
#include "common/fd_io.h"
#include "common/le.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The payload is folded into the CRC one block at a time; this bounds the
// program's memory whatever payload size a file claims. Each block is copied
// in by read() and checksummed while it is still in the CPU's second-level
// cache: 512 KiB measured fastest on a 1 GiB file in the page cache (fewer
// system calls than 128-256 KiB, while 1 MiB and more spill out of the
// cache). Mapping the file instead measured several times slower: the CRC
// ran far slower over freshly mapped page-cache pages than over a buffer
// the kernel had just filled, and mapping and unmapping windows cost more
// system time than the copy saved.
constexpr std::size_t BLOCK_SIZE = 512 * 1024;
alignas(4096) unsigned char block[BLOCK_SIZE];

CodesCheck read_error(int error) {
    return CodesCheck{CodesVerdict::ReadError, 0, 0, error};
}
CodesCheck invalid() {
    return CodesCheck{CodesVerdict::Invalid, 0, 0, 0};
}

void report_error(const char *path, int error) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(error));
}

}  // namespace

CodesCheck check_codes_fd(int fd) {
    // The payload lies at a fixed offset, so the file must be seekable; a pipe
    // or FIFO is refused before any read, which on a FIFO opened for reading
    // and writing would wait forever.
    if (::lseek(fd, 0, SEEK_CUR) < 0) {
        return read_error(errno);
    }
    // Only the checksum and the payload size are read; the three counts at
    // offsets 8..19 are not covered by the checksum and are never examined.
    std::uint8_t head[8];
    ssize_t got = tessa::read_full(fd, head, sizeof head);
    if (got < 0) {
        return read_error(errno);
    }
    if (got < static_cast<ssize_t>(sizeof head)) {
        return invalid();
    }
    const std::uint32_t stored = tessa::load_u32le(head);
    const std::uint32_t size = tessa::load_u32le(head + 4);
    if (size & 0x80000000u) {
        return invalid();  // negative as a signed 32-bit value
    }
    // Seeking past the end of a short file succeeds; the read then comes back
    // short, so an 8-byte file with payload size 0 is a valid, empty payload.
    if (::lseek(fd, static_cast<off_t>(CODES_HEADER_SIZE), SEEK_SET) < 0) {
        return read_error(errno);
    }
    // A hint for a file not yet in the page cache (a larger read-ahead); it
    // may fail harmlessly on files that are not regular.
    (void)::posix_fadvise(fd, static_cast<off_t>(CODES_HEADER_SIZE), static_cast<off_t>(size),
                          POSIX_FADV_SEQUENTIAL);
    std::uint32_t crc = 0;
    std::size_t remaining = size;
    while (remaining > 0) {
        const std::size_t want = remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE;
        got = tessa::read_full(fd, block, want);
        if (got < 0) {
            return read_error(errno);
        }
        if (static_cast<std::size_t>(got) < want) {
            return invalid();
        }
        crc = crc32_msb(crc, block, want);
        remaining -= want;
    }
    return CodesCheck{CodesVerdict::Valid, stored, codes_checksum_from_crc(crc), 0};
}

int amend_codes_file(const char *path) {
    // Read-write without truncation: the file must exist, and only its first
    // four bytes may ever change.
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        report_error(path, errno);
        return 1;
    }
    const CodesCheck check = check_codes_fd(fd);
    if (check.verdict != CodesVerdict::Valid) {
        if (check.verdict == CodesVerdict::Invalid) {
            std::fprintf(stderr, "%s: Not a cheats file or invalid\n", path);
        } else {
            report_error(path, check.error);
        }
        ::close(fd);
        return 1;
    }

    int status = 0;
    if (check.stored == check.computed) {
        std::printf("%s: Checksum OK: %08x\n", path, check.stored);
        ::close(fd);
    } else {
        // The report comes first, so it stands even if the rewrite fails.
        std::printf("%s: Checksum Fix: %08x -> %08x\n", path, check.stored, check.computed);
        std::fflush(stdout);
        std::uint8_t bytes[4];
        tessa::store_u32le(bytes, check.computed);
        if (::lseek(fd, 0, SEEK_SET) < 0 || !tessa::write_full(fd, bytes, sizeof bytes)) {
            report_error(path, errno);
            ::close(fd);
            return 1;
        }
        if (::close(fd) != 0) {
            report_error(path, errno);
            return 1;
        }
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
        status = 1;
    }
    return status;
}
