#include "fixer/amend.h"

#include "common/cli.h"
#include "common/codes_format.h"
#include "common/codes_walk.h"
#include "common/crc32.h"
#include "common/hex.h"
#include "common/le.h"
#include "common/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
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
    if (!codes_payload_size_valid(size)) {
        return Error::invalid();  // negative as a signed 32-bit value
    }
    // A hint for a file not yet in the page cache (a larger read-ahead).
    platform::advise_sequential(file, CODES_HEADER_SIZE, size);
    // A large payload is checksummed as two halves at once, one per core.
    const bool two = size >= parallel_min && std::thread::hardware_concurrency() >= 2;
    // Read at the payload's offsets, so that two threads share the descriptor.
    const codes::ReadAt read = [file](unsigned char *buffer, std::size_t n, std::uint64_t offset,
                                      std::size_t *got) {
        return platform::pread_full(file, buffer, n, offset, got);
    };
    codes::PayloadSum sum =
        codes::payload_crc(read, block, two ? block2 : nullptr, BLOCK_SIZE, size);
    if (sum.error) {
        return std::move(sum.error);
    }
    // A short read: the file ends before the payload does. An 8-byte file
    // with payload size 0 is a valid, empty payload.
    if (sum.short_at != codes::PayloadSum::WHOLE) {
        return Error::invalid();
    }
    *check = CodesCheck{stored, codes_checksum_from_crc(sum.crc)};
    return NO_ERROR;
}

Error check_codes_memory(const void *data, std::size_t size, CodesCheck *check) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    if (size < 8) {
        return Error::invalid();
    }
    const std::uint32_t stored = load_u32le(bytes + CODES_CHECKSUM_OFFSET);
    const std::uint32_t payload = load_u32le(bytes + CODES_PAYLOAD_SIZE_OFFSET);
    if (!codes_payload_size_valid(payload)) {
        return Error::invalid();
    }
    // As in a file: an empty payload needs nothing after the first eight
    // bytes, any other must lie whole from offset 20 on.
    const std::size_t present = size > CODES_HEADER_SIZE ? size - CODES_HEADER_SIZE : 0;
    if (present < payload) {
        return Error::invalid();
    }
    const std::uint8_t *start = bytes + std::min(size, CODES_HEADER_SIZE);
    *check = CodesCheck{stored, codes_checksum(start, payload)};
    return NO_ERROR;
}

namespace {

using platform::FileHandle;
using platform::FileInfo;

bool same_file(const FileInfo &a, const FileInfo &b) {
    return a.device == b.device && a.file == b.file;
}

// Whether `path` still names the open file: false when it was replaced (or
// removed) since it was opened, and the file checked is no longer the user's.
bool still_named(const char *path, FileHandle file) {
    FileInfo named;
    FileInfo open;
    return !platform::path_info(path, &named) && !platform::file_info(file, &open) &&
           same_file(named, open);
}

// Replacements that keep landing while the file is checked: after this many,
// the last file checked is reported as it was found.
constexpr int MAX_ATTEMPTS = 5;

// What one attempt came to.
enum class Outcome {
    Done,   // the OK or Fix line is printed; `error` says whether the fix failed
    Retry,  // the file was replaced while it was checked: check the new one
};

// Writes the right checksum into the file that was checked, through a
// descriptor opened for writing only now, and only if it is still that file.
// Retry when the path names another file by now.
Error fix(const char *path, FileHandle checked, std::uint32_t computed, bool *retry) {
    FileHandle writable = platform::NO_FILE;
    if (Error e = platform::open_read_write(path, &writable)) {
        return e;
    }
    FileInfo was;
    FileInfo is;
    if (platform::file_info(checked, &was) || platform::file_info(writable, &is) ||
        !same_file(was, is)) {
        (void)platform::close_file(writable);
        *retry = true;
        return Error::system(EAGAIN);
    }
    std::uint8_t bytes[4];
    store_u32le(bytes, computed);
    Error e = platform::pwrite_full(writable, bytes, sizeof bytes, CODES_CHECKSUM_OFFSET);
    Error closed = platform::close_file(writable);
    return e ? std::move(e) : std::move(closed);
}

// Checks the file at path (opened read-only: a file with a right checksum
// needs nothing more, even on a read-only mount or with mode 0444) and fixes
// it when it is wrong. Prints the OK or Fix line, unflushed; returns the
// error to report about the file, if any.
Error check_and_fix(const char *path, const std::string &shown, bool last, Outcome *outcome) {
    *outcome = Outcome::Done;
    FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read_now(path, &file)) {
        return e;
    }
    // The lock keeps the check and the fix apart from a tessaport writing
    // this file in place.
    (void)platform::lock_file(file);
    CodesCheck check;
    if (Error e = check_codes(file, &check)) {
        (void)platform::close_file(file);
        return e;
    }
    if (!last && !still_named(path, file)) {
        (void)platform::close_file(file);
        *outcome = Outcome::Retry;  // replaced meanwhile
        return NO_ERROR;
    }
    if (check.stored == check.computed) {
        (void)platform::close_file(file);
        std::fputs(checksum_line(shown, check).c_str(), stdout);
        return NO_ERROR;
    }
    bool retry = false;
    Error e = fix(path, file, check.computed, &retry);
    (void)platform::close_file(file);
    if (retry && !last) {
        *outcome = Outcome::Retry;
        return NO_ERROR;
    }
    // The Fix line stands whether or not the rewrite worked: it says what the
    // file holds and what it should hold.
    std::fputs(checksum_line(shown, check).c_str(), stdout);
    return e;
}

}  // namespace

std::string checksum_line(std::string_view shown, const CodesCheck &check) {
    std::string line(shown);
    if (check.stored == check.computed) {
        line += ": Checksum OK: " + hex_word(check.stored);
    } else {
        line += ": Checksum Fix: " + hex_word(check.stored) + " -> " + hex_word(check.computed);
    }
    return line + '\n';
}

int run_tessamend(const char *path) {
    const std::string shown = printable_path(path);
    // A report pipe closed early must not stop the fix: the write fails with
    // EPIPE instead, and the failure is reported once the file is fixed.
    platform::ignore_broken_pipe();
    for (int attempt = 1;; ++attempt) {
        Outcome outcome = Outcome::Done;
        if (Error e = check_and_fix(path, shown, attempt == MAX_ATTEMPTS, &outcome)) {
            (void)finish_standard_output();  // the Fix line, if any, before the failure
            return report(e, path);
        }
        if (outcome == Outcome::Done) {
            break;
        }
    }
    if (Error out = finish_standard_output()) {
        return report(out, STANDARD_OUTPUT);
    }
    return 0;
}

}  // namespace tessa::fixer
