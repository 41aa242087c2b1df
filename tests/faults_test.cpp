// Fault tests of the real binaries.
//
// tessamend: a small address space, files the user may not open for writing
// (modes, a read-only mount), inputs that cannot seek, and standard streams
// that fail, are closed, or lose their reader before the report. No byte of
// the file may change except, on a successful fix, the four checksum bytes.
//
// tessaport: a small address space, and inputs that are pipes, devices or
// unreadable. An existing output must come out of every failure as it was,
// with no temporary file left beside it. How the programs write their output
// (signals during the write among it) is in output_policy_test.cpp.
//
// Every failure must be one line on standard error and exit status 1.
#include "common/codes_format.h"
#include "common/hex.h"
#include "tests/support/asan.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
// The helpers serve fault injections that only POSIX systems offer.
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace {

using tessa::CHECKSUM_PLACEHOLDER;
using tessa::codes_checksum;

using tessa::test::names_in;
using tessa::test::ProcessOptions;
using tessa::test::read_file;
using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::write_file;

using tessa::test::u32le;

using tessa::test::child_setup;
using tessa::test::CODES_EXAMPLE;
using tessa::test::codes_file;
using tessa::test::EXAMPLE_PAYLOAD;
using tessa::test::PREVIOUS;
using tessa::test::tessamend;
using tessa::test::tessaport;

// The shared example's codes file (CODES_EXAMPLE) as tessamend fixes it.
const std::string ALREADY_OK = codes_file(0xE7724105, EXAMPLE_PAYLOAD);
// Claims a one-byte payload that is not there.
const std::string CUT_CODES = u32le(0) + u32le(1) + std::string(12, '\0');

// After a run that may have fixed the file: nothing but the four checksum
// bytes changed, and those hold either the old value or the computed one.
void expect_old_or_fixed(const std::string &after, const std::string &before,
                         std::uint32_t computed) {
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(4), before.substr(4));
    const std::string head = after.substr(0, 4);
    EXPECT_TRUE(head == before.substr(0, 4) || head == u32le(computed));
}

#ifndef _WIN32
// Run in the child: at most 64 MiB of address space, far below what the
// sizes and counts claimed by the hostile files would take if believed.
const auto limit_address_space = tessa::test::address_space_limit(64u << 20);
#endif

TEST(TessamendFaults, RunsWithinA64MiBAddressSpace) {
#ifdef _WIN32
    GTEST_SKIP() << "address-space limits (setrlimit) are POSIX";
#else
#ifdef TESSA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory; an address-space "
                    "limit stops it before main";
#endif
    TempDir dir;

    // A 20-byte file whose header claims the largest payload size allowed.
    const std::string huge_path = dir.file("huge.codes");
    const std::string huge = u32le(CHECKSUM_PLACEHOLDER) + u32le(0x7FFFFFFF) + std::string(12, 0);
    write_file(huge_path, huge);
    auto r = tessamend({huge_path}, child_setup(limit_address_space));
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
    r = tessamend({big_path}, child_setup(limit_address_space));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, big_path + ": Checksum Fix: deadbeef -> " + tessa::hex_word(sum) + "\n");
    const std::string after = read_file(big_path);
    EXPECT_EQ(after.substr(0, 4), u32le(sum));
    EXPECT_TRUE(after.substr(4) == big.substr(4));
#endif
}

// The unprivileged user the permission tests run as when the suite runs as
// root, for whom permission bits do not apply.
#ifndef _WIN32
using tessa::test::as_nobody;
using tessa::test::CANNOT_DROP;
using tessa::test::copy_program;
using tessa::test::Mount;
using tessa::test::NOBODY;
#endif

TEST(TessamendFaults, RefusesFilesItMayNotWrite) {
#ifdef _WIN32
    GTEST_SKIP()
        << "file modes and uids are POSIX; the read-only attribute has its own Windows case";
#else
    TempDir dir;
    // The program and the files must be reachable by the unprivileged user.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string program = dir.file("tessamend");
    std::filesystem::copy_file(TESSAMEND_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    struct Case {
        const char *name;
        mode_t mode;
        bool checked;  // readable: checked, so the Fix line comes before the failure
    };
    const Case cases[] = {
        {"unreadable.codes", 0000, false},
        {"read-only.codes", 0444, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        write_file(path, CODES_EXAMPLE);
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
        EXPECT_EQ(r.out, c.checked ? path + ": Checksum Fix: deadbeef -> e7724105\n" : "");
        EXPECT_EQ(r.err, path + ": Permission denied\n");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(read_file(path), CODES_EXAMPLE);
    }
#endif
}

// A file tessamend may read but not write is checked; only a fix fails.
TEST(TessamendFaults, ChecksFilesItCannotWrite) {
#ifdef _WIN32
    GTEST_SKIP()
        << "modes, the unprivileged user and mounts are POSIX; Windows has its own read-only case";
#else
    TempDir top;
    std::filesystem::permissions(top.path(), std::filesystem::perms(0755));
    const std::string program = copy_program(TESSAMEND_PATH, top);
    const std::string ro_dir = top.file("ro");
    ASSERT_EQ(mkdir(ro_dir.c_str(), 0755), 0);
    const std::string ok_path = ro_dir + "/ok.codes";
    const std::string fix_path = ro_dir + "/fix.codes";

    struct Case {
        const char *what;
        const std::string &path;
        const std::string &bytes;
        int status;
        std::string out;
        std::string err;
    };
    const auto run_cases = [&](const std::function<void()> &as, const std::string &error) {
        const Case cases[] = {
            {"right checksum", ok_path, ALREADY_OK, 0, ok_path + ": Checksum OK: e7724105\n", ""},
            {"wrong checksum", fix_path, CODES_EXAMPLE, 1,
             fix_path + ": Checksum Fix: deadbeef -> e7724105\n", fix_path + ": " + error + "\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const auto r = run_process({program, c.path}, child_setup(as));
            if (r.exit_status == CANNOT_DROP) {
                GTEST_SKIP() << "cannot switch to an unprivileged user";
            }
            EXPECT_EQ(r.exit_status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(read_file(c.path), c.bytes);
        }
    };
    {
        SCOPED_TRACE("mode 0444, unprivileged user");
        write_file(ok_path, ALREADY_OK);
        write_file(fix_path, CODES_EXAMPLE);
        ASSERT_EQ(chmod(ok_path.c_str(), 0444), 0);
        ASSERT_EQ(chmod(fix_path.c_str(), 0444), 0);
        run_cases(as_nobody(), "Permission denied");
    }
    {
        SCOPED_TRACE("read-only mount");
        Mount mount = Mount::tmpfs(ro_dir, "size=64k,mode=0755");
        if (!mount.ok()) {
            GTEST_SKIP() << mount.why();
        }
        write_file(ok_path, ALREADY_OK);
        write_file(fix_path, CODES_EXAMPLE);
        if (!mount.make_read_only()) {
            GTEST_SKIP() << mount.why();
        }
        run_cases({}, "Read-only file system");
    }
#endif
}

TEST(TessamendFaults, PipeInputCannotSeek) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdin and fork are POSIX";
#else
    // /dev/stdin names a pipe that already holds a whole codes file.
    const auto r = tessamend(
        {"/dev/stdin"}, child_setup([] {
            int p[2];
            if (pipe(p) != 0 || write(p[1], CODES_EXAMPLE.data(), CODES_EXAMPLE.size()) < 0) {
                _exit(126);
            }
            dup2(p[0], 0);
            close(p[0]);
            close(p[1]);
        }));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "/dev/stdin: Illegal seek\n");
#endif
}

// A FIFO opened for reading and writing never reaches end of file, so a
// reader that does not check first that it can seek waits forever.
TEST(TessamendFaults, EmptyFifoIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs are POSIX";
#else
    TempDir dir;
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto r = tessamend({path}, child_setup([] { alarm(10); }));
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path + ": Illegal seek\n");
#endif
}

#ifndef _WIN32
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
#endif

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
        const auto r = tessamend({path}, child_setup(c.setup));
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
#ifdef _WIN32
    GTEST_SKIP() << "/dev/full is POSIX";
#else
    run_stream_cases({
        {"fix", stream_to(1, "/dev/full"), CODES_EXAMPLE, 1, "",
         "standard output: No space left on device\n"},
        {"ok", stream_to(1, "/dev/full"), ALREADY_OK, 1, "",
         "standard output: No space left on device\n"},
    });
#endif
}

// With a standard stream closed, the file opened next takes its descriptor;
// report lines must still never be written into the file.
TEST(TessamendFaults, ClosedStandardStreamsNeverReachTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "closing a child's descriptors needs fork";
#else
    run_stream_cases({
        {"stdout closed, fix", stream_to(1, nullptr), CODES_EXAMPLE, 1, "",
         "standard output: Bad file descriptor\n"},
        {"stdout closed, ok", stream_to(1, nullptr), ALREADY_OK, 1, "",
         "standard output: Bad file descriptor\n"},
        {"stderr closed, fix", stream_to(2, nullptr), CODES_EXAMPLE, 0,
         "<path>: Checksum Fix: deadbeef -> e7724105\n", ""},
        {"stderr closed, invalid", stream_to(2, nullptr), CUT_CODES, 1, "", ""},
    });
#endif
}

// `tessamend f.codes | true`: the reader of the report is gone before the
// report is written. The fix is made all the same, and the closed pipe is a
// failure of the run.
TEST(TessamendFaults, FixesTheFileWhenTheReportCannotBeRead) {
#ifdef _WIN32
    GTEST_SKIP() << "redirecting a child's descriptors needs fork";
#else
    TempDir dir;
    const std::string path = dir.file("in.codes");
    write_file(path, CODES_EXAMPLE);
    const auto r = tessamend({path}, child_setup([] {
                                 int p[2];
                                 if (pipe(p) != 0 || dup2(p[1], 1) < 0) {
                                     _exit(126);
                                 }
                                 close(p[0]);
                                 close(p[1]);
                                 signal(SIGPIPE, SIG_DFL);
                             }));
    EXPECT_EQ(r.signal, 0) << "killed by " << strsignal(r.signal);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "standard output: Broken pipe\n");
    EXPECT_EQ(read_file(path), ALREADY_OK);
#endif
}

// --- tessaport ---

using tessa::test::ascii;
using tessa::test::big_cheats;
using tessa::test::cheat_record;
using tessa::test::CHEATS_EXAMPLE;
using tessa::test::cheats_header;
using tessa::test::group_record;

TEST(TessaportFaults, RunsWithinA64MiBAddressSpace) {
#ifdef _WIN32
    GTEST_SKIP() << "address-space limits (setrlimit) are POSIX";
#else
#ifdef TESSA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory; an address-space "
                    "limit stops it before main";
#endif
    TempDir dir;
    const std::string out = dir.file("out.codes");
    write_file(out, PREVIOUS);

    // 32767 cheats of 32767 lines claimed (8 GiB of code lines), a few present.
    const std::string claims = dir.file("claims.cheats");
    write_file(claims, cheats_header() + group_record(ascii("G"), 0x7FFF) +
                           cheat_record(ascii("C"), {{1, 2}, {3, 4}}, 0x7FFF));
    auto r = tessaport({claims, out}, child_setup(limit_address_space));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, claims + ": Not a cheats file or invalid\n");
    EXPECT_EQ(read_file(out), PREVIOUS);

    // A valid file of 6 MiB converts under the limit to what it gives without.
    const std::string big = dir.file("big.cheats");
    write_file(big, big_cheats(24));
    r = tessaport({big, dir.file("unlimited.codes")});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    r = tessaport({big, out}, child_setup(limit_address_space));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(out) == read_file(dir.file("unlimited.codes")));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"claims.cheats", "big.cheats",
                                                           "out.codes", "unlimited.codes"}));
#endif
}

#ifndef _WIN32
// Standard input set to the given file.
std::function<void()> stdin_from_file(const std::string &path) {
    return [path] {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) {
            _exit(126);
        }
        close(fd);
    };
}
#endif

#ifndef _WIN32
// Standard input a pipe that already holds bytes (less than a pipe's capacity).
std::function<void()> stdin_from_pipe(const std::string &bytes) {
    return [bytes] {
        int p[2];
        if (pipe(p) != 0 ||
            write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            _exit(126);
        }
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
    };
}
#endif

#ifndef _WIN32
// A process of its own writes bytes into the FIFO at path once the program
// opens it, and gives up after ten seconds.
std::function<void()> fifo_writer(const std::string &path, const std::string &bytes) {
    return [path, bytes] {
        if (fork() == 0) {
            alarm(10);
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd >= 0 && write(fd, bytes.data(), bytes.size()) < 0) {
                _exit(1);
            }
            _exit(0);
        }
    };
}
#endif

TEST(TessaportFaults, InputsThatAreNotRegularFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs, /dev/stdin and fork are POSIX";
#else
    TempDir dir;
    const std::string file = dir.file("example.cheats");
    write_file(file, CHEATS_EXAMPLE);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cut = CHEATS_EXAMPLE.substr(0, CHEATS_EXAMPLE.size() - 2);

    struct Case {
        const char *what;
        std::string input;
        std::function<void()> setup;
        std::string error;  // empty: converted
    };
    const Case cases[] = {
        {"/dev/stdin on a file", "/dev/stdin", stdin_from_file(file), ""},
        {"/dev/stdin on a pipe", "/dev/stdin", stdin_from_pipe(CHEATS_EXAMPLE), ""},
        {"/dev/stdin on a pipe, cut short", "/dev/stdin", stdin_from_pipe(cut),
         "/dev/stdin: Not a cheats file or invalid\n"},
        {"/dev/stdin on /dev/null", "/dev/stdin", {}, "/dev/stdin: Not a cheats file or invalid\n"},
        {"a FIFO", fifo, fifo_writer(fifo, CHEATS_EXAMPLE), ""},
        {"a FIFO, cut short", fifo, fifo_writer(fifo, cut),
         fifo + ": Not a cheats file or invalid\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file("out.codes");
        write_file(out, PREVIOUS);
        const auto r = tessaport({c.input, out}, child_setup(c.setup));
        EXPECT_EQ(r.exit_status, c.error.empty() ? 0 : 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(read_file(out), c.error.empty() ? CODES_EXAMPLE : PREVIOUS);
        EXPECT_EQ(names_in(dir.path()),
                  (std::set<std::string>{"example.cheats", "fifo", "out.codes"}));
    }
#endif
}

TEST(TessaportFaults, UnreadableInput) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and uids are POSIX";
#else
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::string program = dir.file("tessaport");
    std::filesystem::copy_file(TESSAPORT_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    const std::string input = dir.file("in.cheats");
    write_file(input, CHEATS_EXAMPLE);
    ASSERT_EQ(chmod(input.c_str(), 0000), 0);

    ProcessOptions options;
    options.in_child = [] {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            _exit(CANNOT_DROP);
        }
    };
    const std::string out = dir.file("out.codes");
    const auto r = run_process({program, input, out}, options);
    if (r.exit_status == CANNOT_DROP) {
        GTEST_SKIP() << "running as root and cannot switch to an unprivileged user";
    }
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, input + ": Permission denied\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"tessaport", "in.cheats"}));
#endif
}

}  // namespace
