// Fuzz target for the checksum fixer. The input is the whole content of a
// codes file. It goes through check_codes (verdict, stored and computed
// checksum) and then through run_tessamend (report and in-place rewrite);
// both are held against a plain reading of the format written here from
// scratch, with a CRC computed bit by bit.
#include "common/le.h"
#include "fixer/amend.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/mem_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace tessa::fixer;
using tessa::fuzz::require;
using tessa::fuzz::require_sys;
// The codes CRC from its definition: polynomial 0x04C11DB7, each byte entering
// top bit first, register starting at 0, no reflection, no final inversion.
std::uint32_t crc_bitwise(const std::uint8_t *p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

struct Expected {
    bool valid;
    std::uint32_t stored;
    std::uint32_t computed;
};

// What the fixer must conclude: the checksum and the payload size come from
// the first 8 bytes; the payload starts at offset 20 whatever the file's
// length, so an empty payload needs no bytes there at all.
Expected expect(const std::uint8_t *data, std::size_t size) {
    if (size < 8) {
        return {false, 0, 0};
    }
    const std::uint32_t stored = tessa::load_u32le(data);
    const std::uint32_t payload = tessa::load_u32le(data + 4);
    if (payload > 0x7FFFFFFFu) {
        return {false, 0, 0};
    }
    if (payload > 0 && (size < 20 || size - 20 < payload)) {
        return {false, 0, 0};
    }
    const std::uint8_t *start = payload > 0 ? data + 20 : data;
    return {true, stored, crc_bitwise(start, payload) ^ 0x5FA27ED6u};
}

// The in-memory file that holds each input in turn, and /dev/null for the
// fixer's report lines, which the checks below read from the file instead.
struct Harness {
    tessa::fuzz::MemFile file{"codes"};
    int null_fd;
    int saved_stderr;

    Harness() {
        null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        require_sys(null_fd >= 0, "/dev/null");
        std::fflush(stdout);
        require_sys(dup2(null_fd, STDOUT_FILENO) >= 0, "dup2");
        saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        require_sys(saved_stderr >= 0, "dup stderr");
    }

    // The fixer's failure messages go to /dev/null while it runs.
    int amend() {
        require_sys(dup2(null_fd, STDERR_FILENO) >= 0, "dup2");
        const int status = run_tessamend(file.path().c_str());
        require_sys(dup2(saved_stderr, STDERR_FILENO) >= 0, "dup2");
        return status;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Harness h;
    const Expected want = expect(data, size);

    h.file.load(data, size);
    CodesCheck got;
    const tessa::Error error = check_codes(h.file.fd(), &got);
    require(error.kind != tessa::ErrorKind::System, "read error on an in-memory file");
    require(!error == want.valid, "wrong verdict");
    if (want.valid) {
        require(got.stored == want.stored, "wrong stored checksum");
        require(got.computed == want.computed, "wrong computed checksum");
    }

    // The same file read as two halves at once, as large payloads are.
    h.file.load(data, size);
    CodesCheck split;
    const tessa::Error split_error = check_codes(h.file.fd(), &split, 1);
    require(split_error.kind == error.kind, "two halves: wrong verdict");
    require(split.computed == got.computed, "two halves: wrong computed checksum");

    // The whole program path: only the four checksum bytes may change, and
    // only when a valid file holds a wrong checksum.
    h.file.load(data, size);
    const int status = h.amend();
    require(status == (want.valid ? 0 : 1), "wrong exit status");
    const std::string after = h.file.contents();
    require(after.size() == size, "file length changed");
    const bool rewritten = want.valid && want.stored != want.computed;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t expected = data[i];
        if (rewritten && i < 4) {
            expected = static_cast<std::uint8_t>(want.computed >> (8 * i));
        }
        require(static_cast<std::uint8_t>(after[i]) == expected,
                "file bytes differ from the expected result");
    }
    return 0;
}
