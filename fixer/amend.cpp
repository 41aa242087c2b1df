#include "fixer/amend.h"

#include "common/cli.h"
#include "common/codes_format.h"
#include "common/crc32.h"
#include "common/le.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

namespace tessa::fixer {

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
    Error error;
    std::uint32_t crc = 0;
};

// Marks "read from the file position" for checksum_part.
constexpr std::uint64_t AT_POSITION = UINT64_MAX;

// Folds `length` bytes into a CRC through buf: read from the file position
// when offset is AT_POSITION, else from offset. A short read means the file
// ends before the payload does.
PartSum checksum_part(platform::FileHandle file, unsigned char *buf, std::uint64_t offset,
                      std::size_t length) {
    PartSum sum;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t want = std::min<std::uint64_t>(length - done, BLOCK_SIZE);
        std::size_t got = 0;
        Error e = offset == AT_POSITION
                      ? platform::read_full(file, buf, want, &got)
                      : platform::pread_full(file, buf, want, offset + done, &got);
        if (e) {
            return PartSum{std::move(e), 0};
        }
        if (got < want) {
            return PartSum{Error::invalid(), 0};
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
PartSum checksum_in_two(platform::FileHandle file, std::size_t size) {
    const std::size_t first = size / 2;
    const std::uint64_t second_offset = CODES_HEADER_SIZE + first;
    PartSum second;
    std::thread worker;
    try {
        worker =
            std::thread([&] { second = checksum_part(file, block2, second_offset, size - first); });
    } catch (const std::system_error &) {
        return checksum_part(file, block, CODES_HEADER_SIZE, size);
    }
    PartSum head = checksum_part(file, block, CODES_HEADER_SIZE, first);
    worker.join();
    if (head.error) {
        return head;
    }
    if (second.error) {
        return second;
    }
    return PartSum{NO_ERROR, crc32_msb_combine(head.crc, second.crc, size - first)};
}

}  // namespace

Error check_codes(platform::FileHandle file, CodesCheck *check, std::size_t parallel_min) {
    // The payload lies at a fixed offset, so the file must be seekable; a pipe
    // or FIFO is refused before any read, which on a FIFO opened for reading
    // and writing would wait forever.
    if (Error e = platform::seek(file, 0)) {
        return e;
    }
    // Only the checksum and the payload size are read; the three counts at
    // offsets 8..19 are not covered by the checksum and are never examined.
    std::uint8_t head[8];
    std::size_t got = 0;
    if (Error e = platform::read_full(file, head, sizeof head, &got)) {
        return e;
    }
    if (got < sizeof head) {
        return Error::invalid();
    }
    const std::uint32_t stored = load_u32le(head + CODES_CHECKSUM_OFFSET);
    const std::uint32_t size = load_u32le(head + CODES_PAYLOAD_SIZE_OFFSET);
    if (size > CODES_MAX_PAYLOAD_SIZE) {
        return Error::invalid();  // negative as a signed 32-bit value
    }
    // Seeking past the end of a short file succeeds; the read then comes back
    // short, so an 8-byte file with payload size 0 is a valid, empty payload.
    if (Error e = platform::seek(file, CODES_HEADER_SIZE)) {
        return e;
    }
    // A hint for a file not yet in the page cache (a larger read-ahead).
    platform::advise_sequential(file, CODES_HEADER_SIZE, size);
    PartSum sum;
    if (size >= parallel_min && size >= 2 && std::thread::hardware_concurrency() >= 2) {
        sum = checksum_in_two(file, size);
    } else {
        sum = checksum_part(file, block, AT_POSITION, size);
    }
    if (sum.error) {
        return std::move(sum.error);
    }
    *check = CodesCheck{stored, codes_checksum_from_crc(sum.crc)};
    return NO_ERROR;
}

namespace {

// Checks and fixes the open file; the error to report about it, if any.
// `closed` tells whether the file has been closed already.
Error amend(platform::FileHandle file, const char *path, bool *closed) {
    CodesCheck check;
    if (Error e = check_codes(file, &check)) {
        return e;
    }
    if (check.stored == check.computed) {
        std::printf("%s: Checksum OK: %08x\n", path, check.stored);
        return NO_ERROR;
    }
    // The report comes first, so it stands even if the rewrite fails.
    std::printf("%s: Checksum Fix: %08x -> %08x\n", path, check.stored, check.computed);
    std::fflush(stdout);
    std::uint8_t bytes[4];
    store_u32le(bytes, check.computed);
    if (Error e = platform::pwrite_full(file, bytes, sizeof bytes, CODES_CHECKSUM_OFFSET)) {
        return e;
    }
    *closed = true;
    return platform::close_file(file);
}

}  // namespace

int amend_codes_file(const char *path) {
    // Read-write without truncation: the file must exist, and only its first
    // four bytes may ever change.
    platform::FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read_write(path, &file)) {
        return report(e, path);
    }
    bool closed = false;
    const Error e = amend(file, path, &closed);
    if (!closed) {
        (void)platform::close_file(file);  // nothing was written
    }
    if (e) {
        return report(e, path);
    }
    if (Error out = finish_standard_output()) {
        return report(out, STANDARD_OUTPUT);
    }
    return 0;
}

}  // namespace tessa::fixer
