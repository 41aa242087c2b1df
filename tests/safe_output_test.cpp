// How tessaport, tessapack and tessamend treat the files they write, run as real
// processes: outputs the user may write but not replace by rename, owners,
// groups and links that must survive a replacement, standard streams named
// as paths, signals and long paths around the temporary file, a report pipe
// closed early, read-only inputs, and paths that would break a message's
// single line.
#include "common/codes_format.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifndef _WIN32
using tessa::CHECKSUM_PLACEHOLDER;

using tessa::test::as_nobody;
using tessa::test::CANNOT_DROP;
using tessa::test::copy_program;
using tessa::test::Mount;
using tessa::test::names_in;
using tessa::test::NOBODY;
using tessa::test::ProcessOptions;
using tessa::test::ProcessResult;
using tessa::test::read_file;
using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::wait_for_open_file;
using tessa::test::write_file;

using tessa::test::big_cheats;
using tessa::test::CHEATS_EXAMPLE;
using tessa::test::child_setup;
using tessa::test::CODES_EXAMPLE;
using tessa::test::codes_file;
using tessa::test::EXAMPLE_PAYLOAD;
using tessa::test::PREVIOUS;
using tessa::test::tessadump;
using tessa::test::tessamend;
using tessa::test::tessaport;
using tessa::test::u32le;

// The shared example's codes file as tessamend fixes it.
const std::string CODES_FIXED = codes_file(0xE7724105, EXAMPLE_PAYLOAD);

struct stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// ---- which outputs can be written, and what a replacement keeps ----

constexpr gid_t SHARED_GROUP = 4242;  // a group NOBODY is made a member of
#endif

// An existing output in a directory of its own, written by tessaport running
// as NOBODY (or as root): whatever way the program takes, the file the user
// sees afterwards has the new contents and the same owner, group, mode and
// links, and nothing else appears in the directory.
TEST(TessaportReplaces, KeepsWhatTheUserSees) {
#ifdef _WIN32
    GTEST_SKIP() << "owners, groups, modes and the unprivileged user are POSIX; Windows has its "
                    "own hard-link case";
#else
    struct Case {
        const char *what;
        mode_t dir_mode;
        gid_t dir_group;
        mode_t file_mode;
        uid_t file_owner;
        gid_t file_group;
        bool as_root;
        bool second_link;
    };
    const Case cases[] = {
        {"writable file in a directory the user cannot write", 0755, 0, 0666, 0, 0, false, false},
        {"another user's world-writable file in a sticky directory", 01777, 0, 0666, 0, 0, false,
         false},
        {"root's group-writable file, the user a member of its group", 0775, SHARED_GROUP, 0664, 0,
         SHARED_GROUP, false, false},
        {"the user's own file in one of the user's other groups", 0775, SHARED_GROUP, 0640, NOBODY,
         SHARED_GROUP, false, false},
        {"a file with a second hard link", 0755, 0, 0644, 0, 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        std::filesystem::permissions(top.path(), std::filesystem::perms(0755));
        const std::string program = copy_program(TESSAPORT_PATH, top);
        const std::string input = top.file("in.cheats");
        write_file(input, CHEATS_EXAMPLE);
        ASSERT_EQ(chmod(input.c_str(), 0644), 0);
        const std::string dir = top.file("out");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string out = dir + "/out.codes";
        write_file(out, PREVIOUS);
        const std::string link = top.file("link.codes");
        if (c.second_link) {
            ASSERT_EQ(::link(out.c_str(), link.c_str()), 0);
        }
        ASSERT_EQ(chown(out.c_str(), c.file_owner, c.file_group), 0);
        ASSERT_EQ(chmod(out.c_str(), c.file_mode), 0);
        ASSERT_EQ(chown(dir.c_str(), 0, c.dir_group), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);

        const auto r = run_process(
            {program, input, out},
            child_setup(c.as_root ? std::function<void()>{} : as_nobody({SHARED_GROUP})));
        if (r.exit_status == CANNOT_DROP) {
            GTEST_SKIP() << "cannot switch to an unprivileged user";
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_file(out), CODES_EXAMPLE);
        const struct stat st = stat_of(out);
        EXPECT_EQ(st.st_uid, c.file_owner);
        EXPECT_EQ(st.st_gid, c.file_group);
        EXPECT_EQ(st.st_mode & 07777, c.file_mode);
        if (c.second_link) {
            EXPECT_EQ(st.st_nlink, 2u);
            EXPECT_EQ(read_file(link), CODES_EXAMPLE) << "the other name lost the new contents";
        }
        EXPECT_EQ(names_in(dir), std::set<std::string>{"out.codes"});
    }
#endif
}

// A file bind-mounted over the output name cannot be renamed over; it can
// be written.
TEST(TessaportReplaces, WritesABindMountedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "bind mounts are POSIX";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    write_file(input, CHEATS_EXAMPLE);
    const std::string source = dir.file("source.codes");
    write_file(source, PREVIOUS);
    const std::string out = dir.file("out.codes");
    write_file(out, "");
    const Mount mount = Mount::bind(source, out);
    if (!mount.ok()) {
        GTEST_SKIP() << mount.why();
    }
    const auto r = tessaport({input, out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(out), CODES_EXAMPLE);
    EXPECT_EQ(read_file(source), CODES_EXAMPLE);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"in.cheats", "out.codes", "source.codes"}));
#endif
}

// On a disk with room for the new output but not for it beside the old one,
// the output is written in place; on a disk without room for the new output
// at all, nothing changes.
TEST(TessaportReplaces, NearlyFullDisk) {
#ifdef _WIN32
    GTEST_SKIP() << "a small tmpfs mount is POSIX";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    write_file(input, big_cheats(3));  // about 768 KiB of codes
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const Mount mount = Mount::tmpfs(disk, "size=1m");
    if (!mount.ok()) {
        GTEST_SKIP() << mount.why();
    }
    const std::string expected_path = dir.file("expected.codes");
    ASSERT_EQ(tessaport({input, expected_path}).exit_status, 0);
    const std::string expected = read_file(expected_path);
    ASSERT_GT(expected.size(), 700u << 10);

    const std::string out = disk + "/out.codes";
    const std::string previous(expected.size() - 1000, 'p');
    write_file(out, previous);
    auto r = tessaport({input, out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(read_file(out) == expected);
    EXPECT_EQ(names_in(disk), std::set<std::string>{"out.codes"});

    // Room for neither: a 300 KiB file beside a filler of 600 KiB.
    ASSERT_EQ(unlink(out.c_str()), 0);
    write_file(disk + "/filler", std::string(600u << 10, 'f'));
    const std::string small(300u << 10, 's');
    write_file(out, small);
    r = tessaport({input, out});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, out + ": No space left on device\n");
    EXPECT_TRUE(read_file(out) == small) << "a failed write changed the output";
    EXPECT_EQ(names_in(disk), (std::set<std::string>{"filler", "out.codes"}));
#endif
}

// ---- standard streams named as paths ----

// Standard output of the child appended to the file at path.
#ifndef _WIN32
std::function<void()> stdout_appending_to(const std::string &path) {
    return [path] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, 1) < 0) {
            _exit(126);
        }
        close(fd);
    };
}
#endif

TEST(TessaportStreams, WritesThroughTheDescriptorItHas) {
#ifdef _WIN32
    GTEST_SKIP() << "redirecting a child's descriptors needs fork";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    write_file(input, CHEATS_EXAMPLE);
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const std::string log = dir.file("log");
        write_file(log, PREVIOUS);
        const auto r = tessaport({input, name}, child_setup(stdout_appending_to(log)));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(read_file(log), PREVIOUS + CODES_EXAMPLE) << ">> must append";
    }
    for (const char *name : {"/dev/stdout", "/dev/fd/1"}) {
        SCOPED_TRACE(std::string(name) + ", standard output closed");
        const auto r = tessaport({input, name}, child_setup([] { close(1); }));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "standard output: Bad file descriptor\n");
    }
#endif
}

// tessapack writes by the same rules, though it learns its output's size only
// at the end: a file it may write but not replace, a disk without room for
// the new file beside the old one, a standard stream named as a path. The
// JSON is tessadump's of the cheats file, which packs back into it.
TEST(TessapackOutput, WritesWhereTessaportWrites) {
#ifdef _WIN32
    GTEST_SKIP() << "the unprivileged user, mounts and redirecting a child's descriptors are "
                    "POSIX";
#else
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // A copy the unprivileged user can run, wherever the build tree is.
    const std::string tessapack = copy_program(TESSAPACK_PATH, dir);
    const std::string cheats = big_cheats(3);  // about 768 KiB
    const std::string json = dir.file("in.json");
    {
        const std::string input = dir.file("in.cheats");
        write_file(input, cheats);
        const auto dumped = tessadump({"--json", input});
        ASSERT_EQ(dumped.exit_status, 0) << dumped.err;
        write_file(json, dumped.out);
    }

    {
        SCOPED_TRACE("writable file in a directory the user cannot write");
        const std::string ro = dir.file("ro");
        ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
        const std::string out = ro + "/out.cheats";
        write_file(out, PREVIOUS);
        ASSERT_EQ(chmod(out.c_str(), 0666), 0);
        ASSERT_EQ(chmod(json.c_str(), 0644), 0);
        const auto r = run_process({tessapack, json, out}, child_setup(as_nobody({})));
        if (r.exit_status == CANNOT_DROP) {
            GTEST_SKIP() << "cannot switch to an unprivileged user";
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(read_file(out) == cheats);
        EXPECT_EQ(stat_of(out).st_uid, 0u);
        EXPECT_EQ(names_in(ro), std::set<std::string>{"out.cheats"});
    }
    {
        SCOPED_TRACE("room for the new file but not beside the old one");
        const std::string disk = dir.file("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        const Mount mount = Mount::tmpfs(disk, "size=1m");
        if (!mount.ok()) {
            GTEST_SKIP() << mount.why();
        }
        const std::string out = disk + "/out.cheats";
        write_file(out, std::string(cheats.size() - 1000, 'p'));
        auto r = run_process({tessapack, json, out});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(read_file(out) == cheats);
        EXPECT_EQ(names_in(disk), std::set<std::string>{"out.cheats"});

        // Room for neither: nothing changes.
        ASSERT_EQ(unlink(out.c_str()), 0);
        write_file(disk + "/filler", std::string(600u << 10, 'f'));
        const std::string small(300u << 10, 's');
        write_file(out, small);
        r = run_process({tessapack, json, out});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, out + ": No space left on device\n");
        EXPECT_TRUE(read_file(out) == small) << "a failed write changed the output";
        EXPECT_EQ(names_in(disk), (std::set<std::string>{"filler", "out.cheats"}));
    }
    {
        SCOPED_TRACE("standard output named as a path");
        const std::string log = dir.file("log");
        write_file(log, PREVIOUS);
        auto r =
            run_process({tessapack, json, "/dev/stdout"}, child_setup(stdout_appending_to(log)));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(read_file(log) == PREVIOUS + cheats) << ">> must append";
        r = run_process({tessapack, json, "/dev/stdout"}, child_setup([] { close(1); }));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "standard output: Bad file descriptor\n");
    }
#endif
}

// ---- the temporary file an output waits in ----

// An output that cannot be staged (a device, a file with a second name)
// waits in a temporary file in TMPDIR until the input is known whole. When
// that file fails, the failure names it, not the output, which stays as it
// was. tessadump, whose input is checked before it prints, prints directly
// instead, as long as it has printed nothing.
TEST(TemporaryFile, ItsFailuresNameItAndLeaveTheOutputAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "TMPDIR and small mounts are POSIX; Windows has its own case";
#else
    TempDir dir;
    const std::string cheats = dir.file("in.cheats");
    write_file(cheats, big_cheats(3));  // more than the converter holds before it writes
    const auto dumped = tessadump({"--json", cheats});
    ASSERT_EQ(dumped.exit_status, 0) << dumped.err;
    const std::string json = dir.file("in.json");
    write_file(json, dumped.out);
    const std::string out = dir.file("out");
    write_file(out, PREVIOUS);
    ASSERT_EQ(link(out.c_str(), dir.file("second name").c_str()), 0);

    const std::string full = dir.file("full");
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    const Mount mount = Mount::tmpfs(full, "size=64k");
    struct Temporary {
        std::string dir;
        std::string reason;
    };
    std::vector<Temporary> temporaries = {{dir.file("missing"), "No such file or directory"}};
    if (mount.ok()) {
        temporaries.push_back({full, "No space left on device"});
    }
    const std::vector<std::string> runs[] = {
        {TESSAPORT_PATH, cheats, "/dev/null"},
        {TESSAPORT_PATH, cheats, out},
        {TESSAPACK_PATH, json, "/dev/null"},
        {TESSAPACK_PATH, json, out},
    };
    for (const Temporary &t : temporaries) {
        SCOPED_TRACE("TMPDIR " + t.dir);
        ProcessOptions options;
        options.env = {"TMPDIR=" + t.dir};
        for (const auto &argv : runs) {
            SCOPED_TRACE(argv[0] + " " + argv[2]);
            const auto r = run_process(argv, options);
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, "temporary file in " + t.dir + ": " + t.reason + "\n");
            EXPECT_EQ(read_file(out), PREVIOUS);
        }
        for (const char *format : {"--json", "--cheats"}) {
            SCOPED_TRACE(std::string("tessadump ") + format);
            const auto r = run_process({TESSADUMP_PATH, format, cheats}, options);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
            const auto expected = tessadump({format, cheats});
            EXPECT_TRUE(r.out == expected.out)
                << "printed " << r.out.size() << " bytes of " << expected.out.size();
        }
    }
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"full", "in.cheats", "in.json", "out", "second name"}));
    if (!mount.ok()) {
        GTEST_SKIP() << "a full disk: " << mount.why();
    }
#endif
}

// ---- signals during the write ----

// Each signal whose default action ends the process, sent while the new
// output is being written: the process dies of it, and the previous output
// and the directory are as they were. SIGKILL included: the temporary file
// must be one no crash can leave behind.
TEST(TessaportSignals, NoneLeavesATemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    write_file(input, big_cheats(128));  // 32 MiB: the write takes a while
    const std::string out = dir.file("out.codes");
    ASSERT_EQ(tessaport({input, out}).exit_status, 0);
    const std::size_t expected_size = read_file(out).size();
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                           SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGKILL};
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        // On a loaded machine the child may finish its write before this
        // process looks: then it runs again.
        std::string temp;
        int status = 0;
        for (int attempt = 0; attempt < 5 && temp.empty(); ++attempt) {
            write_file(out, PREVIOUS);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int null_fd = open("/dev/null", O_RDWR);
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                // As a shell starts it: every signal at its default action.
                signal(sig, SIG_DFL);
                alarm(60);
                // Through the emulator where the build's programs need one.
                tessa::test::exec_program({TESSAPORT_PATH, input, out});
            }
            // Stop the child as soon as it has the new output open.
            temp = wait_for_open_file(pid, dir.path(), input, &status);
            if (temp.empty()) {
                continue;
            }
            kill(pid, SIGSTOP);
            kill(pid, sig);
            kill(pid, SIGCONT);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        ASSERT_FALSE(temp.empty()) << "the child always ended before it opened its output";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));
        const std::string after = read_file(out);
        if (after == PREVIOUS) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
            continue;
        }
        // On a loaded machine the signal may land once the commit began: the
        // replacement is then whole, and only SIGKILL may keep the process
        // from reporting it.
        EXPECT_TRUE(after.size() == expected_size) << "a partial output replaced the old one";
        if (sig != SIGKILL) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the replacement happened, yet the process reported failure";
        }
    }
#endif
}

// ---- path lengths ----

// A directory chain under base whose path is `length` bytes long.
#ifndef _WIN32
std::string directory_of_length(const std::string &base, std::size_t length) {
    std::string path = base;
    if (mkdir(path.c_str(), 0755) != 0) {
        ADD_FAILURE() << "mkdir: " << std::strerror(errno);
    }
    while (path.size() < length) {
        const std::size_t left = length - path.size() - 1;  // one byte for the slash
        // Components of at most 200 bytes; never leave a remainder of 0.
        std::size_t n = std::min<std::size_t>(left, 200);
        if (left > n && left - n < 2) {
            n -= 2;
        }
        path.append(1, '/').append(n, 'd');
        if (mkdir(path.c_str(), 0755) != 0) {
            ADD_FAILURE() << "mkdir: " << std::strerror(errno);
            return path;
        }
    }
    return path;
}
#endif

TEST(TessaportPaths, OutputPathUpToTheSystemLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "PATH_MAX is POSIX";
#else
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    write_file(input, CHEATS_EXAMPLE);
    // PATH_MAX counts the terminating 0: 4095 bytes is the longest valid path.
    for (const std::size_t length : {4080u, 4095u}) {
        SCOPED_TRACE(length);
        const std::string name = "c";
        const std::string sub = directory_of_length(
            dir.file(std::string("l").append(std::to_string(length))), length - name.size() - 1);
        const std::string out = sub + "/" + name;
        ASSERT_EQ(out.size(), length);
        for (const bool exists : {false, true}) {
            SCOPED_TRACE(exists ? "replacing" : "creating");
            const auto r = tessaport({input, out});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(read_file(out), CODES_EXAMPLE);
            EXPECT_EQ(names_in(sub), std::set<std::string>{name});
        }
    }
#endif
}

// ---- tessamend ----

// `tessamend f.codes | true`: the reader of the report is gone before the
// report is written. The fix is made all the same, and the closed pipe is a
// failure of the run.
TEST(TessamendOutput, FixesTheFileWhenTheReportCannotBeRead) {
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
    EXPECT_EQ(read_file(path), CODES_FIXED);
#endif
}

// A file tessamend may read but not write is checked; only a fix fails.
TEST(TessamendOutput, ChecksFilesItCannotWrite) {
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
            {"right checksum", ok_path, CODES_FIXED, 0, ok_path + ": Checksum OK: e7724105\n", ""},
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
        write_file(ok_path, CODES_FIXED);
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
        write_file(ok_path, CODES_FIXED);
        write_file(fix_path, CODES_EXAMPLE);
        if (!mount.make_read_only()) {
            GTEST_SKIP() << mount.why();
        }
        run_cases({}, "Read-only file system");
    }
#endif
}

// ---- concurrent runs ----

#ifndef _WIN32
// Runs each argv at once, each from a thread of its own released together,
// and returns the results in order.
std::vector<ProcessResult> run_together(const std::vector<std::vector<std::string>> &argvs) {
    std::vector<ProcessResult> results(argvs.size());
    std::latch start(static_cast<std::ptrdiff_t>(argvs.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < argvs.size(); ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = run_process(argvs[i]);
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    return results;
}

// The checksum a codes file should store: that of its payload.
std::uint32_t right_checksum(const std::string &codes) {
    return tessa::codes_checksum(codes.data() + tessa::CODES_HEADER_SIZE,
                                 codes.size() - tessa::CODES_HEADER_SIZE);
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}
#endif

// Two conversions to one output at once, as two shells might start them: the
// output is one of the two conversions whole, never a mix of both, and no
// temporary file is left beside it. Every other round starts without the
// output, so that both runs also race to create it.
TEST(TessaportConcurrent, TwoRunsOnOneOutputLeaveOneWholeFile) {
#ifdef _WIN32
    GTEST_SKIP() << "drives the POSIX replacement (unnamed file, rename); Windows shares files "
                    "under rules of its own";
#else
    TempDir dir;
    const std::string inputs[] = {dir.file("a.cheats"), dir.file("b.cheats")};
    // Of one size, so that the two runs' writes meet; about 4 MiB of codes.
    write_file(inputs[0], big_cheats(16, 1));
    write_file(inputs[1], big_cheats(16, 2));
    std::set<std::string> expected;
    for (const std::string &input : inputs) {
        const std::string alone = input + ".codes";
        ASSERT_EQ(tessaport({input, alone}).exit_status, 0);
        expected.insert(read_file(alone));
    }
    ASSERT_EQ(expected.size(), 2u);
    const std::string out_dir = dir.file("out");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    const std::string out = out_dir + "/out.codes";
    // 48 rounds, or fewer where each run is slow: at least 12, then as many
    // as 30 seconds allow.
    const auto start = std::chrono::steady_clock::now();
    const auto busy = [&] {
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
    };
    for (int round = 0; round < 48 && (round < 12 || busy()); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0) {
            (void)unlink(out.c_str());
        }
        const auto results =
            run_together({{TESSAPORT_PATH, inputs[0], out}, {TESSAPORT_PATH, inputs[1], out}});
        for (const ProcessResult &r : results) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
        }
        EXPECT_TRUE(expected.count(read_file(out)) == 1) << "the output is neither conversion";
        ASSERT_EQ(names_in(out_dir), std::set<std::string>{"out.codes"});
    }
#endif
}

// tessamend run again and again on a file that tessaport keeps replacing
// with one of two conversions: each report is true of one whole conversion
// (a conversion's stored checksum is the placeholder, so a Fix line's old
// value is always the placeholder), or the run fails with one line; and a
// last tessamend leaves one of the two conversions with its right checksum.
// Replaced by rename, tessamend must notice that the name moved on; written
// in place (the file has a second link), it must not see the file half
// written.
TEST(TessamendConcurrent, SaysNothingFalseWhileTheFileIsReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "drives the POSIX replacement (rename, or in place under a lock); Windows "
                    "shares files under rules of its own";
#else
    TempDir dir;
    const std::string inputs[] = {dir.file("a.cheats"), dir.file("b.cheats")};
    // Small, so that many replacements land between a check and its fix.
    write_file(inputs[0], big_cheats(1, 1));
    write_file(inputs[1], big_cheats(2, 2));
    const std::string path = dir.file("f.codes");
    std::set<std::string> fixed;    // the two conversions with their right checksums
    std::set<std::string> reports;  // every true OK or Fix line
    for (const std::string &input : inputs) {
        ASSERT_EQ(tessaport({input, path}).exit_status, 0);
        const std::string conversion = read_file(path);
        ASSERT_EQ(conversion.substr(0, 4), u32le(CHECKSUM_PLACEHOLDER));
        fixed.insert(u32le(right_checksum(conversion)) + conversion.substr(4));
        const std::string right = hex32(right_checksum(conversion));
        reports.insert(path + ": Checksum OK: " + right + "\n");
        reports.insert(path + ": Checksum Fix: deadbeef -> " + right + "\n");
    }
    ASSERT_EQ(fixed.size(), 2u);

    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "replaced by rename");
        const std::string link = dir.file("link.codes");
        if (in_place) {
            ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        }
        std::atomic<bool> done{false};
        std::thread writer([&] {
            // 300 replacements, or fewer where each run is slow (an emulated
            // processor, a sanitizer, a busy machine): at least 40, then as
            // many as 20 seconds allow.
            const auto start = std::chrono::steady_clock::now();
            const auto busy = [&] {
                return std::chrono::steady_clock::now() - start < std::chrono::seconds(20);
            };
            for (int round = 0; round < 300 && (round < 40 || busy()); ++round) {
                const auto r = tessaport({inputs[round % 2], path});
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.exit_status, 0);
            }
            done = true;
        });
        int runs = 0;
        int fixes = 0;
        while (!done || runs < 20) {
            const auto r = tessamend({path});
            ++runs;
            fixes += r.out.find("Fix") != std::string::npos;
            if (r.err.empty()) {
                EXPECT_EQ(r.exit_status, 0);
                EXPECT_TRUE(reports.count(r.out) == 1) << "false report: " << r.out;
            } else {
                EXPECT_EQ(r.exit_status, 1);
                EXPECT_EQ(r.err.rfind(path + ": ", 0), 0u) << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
                EXPECT_TRUE(r.out.empty() || reports.count(r.out) == 1)
                    << "false report: " << r.out;
            }
        }
        writer.join();
        EXPECT_GT(fixes, 0) << "tessamend never met a fresh conversion";
        const auto r = tessamend({path});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(fixed.count(read_file(path)) == 1)
            << "not a conversion with its right checksum";
        if (in_place) {
            EXPECT_TRUE(read_file(link) == read_file(path)) << "the file was not written in place";
            ASSERT_EQ(unlink(link.c_str()), 0);
        }
    }
#endif
}

// ---- paths in messages ----

// A path is printed as given, unless it holds control characters or bytes
// that are not UTF-8: those are escaped, so that a message stays one line and
// never drives the terminal.
TEST(PathsInMessages, ControlCharactersAreEscaped) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names cannot hold control characters or bytes that are not UTF-8";
#else
    TempDir dir;
    struct Name {
        std::string raw;
        std::string shown;
    };
    const Name names[] = {
        {"line\nbreak", "line\\nbreak"},
        {"esc\x1b[2Jclear", "esc\\x1b[2Jclear"},
        {"tab\there\r", "tab\\there\\r"},
        {"bad\xff utf8\xc3", "bad\\xff utf8\\xc3"},
        {"c1 \xc2\x9b control", "c1 \\xc2\\x9b control"},
        {"plain caf\xc3\xa9 \\ name", "plain caf\xc3\xa9 \\ name"},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.shown);
        const std::string missing = dir.file(n.raw + ".missing");
        const std::string missing_shown = dir.path() + "/" + n.shown + ".missing";
        for (const char *program :
             {TESSAPORT_PATH, TESSAMEND_PATH, TESSADUMP_PATH, TESSAPACK_PATH}) {
            SCOPED_TRACE(program);
            const auto r = run_process({program, missing});
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, missing_shown + ": No such file or directory\n");
        }
        // tessamend's report line names the file too.
        const std::string codes = dir.file(n.raw + ".codes");
        write_file(codes, CODES_FIXED);
        const auto r = tessamend({codes});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, dir.path() + "/" + n.shown + ".codes: Checksum OK: e7724105\n");
    }
#endif
}

}  // namespace
