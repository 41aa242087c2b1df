#include "fixer/amend.h"

#include "common/codes_format.h"
#include "common/crc32.h"
#include "common/fd_io.h"
#include "common/le.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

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
// The second half's buffer when a large payload is read by two threads.
alignas(4096) unsigned char block2[BLOCK_SIZE];

// The CRC (from 0) of one stretch of the payload, or why it could not be had.
struct PartSum {
    CodesVerdict verdict = CodesVerdict::Valid;
    std::uint32_t crc = 0;
    int error = 0;
};

// Folds `length` bytes into a CRC through buf: read() from the file position
// when offset is negative, else pread() from offset. A short read means the
// file ends before the payload does.
PartSum checksum_part(int fd, unsigned char *buf, off_t offset, std::size_t length) {
    PartSum sum;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t want = std::min<std::uint64_t>(length - done, BLOCK_SIZE);
        const ssize_t got = offset < 0 ? tessa::read_full(fd, buf, want)
                                       : tessa::pread_full(fd, buf, want, offset + done);
        if (got < 0) {
            return PartSum{CodesVerdict::ReadError, 0, errno};
        }
        if (static_cast<std::size_t>(got) < want) {
            return PartSum{CodesVerdict::Invalid, 0, 0};
        }
        sum.crc = crc32_msb(sum.crc, buf, want);
        done += want;
    }
    return sum;
}

// A large payload is checksummed as two halves at once, one per core: a
// single thread is bound by copying the bytes out of the page cache, and two
// copy (and checksum) nearly twice as fast. The halves' CRCs are joined by
// crc32_msb_combine. When the file is short, the failure of the first half
// in file order is the one reported, as a single pass would report it.
PartSum checksum_in_two(int fd, std::size_t size) {
    const std::size_t first = size / 2;
    const auto second_offset = static_cast<off_t>(CODES_HEADER_SIZE + first);
    PartSum second;
    std::thread worker;
    try {
        worker =
            std::thread([&] { second = checksum_part(fd, block2, second_offset, size - first); });
    } catch (const std::system_error &) {
        return checksum_part(fd, block, static_cast<off_t>(CODES_HEADER_SIZE), size);
    }
    const PartSum head = checksum_part(fd, block, static_cast<off_t>(CODES_HEADER_SIZE), first);
    worker.join();
    if (head.verdict != CodesVerdict::Valid) {
        return head;
    }
    if (second.verdict != CodesVerdict::Valid) {
        return second;
    }
    return PartSum{CodesVerdict::Valid, crc32_msb_combine(head.crc, second.crc, size - first), 0};
}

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

CodesCheck check_codes_fd(int fd, std::size_t parallel_min) {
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
    PartSum sum;
    if (size >= parallel_min && size >= 2 && std::thread::hardware_concurrency() >= 2) {
        sum = checksum_in_two(fd, size);
    } else {
        sum = checksum_part(fd, block, -1, size);
    }
    if (sum.verdict != CodesVerdict::Valid) {
        return CodesCheck{sum.verdict, 0, 0, sum.error};
    }
    const std::uint32_t crc = sum.crc;
    return CodesCheck{CodesVerdict::Valid, stored, codes_checksum_from_crc(crc), 0};
}

CodesCheck check_codes_memory(const std::uint8_t *data, std::size_t size) {
    if (size < 8) {
        return invalid();
    }
    const std::uint32_t stored = tessa::load_u32le(data);
    const std::uint32_t payload = tessa::load_u32le(data + 4);
    if (payload & 0x80000000u) {
        return invalid();
    }
    // As in a file: an empty payload needs no bytes after the first eight,
    // any other must lie whole from offset 20 on.
    if (payload > 0 && (size < CODES_HEADER_SIZE || size - CODES_HEADER_SIZE < payload)) {
        return invalid();
    }
    const std::uint32_t crc = crc32_msb(0, data + CODES_HEADER_SIZE, payload);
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
