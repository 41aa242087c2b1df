// How the programs write their output, run as real processes: the one
// policy (SafeOutput over platform::OutputFile) that decides whether a target
// is replaced, written in place or written as a stream, and that nothing
// reaches it before the whole output is known good.
//
// Each case is written once and runs over the programs that write files,
// tessaport and tessapack, each given an input it converts; and over
// tessadump too where the case is the standard output, which it writes by
// the same rules. In order: which outputs can be written and what a
// replacement keeps (owners, groups, modes, links, the kind of the target),
// devices and standard streams named as paths, a file size limit, a nearly
// full disk, the temporary file an output waits in, signals, concurrent
// runs (tessamend's checks of a file being replaced among them), long paths,
// paths in messages; then what only Windows has (file attributes, files held
// open by other programs, hard links, device names, a killed process).
#include "common/codes_format.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef NO_ERROR
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tessa::test;
namespace fs = std::filesystem;

// ---- the programs, and an input each converts ----

enum class Kind { Port, Pack, Dump };

// A program under test. tessaport converts a cheats file; tessapack the JSON
// tessadump prints of it, which packs back into the same file; tessadump
// prints it on standard output, the only output it has.
struct Program {
    const char *name;
    const char *path;
    Kind kind;
    const char *input;   // the name of its input in a test's directory
    const char *output;  // the name of its output there (tessadump: none)
};

void PrintTo(const Program &p, std::ostream *os) {
    *os << p.name;
}

const Program PORT{"tessaport", TESSAPORT_PATH, Kind::Port, "in.cheats", "out.codes"};
const Program PACK{"tessapack", TESSAPACK_PATH, Kind::Pack, "in.json", "out.cheats"};
const Program DUMP{"tessadump", TESSADUMP_PATH, Kind::Dump, "in.cheats", nullptr};

// What a program reads for a cheats file, and what it writes of it.
struct Job {
    std::string input;
    std::string output;
};

// Made once per program and cheats file. tessaport writes the known codes
// file of the shared example, and of another file what it writes to a new
// file; tessapack writes the cheats file itself; tessadump what it prints
// when nothing stands in its way.
const Job &job(const Program &p, const std::string &cheats) {
    static std::map<std::pair<Kind, std::string>, Job> made;
    auto key = std::make_pair(p.kind, cheats);
    if (const auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    TempDir scratch;
    const std::string path = scratch.file("in.cheats");
    write_file(path, cheats);
    Job j{cheats, {}};
    switch (p.kind) {
        case Kind::Port:
            if (cheats == CHEATS_EXAMPLE) {
                j.output = CODES_EXAMPLE;
            } else {
                const auto r = tessaport({path, scratch.file("out.codes")});
                EXPECT_EQ(r.exit_status, 0) << r.err;
                j.output = read_file(scratch.file("out.codes"));
            }
            break;
        case Kind::Pack: {
            const auto r = tessadump({"--json", path});
            EXPECT_EQ(r.exit_status, 0) << r.err;
            j.input = r.out;
            j.output = cheats;
            break;
        }
        case Kind::Dump: {
            const auto r = tessadump({path});
            EXPECT_EQ(r.exit_status, 0) << r.err;
            j.output = r.out;
            break;
        }
    }
    return made.emplace(std::move(key), std::move(j)).first->second;
}

// A cheats file of about 768 KiB: more than the converter holds before it
// writes, so that its output is written as it is made, not in one piece at
// the end.
const std::string &big() {
    static const std::string bytes = big_cheats(3);
    return bytes;
}

// A case over the programs that write files.
class OutputPolicy : public testing::TestWithParam<Program> {
  protected:
    const Program &program() const { return GetParam(); }

    // What the program reads and writes for `cheats`.
    const Job &job_of(const std::string &cheats = CHEATS_EXAMPLE) const {
        return job(program(), cheats);
    }

    // Writes the program's input for `cheats` into dir; returns its path.
    std::string input_in(const std::string &dir, const std::string &cheats = CHEATS_EXAMPLE) const {
        const std::string path = dir + "/" + program().input;
        write_file(path, job_of(cheats).input);
        return path;
    }

    ProcessResult run(const std::vector<std::string> &args,
                      const ProcessOptions &options = {}) const {
        return run_program(program().path, args, options);
    }
};

// A case over the programs' standard output too: tessadump's own, and
// tessaport's and tessapack's named as a path.
class OutputPolicyAndTessadump : public OutputPolicy {};

std::string program_name(const testing::TestParamInfo<Program> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Each, OutputPolicy, testing::Values(PORT, PACK), program_name);
INSTANTIATE_TEST_SUITE_P(Each, OutputPolicyAndTessadump, testing::Values(PORT, PACK, DUMP),
                         program_name);

#ifndef _WIN32
struct stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// For ProcessOptions::in_child: as root, for whom permission bits do not
// apply, become the unprivileged user (or exit with CANNOT_DROP); as anyone
// else, stay.
void unprivileged() {
    if (geteuid() == 0) {
        as_nobody()();
    }
}

constexpr gid_t SHARED_GROUP = 4242;  // a group NOBODY is made a member of
#endif

// ---- which outputs can be written ----

TEST_P(OutputPolicy, OutputsThatCannotBeWritten) {
    TempDir dir;
    const std::string input = input_in(dir.path());
    write_file(dir.file("plain"), PREVIOUS);
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing/out"), ": No such file or directory\n"},
        {dir.file("no/such/dir/out"), ": No such file or directory\n"},
        {dir.file("plain/out"), ": Not a directory\n"},
        {dir.path(), ": Is a directory\n"},
#ifndef _WIN32
        {"/dev/full", ": No space left on device\n"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const auto r = run({input, c.output});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.output + c.message);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{program().input, "plain"}));
    EXPECT_EQ(read_file(dir.file("plain")), PREVIOUS);
}

TEST_P(OutputPolicy, PermissionDenied) {
#ifdef _WIN32
    GTEST_SKIP()
        << "file modes and uids are POSIX; the read-only attribute has its own Windows case";
#else
    TempDir dir;
    std::filesystem::permissions(dir.path(), fs::perms::all);
    // A copy the unprivileged user can run, wherever the build tree is.
    const std::string program_copy = copy_program(program().path, dir);
    const std::string input = input_in(dir.path());
    ASSERT_EQ(chmod(input.c_str(), 0644), 0);
    const std::string read_only_dir = dir.file("ro");
    ASSERT_EQ(mkdir(read_only_dir.c_str(), 0555), 0);
    const std::string read_only_file = dir.file("ro.out");
    write_file(read_only_file, PREVIOUS);
    ASSERT_EQ(chmod(read_only_file.c_str(), 0444), 0);

    const ProcessOptions as_user = child_setup(unprivileged);
    if (run_process({program_copy, input, "/dev/null"}, as_user).exit_status != 0) {
        GTEST_SKIP() << "cannot run the program as an ordinary user on the test directory";
    }
    for (const std::string &output : {read_only_dir + "/new.out", read_only_file}) {
        SCOPED_TRACE(output);
        const auto r = run_process({program_copy, input, output}, as_user);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, output + ": Permission denied\n");
    }
    EXPECT_TRUE(names_in(read_only_dir).empty());
    EXPECT_EQ(read_file(read_only_file), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{fs::path(program_copy).filename().string(), program().input,
                                     "ro", "ro.out"}));
#endif
}

TEST_P(OutputPolicy, FileSizeLimitFailsTheWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits (setrlimit) are POSIX";
#else
    TempDir dir;
    const CodeLines lines(500, {1, 2});
    const std::string input =
        input_in(dir.path(), cheats_header() + group_record(ascii("G"), 1) +
                                 cheat_record(ascii("C"), lines) + END_MARKER);
    const std::string out = dir.file(program().output);
    write_file(out, PREVIOUS);
    const auto r = run({input, out}, child_setup([] {
                           const rlimit limit{1024, 1024};
                           setrlimit(RLIMIT_FSIZE, &limit);
                       }));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, out + ": File too large\n");
    EXPECT_EQ(read_file(out), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{program().input, program().output}));
#endif
}

// ---- what a replacement keeps ----

// An existing output in a directory of its own, written by the program
// running as NOBODY (or as root): whatever way the program takes, the file
// the user sees afterwards has the new contents and the same owner, group,
// mode and links, and nothing else appears in the directory. Each with an
// output made in one piece at the end, and with one written as it is made.
TEST_P(OutputPolicy, KeepsWhatTheUserSees) {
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
    for (const std::string *cheats : {&CHEATS_EXAMPLE, &big()}) {
        SCOPED_TRACE(cheats == &big() ? "written as it is made" : "written in one piece");
        const std::string &expected = job_of(*cheats).output;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            TempDir top;
            std::filesystem::permissions(top.path(), std::filesystem::perms(0755));
            const std::string program_copy = copy_program(program().path, top);
            const std::string input = input_in(top.path(), *cheats);
            ASSERT_EQ(chmod(input.c_str(), 0644), 0);
            const std::string dir = top.file("out");
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            const std::string out = dir + "/" + program().output;
            write_file(out, PREVIOUS);
            const std::string link = top.file("link");
            if (c.second_link) {
                ASSERT_EQ(::link(out.c_str(), link.c_str()), 0);
            }
            ASSERT_EQ(chown(out.c_str(), c.file_owner, c.file_group), 0);
            ASSERT_EQ(chmod(out.c_str(), c.file_mode), 0);
            ASSERT_EQ(chown(dir.c_str(), 0, c.dir_group), 0);
            ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);

            const auto r = run_process(
                {program_copy, input, out},
                child_setup(c.as_root ? std::function<void()>{} : as_nobody({SHARED_GROUP})));
            if (r.exit_status == CANNOT_DROP) {
                GTEST_SKIP() << "cannot switch to an unprivileged user";
            }
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_TRUE(read_file(out) == expected) << "not the new contents";
            const struct stat st = stat_of(out);
            EXPECT_EQ(st.st_uid, c.file_owner);
            EXPECT_EQ(st.st_gid, c.file_group);
            EXPECT_EQ(st.st_mode & 07777, c.file_mode);
            if (c.second_link) {
                EXPECT_EQ(st.st_nlink, 2u);
                EXPECT_TRUE(read_file(link) == expected) << "the other name lost the new contents";
            }
            EXPECT_EQ(names_in(dir), std::set<std::string>{program().output});
        }
    }
#endif
}

// A file bind-mounted over the output name cannot be renamed over; it can
// be written.
TEST_P(OutputPolicy, WritesABindMountedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "bind mounts are POSIX";
#else
    TempDir dir;
    const std::string input = input_in(dir.path());
    const std::string source = dir.file("source");
    write_file(source, PREVIOUS);
    const std::string out = dir.file(program().output);
    write_file(out, "");
    const Mount mount = Mount::bind(source, out);
    if (!mount.ok()) {
        GTEST_SKIP() << mount.why();
    }
    const auto r = run({input, out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_file(out), job_of().output);
    EXPECT_EQ(read_file(source), job_of().output);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{program().input, program().output, "source"}));
#endif
}

// A symbolic link stays a link to the new file, which keeps the old file's
// permissions; a new file gets 0666 less the umask.
TEST_P(OutputPolicy, ReplacesTheTargetAndKeepsItsKind) {
#ifdef _WIN32
    GTEST_SKIP()
        << "symbolic links, modes and the umask are POSIX; Windows replacement has its own cases";
#else
    TempDir dir;
    const std::string input = input_in(dir.path());
    const std::string &expected = job_of().output;

    // A link (relative, into another directory), and a dangling link, which
    // names the file to create.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("sub/real"), PREVIOUS);
    ASSERT_EQ(chmod(dir.file("sub/real").c_str(), 0640), 0);
    std::filesystem::create_symlink("sub/real", dir.file("link"));
    std::filesystem::create_symlink("made", dir.file("dangling"));
    for (const char *output : {"link", "dangling"}) {
        SCOPED_TRACE(output);
        const auto r = run({input, dir.file(output)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(output)));
    }
    EXPECT_EQ(read_file(dir.file("sub/real")), expected);
    EXPECT_EQ(stat_of(dir.file("sub/real")).st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir.file("made")), expected);
    EXPECT_EQ(names_in(dir.file("sub")), std::set<std::string>{"real"});

    const auto r = run({input, dir.file("new")}, child_setup([] { umask(027); }));
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(stat_of(dir.file("new")).st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{program().input, "sub", "link", "dangling", "made", "new"}));
#endif
}

// The input as its own output: read whole before the output replaces it
// (on Windows, although the program still holds it open for reading).
TEST_P(OutputPolicy, TheInputAsItsOwnOutputIsReadWholeFirst) {
    TempDir dir;
    const std::string input = input_in(dir.path());
    const auto r = run({input, input});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(input), job_of().output);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{program().input});
}

// ---- devices and standard streams ----

// The null device is written directly, and so is standard output named as a
// path. Windows has no such files, but scripts written for both systems use
// the names, so they mean the process's own streams there too.
TEST_P(OutputPolicy, DevicesAndStandardOutputNamedAsAPath) {
    TempDir dir;
    const std::string input = input_in(dir.path());
#ifdef _WIN32
    const char *null_device = "NUL";
#else
    const char *null_device = "/dev/null";
#endif
    auto r = run({input, null_device});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        r = run({input, name});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, job_of().output);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{program().input});
}

#ifndef _WIN32
// For ProcessOptions::in_child: standard output appended to the file at path.
std::function<void()> stdout_appending_to(const std::string &path) {
    return [path] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || dup2(fd, 1) < 0) {
            _exit(126);
        }
        close(fd);
    };
}

// For ProcessOptions::in_child: standard output the device at path.
std::function<void()> stdout_to(const char *device) {
    return [device] {
        const int fd = open(device, O_WRONLY);
        if (fd < 0 || dup2(fd, 1) < 0) {
            _exit(126);
        }
        close(fd);
    };
}
#endif

// Standard output is written through the descriptor the process has, so that
// `>>` appends, and a stream that is closed or full is a failure under its
// name.
TEST_P(OutputPolicyAndTessadump, StandardOutputIsWrittenThroughTheDescriptorItHas) {
#ifdef _WIN32
    GTEST_SKIP() << "redirecting a child's descriptors needs fork";
#else
    TempDir dir;
    const std::string input = input_in(dir.path());
    std::vector<std::vector<std::string>> runs;
    if (program().kind == Kind::Dump) {
        runs.push_back({input});
    } else {
        for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            runs.push_back({input, name});
        }
    }
    for (const auto &args : runs) {
        SCOPED_TRACE(args.back());
        const std::string log = dir.file("log");
        write_file(log, PREVIOUS);
        auto r = run(args, child_setup(stdout_appending_to(log)));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(read_file(log) == PREVIOUS + job_of().output) << ">> must append";

        r = run(args, child_setup([] { close(1); }));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "standard output: Bad file descriptor\n");

        r = run(args, child_setup(stdout_to("/dev/full")));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "standard output: No space left on device\n");
    }
#endif
}

// ---- a nearly full disk ----

// On a disk with room for the new output but not for it beside the old one,
// the output is written in place; on a disk without room for the new output
// at all, nothing changes.
TEST_P(OutputPolicy, NearlyFullDisk) {
#ifdef _WIN32
    GTEST_SKIP() << "a small tmpfs mount is POSIX";
#else
    TempDir dir;
    const std::string input = input_in(dir.path(), big());
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const Mount mount = Mount::tmpfs(disk, "size=1m");
    if (!mount.ok()) {
        GTEST_SKIP() << mount.why();
    }
    const std::string &expected = job_of(big()).output;
    ASSERT_GT(expected.size(), 700u << 10);

    const std::string out = disk + "/" + program().output;
    write_file(out, std::string(expected.size() - 1000, 'p'));
    auto r = run({input, out});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(read_file(out) == expected);
    EXPECT_EQ(names_in(disk), std::set<std::string>{program().output});

    // Room for neither: a 300 KiB file beside a filler of 600 KiB.
    ASSERT_EQ(unlink(out.c_str()), 0);
    write_file(disk + "/filler", std::string(600u << 10, 'f'));
    const std::string small(300u << 10, 's');
    write_file(out, small);
    r = run({input, out});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, out + ": No space left on device\n");
    EXPECT_TRUE(read_file(out) == small) << "a failed write changed the output";
    EXPECT_EQ(names_in(disk), (std::set<std::string>{"filler", program().output}));
#endif
}

// ---- the temporary file an output waits in ----

// An output that cannot be staged (a device, a file with a second name)
// waits in a temporary file (in TMPDIR; on Windows in TMP) until the input is
// known whole. When that file fails, the failure names it, not the output,
// which stays as it was. tessadump, whose input is checked before it prints,
// prints directly instead, as long as it has printed nothing.
TEST_P(OutputPolicyAndTessadump, TemporaryFileFailuresNameItAndLeaveTheOutputAlone) {
    TempDir dir;
    const std::string input = input_in(dir.path(), big());
    const std::string out = dir.file("out");
    write_file(out, PREVIOUS);
    fs::create_hard_link(out, dir.file("second name"));

    struct Temporary {
        std::string dir;
        std::string reason;
    };
    std::vector<Temporary> temporaries = {{dir.file("missing"), "No such file or directory"}};
#ifdef _WIN32
    const char *null_device = "NUL";
    std::set<std::string> names{program().input, "out", "second name"};
#else
    const char *null_device = "/dev/null";
    std::set<std::string> names{program().input, "out", "second name", "full"};
    const std::string full = dir.file("full");
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    const Mount mount = Mount::tmpfs(full, "size=64k");
    if (mount.ok()) {
        temporaries.push_back({full, "No space left on device"});
    }
#endif
    for (const Temporary &t : temporaries) {
        SCOPED_TRACE("temporary files in " + t.dir);
        ProcessOptions options;
#ifdef _WIN32
        options.env = {"TMP=" + t.dir, "TEMP=" + t.dir};
#else
        options.env = {"TMPDIR=" + t.dir};
#endif
        if (program().kind == Kind::Dump) {
            for (const char *format : {"--json", "--cheats"}) {
                SCOPED_TRACE(format);
                const auto r = run({format, input}, options);
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.exit_status, 0);
                const auto expected = tessadump({format, input});
                EXPECT_TRUE(r.out == expected.out)
                    << "printed " << r.out.size() << " bytes of " << expected.out.size();
            }
            continue;
        }
        for (const std::string output : {null_device, out.c_str()}) {
            SCOPED_TRACE(output);
            const auto r = run({input, output}, options);
            EXPECT_EQ(r.exit_status, 1);
#ifdef _WIN32
            // Windows gives the folder as it names it.
            EXPECT_EQ(r.err.rfind("temporary file in ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("missing: " + t.reason + "\n"), std::string::npos) << r.err;
#else
            EXPECT_EQ(r.err, "temporary file in " + t.dir + ": " + t.reason + "\n");
#endif
            EXPECT_EQ(read_file(out), PREVIOUS);
        }
    }
    EXPECT_EQ(names_in(dir.path()), names);
#ifndef _WIN32
    if (!mount.ok()) {
        GTEST_SKIP() << "a full disk: " << mount.why();
    }
#endif
}

// ---- signals during the write ----

#ifndef _WIN32
// A run of the program stopped with its new output open, before the commit:
// tessaport on `input`, a cheats file whose conversion takes a while to
// write; tessapack on standard input, a pipe that names the format and then
// waits for a rest that never comes. The signal the test sends is at its
// default action, as a shell starts a program, and an alarm ends a run that
// hangs. Whatever is left of the run is ended with the object.
class StoppedRun {
  public:
    StoppedRun(const Program &p, const std::string &dir, const std::string &input,
               const std::string &out, int sig) {
        int feed[2] = {-1, -1};
        if (p.kind == Kind::Pack) {
            // The JSON names its format, then fills tessapack's reads with
            // blank space.
            const std::string head =
                R"({"format": "cheats", "groups": [)" + std::string(1 << 20, ' ');
            if (pipe(feed) != 0) {
                ADD_FAILURE() << "pipe: " << std::strerror(errno);
                return;
            }
            feeder_ = fork();
            if (feeder_ == 0) {
                close(feed[0]);
                alarm(60);
                if (write(feed[1], head.data(), head.size()) < 0) {
                    _exit(1);
                }
                pause();
                _exit(0);
            }
        }
        const std::vector<std::string> argv = p.kind == Kind::Pack
                                                  ? std::vector<std::string>{p.path, "-", out}
                                                  : std::vector<std::string>{p.path, input, out};
        pid_ = fork();
        if (pid_ == 0) {
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(p.kind == Kind::Pack ? feed[0] : null_fd, 0);
            dup2(null_fd, 1);
            if (feed[0] >= 0) {
                close(feed[0]);
                close(feed[1]);
            }
            signal(sig, SIG_DFL);
            alarm(60);
            // Through the emulator where the build's programs need one.
            exec_program(argv);
        }
        if (feed[0] >= 0) {
            close(feed[0]);
            close(feed[1]);
        }
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return;
        }
        // The first file it opens in the directory, other than its input, is
        // the new output (which may have no name).
        temp_ = wait_for_open_file(pid_, dir, input, &status_);
        if (temp_.empty()) {
            pid_ = -1;  // reaped
        } else {
            kill(pid_, SIGSTOP);
        }
    }

    ~StoppedRun() {
        for (const pid_t pid : {pid_, feeder_}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }

    StoppedRun(const StoppedRun &) = delete;
    StoppedRun &operator=(const StoppedRun &) = delete;

    // The new output the run had open; empty when the run ended first.
    const std::string &temp() const { return temp_; }

    // Sends the signal, lets the run go, and returns its wait status (how it
    // ended, if it ended before it opened its output).
    int end_with(int sig) {
        if (pid_ > 0) {
            kill(pid_, sig);
            kill(pid_, SIGCONT);
            EXPECT_EQ(waitpid(pid_, &status_, 0), pid_);
            pid_ = -1;
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    pid_t feeder_ = -1;  // the process that holds tessapack's input open
    std::string temp_;
    int status_ = 0;
};
#endif

// Each signal whose default action ends the process, sent while the new
// output is being written: the process dies of it, and the previous output
// and the directory are as they were. SIGKILL included: the temporary file
// must be one no crash can leave behind.
TEST_P(OutputPolicy, NoSignalLeavesATemporaryFile) {
#ifdef _WIN32
    GTEST_SKIP() << "signals are POSIX; Windows has its own case of a killed process";
#else
    TempDir dir;
    const bool port = program().kind == Kind::Port;
    const std::string input = port ? dir.file(program().input) : "";
    const std::string out = dir.file(program().output);
    std::set<std::string> names{program().output};
    std::size_t expected_size = 0;  // of a whole output; tessapack's never ends
    if (port) {
        write_file(input, big_cheats(128));  // 32 MiB: the write takes a while
        ASSERT_EQ(tessaport({input, out}).exit_status, 0);
        expected_size = read_file(out).size();
        names.insert(program().input);
    }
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
            StoppedRun stopped(program(), dir.path(), input, out, sig);
            temp = stopped.temp();
            status = stopped.end_with(sig);
        }
        ASSERT_FALSE(temp.empty()) << "the child always ended before it opened its output";
        EXPECT_EQ(names_in(dir.path()), names);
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

// SIGTERM while the new output is being written, long before its end (a
// 48 MiB write for tessaport): the process dies of it, and leaves the previous
// output and nothing else.
TEST_P(OutputPolicy, TerminatedWhileWritingLeavesThePreviousOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGTERM is POSIX; Windows has its own case of a killed process";
#else
    TempDir dir;
    const bool port = program().kind == Kind::Port;
    const std::string input = port ? dir.file(program().input) : "";
    std::set<std::string> names{program().output};
    if (port) {
        write_file(input, big_cheats(192));
        names.insert(program().input);
    }
    const std::string out = dir.file(program().output);
    write_file(out, PREVIOUS);

    StoppedRun stopped(program(), dir.path(), input, out, SIGTERM);
    ASSERT_FALSE(stopped.temp().empty()) << "the child ended before it opened its output";
    const int status = stopped.end_with(SIGTERM);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(read_file(out), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), names);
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

// Two runs to one output at once, as two shells might start them: the
// output is one of the two whole, never a mix of both, and no temporary file
// is left beside it. Every other round starts without the output, so that
// both runs also race to create it.
TEST_P(OutputPolicy, TwoRunsOnOneOutputLeaveOneWholeFile) {
#ifdef _WIN32
    GTEST_SKIP() << "drives the POSIX replacement (unnamed file, rename); Windows shares files "
                    "under rules of its own";
#else
    TempDir dir;
    // Of one size, so that the two runs' writes meet: 4 MiB of codes from
    // tessaport; 256 KiB of cheats from tessapack, which spends most of a run
    // reading its JSON (1 MiB) and writes its output all the while.
    const int count = program().kind == Kind::Port ? 16 : 1;
    const std::string cheats[] = {big_cheats(count, 1), big_cheats(count, 2)};
    std::string inputs[2];
    std::set<std::string> expected;
    for (int i = 0; i < 2; ++i) {
        inputs[i] = dir.file(std::string(i == 0 ? "a." : "b.") + program().input);
        write_file(inputs[i], job_of(cheats[i]).input);
        expected.insert(job_of(cheats[i]).output);
    }
    ASSERT_EQ(expected.size(), 2u);
    const std::string out_dir = dir.file("out");
    ASSERT_EQ(mkdir(out_dir.c_str(), 0755), 0);
    const std::string out = out_dir + "/" + program().output;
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
            run_together({{program().path, inputs[0], out}, {program().path, inputs[1], out}});
        for (const ProcessResult &r : results) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
        }
        EXPECT_TRUE(expected.count(read_file(out)) == 1) << "the output is neither run's";
        ASSERT_EQ(names_in(out_dir), std::set<std::string>{program().output});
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
        ASSERT_EQ(conversion.substr(0, 4), u32le(tessa::CHECKSUM_PLACEHOLDER));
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
            // many as 10 seconds allow.
            const auto start = std::chrono::steady_clock::now();
            const auto busy = [&] {
                return std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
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

// ---- path lengths ----

#ifndef _WIN32
// A directory chain under base whose path is `length` bytes long.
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

TEST_P(OutputPolicy, OutputPathUpToTheSystemLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "PATH_MAX is POSIX";
#else
    TempDir dir;
    const std::string input = input_in(dir.path());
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
            const auto r = run({input, out});
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(read_file(out), job_of().output);
            EXPECT_EQ(names_in(sub), std::set<std::string>{name});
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
        write_file(codes, codes_file(0xE7724105, EXAMPLE_PAYLOAD));
        const auto r = tessamend({codes});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, dir.path() + "/" + n.shown + ".codes: Checksum OK: e7724105\n");
    }
#endif
}

// ---- what only Windows has ----

#ifdef _WIN32

DWORD attributes_of(const std::string &path) {
    return GetFileAttributesW(widen(path).c_str());
}

// A run of the program in the directory `cwd`, on names relative to it.
ProcessResult run_in(const Program &p, const std::string &cwd,
                     const std::vector<std::string> &args) {
    ProcessOptions options;
    options.cwd = cwd;
    return run_program(p.path, args, options);
}

const std::string IN_USE =
    "The process cannot access the file because it is being used by another process";

// The file held open by this test process, which to the programs is another
// program holding it, with the given sharing.
class HeldOpen {
  public:
    HeldOpen(const std::string &path, DWORD share)
        : handle_(CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    }
    ~HeldOpen() { CloseHandle(handle_); }
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

  private:
    HANDLE handle_;
};

// A replaced output keeps its attributes.
TEST_P(OutputPolicy, WindowsReplacementKeepsTheAttributes) {
    TempDir dir;
    input_in(dir.path());
    const std::string out = dir.file(program().output);
    write_file(out, PREVIOUS);
    ASSERT_TRUE(
        SetFileAttributesW(widen(out).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto r = run_in(program(), dir.path(), {program().input, program().output});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(out), job_of().output);
    EXPECT_TRUE(attributes_of(out) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{program().input, program().output}));
}

TEST_P(OutputPolicy, WindowsReadOnlyOutputIsRefusedAndKept) {
    TempDir dir;
    input_in(dir.path());
    const std::string out = dir.file(program().output);
    write_file(out, PREVIOUS);
    ASSERT_TRUE(SetFileAttributesW(widen(out).c_str(), FILE_ATTRIBUTE_READONLY));
    const auto r = run_in(program(), dir.path(), {program().input, program().output});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(program().output) + ": Permission denied\n");
    EXPECT_EQ(read_file(out), PREVIOUS);
    EXPECT_TRUE(attributes_of(out) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{program().input, program().output}));
}

// Programs that hold a file open let others read it, or read and write it,
// but rarely let it be deleted, which replacing it needs.
TEST_P(OutputPolicy, WindowsOutputHeldByAnotherProgramIsRefusedAndKept) {
    const DWORD shares[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (DWORD share : shares) {
        SCOPED_TRACE(share);
        TempDir dir;
        input_in(dir.path());
        const std::string out = dir.file(program().output);
        write_file(out, PREVIOUS);
        {
            HeldOpen held(out, share);
            const auto r = run_in(program(), dir.path(), {program().input, program().output});
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(program().output) + ": " + IN_USE + "\n");
        }
        EXPECT_EQ(read_file(out), PREVIOUS);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{program().input, program().output}));
    }
}

// A file with a second name is written in place: replacing it would give
// this name a new file and leave the other with the old contents.
TEST_P(OutputPolicy, WindowsHardLinkedOutputIsWrittenInPlace) {
    TempDir dir;
    input_in(dir.path());
    const std::string out = dir.file(program().output);
    write_file(out, PREVIOUS + PREVIOUS + PREVIOUS);
    ASSERT_TRUE(CreateHardLinkW(widen(dir.file("link")).c_str(), widen(out).c_str(), nullptr));
    const auto r = run_in(program(), dir.path(), {program().input, program().output});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(out), job_of().output);
    EXPECT_EQ(read_file(dir.file("link")), job_of().output)
        << "the other name lost the new contents";
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{program().input, "link", program().output}));
}

// Windows takes a device name for its device in any folder and with any
// extension: the null device and the console are written as devices, and the
// names of ports and printers are refused rather than written to a serial port
// with success reported. The programs start without a console here.
TEST_P(OutputPolicy, WindowsDeviceNamesAsOutputs) {
    TempDir dir;
    input_in(dir.path());
    const std::string RESERVED = ": a reserved device name on Windows\n";
    const struct {
        std::string output;
        int status;
        std::string err;
    } cases[] = {
        {"NUL", 0, ""},
        {"nul.codes", 0, ""},
        {"no such folder\\Nul .codes", 0, ""},
        {"aux.codes", 1, "aux.codes" + RESERVED},
        {"COM1", 1, "COM1" + RESERVED},
        {"sub/lpt1.codes", 1, "sub/lpt1.codes" + RESERVED},
        {"Prn", 1, "Prn" + RESERVED},
        {"CON", 1, "CON: no console to write to\n"},
        {"conout$.codes", 1, "conout$.codes: no console to write to\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        ProcessOptions options;
        options.cwd = dir.path();
        options.no_console = true;
        const auto r = run({program().input, c.output}, options);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{program().input});
}

// The temporary file goes with its process however that ends: here by
// TerminateProcess (Task Manager's End task), while tessapack waits for the
// rest of its input. Until then it bears the name of the program that made it.
TEST(WindowsTessapack, KilledMidWriteLeavesNoTemporaryFile) {
    TempDir dir;
    write_file(dir.file("out.codes"), PREVIOUS);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write;
    ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
    std::wstring command = L"tessapack - out.codes";
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(widen(TESSAPACK_PATH).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, widen(dir.path()).c_str(), &startup, &child);
    CloseHandle(in_read);
    CloseHandle(null_out);
    ASSERT_TRUE(started) << GetLastError();

    // The format, then blank space enough to fill tessapack's reads of its
    // input: the output is open, and the rest never comes. Written from a
    // thread of its own, which the kill sets free.
    const std::string head = R"({"format": "codes", "groups": [)" + std::string(1 << 20, ' ');
    std::thread writer([&] {
        DWORD put = 0;
        WriteFile(in_write, head.data(), static_cast<DWORD>(head.size()), &put, nullptr);
    });
    std::string temp;
    for (int wait = 0; wait < 300 && temp.empty(); ++wait) {
        for (const std::string &name : names_in(dir.path())) {
            if (name != "out.codes") {
                temp = name;
            }
        }
        if (temp.empty()) {
            Sleep(100);
        }
    }
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    writer.join();
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(in_write);

    EXPECT_EQ(temp.substr(0, 11), ".tessapack.") << temp;
    EXPECT_EQ(temp.size(), 19u) << temp;
    EXPECT_EQ(read_file(dir.file("out.codes")), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.codes"});
}

#endif

}  // namespace
