// Fault tests of the real tessamend binary: a small address space, files the
// user may not open for writing, inputs that cannot seek, and standard
// streams that fail or are closed. Every failure must be one line on
// standard error and exit status 1, and no byte of the file may change
// except, on a successful fix, the four checksum bytes.
#include "common/codes_format.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TESSA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSA_UNDER_ASAN 1
#endif
#endif

namespace {

using tessa::test::ProcessOptions;
using tessa::test::ProcessResult;
using tessa::test::read_file;
using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::write_file;

std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

std::string hex8(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string codes_file(std::uint32_t checksum, const std::string &payload) {
    return u32le(checksum) + u32le(static_cast<std::uint32_t>(payload.size())) + u32le(1) +
           u32le(1) + u32le(1) + payload;
}

// One group "X" holding one cheat "Y" with the code line 1, 2; checksum e7724105.
const std::string EXAMPLE_PAYLOAD("\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\0\0\0\x02\0\0\0", 18);
const std::string NEEDS_FIX = codes_file(CHECKSUM_PLACEHOLDER, EXAMPLE_PAYLOAD);
const std::string ALREADY_OK = codes_file(0xE7724105, EXAMPLE_PAYLOAD);
// Claims a one-byte payload that is not there.
const std::string INVALID = u32le(0) + u32le(1) + std::string(12, '\0');

ProcessResult amend(const std::string &path, std::function<void()> in_child = {}) {
    ProcessOptions options;
    options.in_child = std::move(in_child);
    return run_process({TESSAMEND_PATH, path}, options);
}

// After a run that may have fixed the file: nothing but the four checksum
// bytes changed, and those hold either the old value or the computed one.
void expect_old_or_fixed(const std::string &after, const std::string &before,
                         std::uint32_t computed) {
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(4), before.substr(4));
    const std::string head = after.substr(0, 4);
    EXPECT_TRUE(head == before.substr(0, 4) || head == u32le(computed));
}

TEST(TessamendFaults, RunsWithinA64MiBAddressSpace) {
#ifdef TESSA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory; an address-space "
                    "limit stops it before main";
#endif
    const auto limit = [] {
        const rlimit r{64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &r);
    };
    TempDir dir;

    // A 20-byte file whose header claims the largest payload size allowed.
    const std::string huge_path = dir.file("huge.codes");
    const std::string huge = u32le(CHECKSUM_PLACEHOLDER) + u32le(0x7FFFFFFF) + std::string(12, 0);
    write_file(huge_path, huge);
    auto r = amend(huge_path, limit);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, huge_path + ": Not a cheats file or invalid\n");
    EXPECT_EQ(read_file(huge_path), huge);

    // A valid file of several MiB is checked and fixed under the same limit.
    std::string payload(6u << 20, '\0');
    std::mt19937 rng(7);
    for (char &c : payload) {
        c = static_cast<char>(rng());
    }
    const std::uint32_t sum = codes_checksum(payload.data(), payload.size());
    const std::string big_path = dir.file("big.codes");
    const std::string big = codes_file(CHECKSUM_PLACEHOLDER, payload);
    write_file(big_path, big);
    r = amend(big_path, limit);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, big_path + ": Checksum Fix: deadbeef -> " + hex8(sum) + "\n");
    const std::string after = read_file(big_path);
    EXPECT_EQ(after.substr(0, 4), u32le(sum));
    EXPECT_TRUE(after.substr(4) == big.substr(4));
}

// The unprivileged user the permission tests run as when the suite runs as
// root, for whom permission bits do not apply.
constexpr uid_t NOBODY = 65534;
constexpr int CANNOT_DROP = 125;

TEST(TessamendFaults, RefusesFilesItMayNotWrite) {
    TempDir dir;
    // The program and the files must be reachable by the unprivileged user.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string program = dir.file("tessamend");
    std::filesystem::copy_file(TESSAMEND_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    struct Case {
        const char *name;
        mode_t mode;
    };
    const Case cases[] = {
        {"unreadable.codes", 0000},
        {"read-only.codes", 0444},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, NEEDS_FIX);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

        ProcessOptions options;
        options.in_child = [] {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
                _exit(CANNOT_DROP);
            }
        };
        const auto r = run_process({program, path}, options);
        if (r.exit_status == CANNOT_DROP) {
            GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
        }
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, path + ": Permission denied\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(read_file(path), NEEDS_FIX);
    }
}

TEST(TessamendFaults, PipeInputCannotSeek) {
    // /dev/stdin names a pipe that already holds a whole codes file.
    const auto r = amend("/dev/stdin", [] {
        int p[2];
        if (pipe(p) != 0 || write(p[1], NEEDS_FIX.data(), NEEDS_FIX.size()) < 0) {
            _exit(126);
        }
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
    });
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "/dev/stdin: Illegal seek\n");
}

// A FIFO opened for reading and writing never reaches end of file, so a
// reader that does not check first that it can seek waits forever.
TEST(TessamendFaults, EmptyFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto r = amend(path, [] { alarm(10); });
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": Illegal seek\n");
}

// Points a standard stream of the child at a device, or closes it.
std::function<void()> stream_to(int fd, const char *device) {
    return [fd, device] {
        if (device == nullptr) {
            close(fd);
            return;
        }
        const int d = open(device, O_WRONLY);
        if (d < 0 || dup2(d, fd) < 0) {
            _exit(126);
        }
        close(d);
    };
}

struct StreamCase {
    const char *what;
    std::function<void()> setup;
    const std::string &file;
    int status;
    std::string out;  // "<path>" stands for the file's path
    std::string err;
};

void run_stream_cases(const std::vector<StreamCase> &cases) {
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("in.codes");
        write_file(path, c.file);
        const auto r = amend(path, c.setup);
        const auto with_path = [&](std::string s) {
            for (std::size_t at; (at = s.find("<path>")) != std::string::npos;) {
                s.replace(at, 6, path);
            }
            return s;
        };
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, with_path(c.out));
        EXPECT_EQ(r.err, with_path(c.err));
        expect_old_or_fixed(read_file(path), c.file, 0xE7724105);
    }
}

TEST(TessamendFaults, ReportsAFullStandardOutput) {
    run_stream_cases({
        {"fix", stream_to(1, "/dev/full"), NEEDS_FIX, 1, "",
         "standard output: No space left on device\n"},
        {"ok", stream_to(1, "/dev/full"), ALREADY_OK, 1, "",
         "standard output: No space left on device\n"},
    });
}

// With a standard stream closed, the file opened next takes its descriptor;
// report lines must still never be written into the file.
TEST(TessamendFaults, ClosedStandardStreamsNeverReachTheFile) {
    run_stream_cases({
        {"stdout closed, fix", stream_to(1, nullptr), NEEDS_FIX, 1, "",
         "standard output: Bad file descriptor\n"},
        {"stdout closed, ok", stream_to(1, nullptr), ALREADY_OK, 1, "",
         "standard output: Bad file descriptor\n"},
        {"stderr closed, fix", stream_to(2, nullptr), NEEDS_FIX, 0,
         "<path>: Checksum Fix: deadbeef -> e7724105\n", ""},
        {"stderr closed, invalid", stream_to(2, nullptr), INVALID, 1, "", ""},
    });
}

}  // namespace
