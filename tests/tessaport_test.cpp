// End-to-end runs of the real tessaport binary: command line, messages, and
// what happens to the output file on success and on every kind of failure.
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace tessa::test;

#ifndef _WIN32
mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
#endif

TEST(Tessaport, CommandLine) {
    auto r = tessaport({});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "usage: tessaport cheats [codes]\n");
    EXPECT_EQ(r.out, "");

    // One argument: the output is "codes" in the current directory.
    TempDir dir;
    write_file(dir.file("in.bin"), CHEATS_EXAMPLE);
    ProcessOptions in_dir;
    in_dir.cwd = dir.path();
    r = tessaport({"in.bin"}, in_dir);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(dir.file("codes")), CODES_EXAMPLE);

    // Arguments after the second are ignored.
    TempDir other;
    write_file(other.file("in.bin"), CHEATS_EXAMPLE);
    in_dir.cwd = other.path();
    r = tessaport({"in.bin", "out.bin", "extra"}, in_dir);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(other.file("out.bin")), CODES_EXAMPLE);
    EXPECT_EQ(names_in(other.path()), (std::set<std::string>{"in.bin", "out.bin"}));
}

TEST(Tessaport, BadInputLeavesTheOutputUntouched) {
    std::string many_groups = cheats_header();
    for (int i = 0; i < 1025; ++i) {
        many_groups += group_record(ascii("g"), 0);
    }
    struct Case {
        const char *what;
        const char *input;  // nullptr: no input file
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"missing input", "missing", "", ": No such file or directory\n"},
        {"empty file", "in", "", ": Not a cheats file or invalid\n"},
        {"no end marker", "in", CHEATS_EXAMPLE.substr(0, CHEATS_EXAMPLE.size() - 4),
         ": Not a cheats file or invalid\n"},
        {"end marker cut short", "in", CHEATS_EXAMPLE.substr(0, CHEATS_EXAMPLE.size() - 1),
         ": Not a cheats file or invalid\n"},
        {"1025 groups", "in", many_groups + END_MARKER, ": Not a cheats file or invalid\n"},
        {"directory", "sub", "", ": Is a directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = dir.file(c.input);
        if (std::string(c.input) == "in") {
            write_file(input, c.bytes);
        } else if (std::string(c.input) == "sub") {
            std::filesystem::create_directory(input);
        }
        write_file(dir.file("out"), PREVIOUS);
        const auto before = names_in(dir.path());
        const auto r = tessaport({input, dir.file("out")});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, input + c.message);
        EXPECT_EQ(read_file(dir.file("out")), PREVIOUS);
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

TEST(Tessaport, OutputsThatCannotBeWritten) {
    TempDir dir;
    const std::string input = dir.file("in");
    write_file(input, CHEATS_EXAMPLE);
    write_file(dir.file("plain"), PREVIOUS);
    struct Case {
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing/out"), ": No such file or directory\n"},
        {dir.file("plain/out"), ": Not a directory\n"},
        {dir.path(), ": Is a directory\n"},
#ifndef _WIN32
        {"/dev/full", ": No space left on device\n"},
#endif
    };
    for (const Case &c : cases) {
        const auto r = tessaport({input, c.output});
        EXPECT_EQ(r.exit_status, 1) << c.output;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.output + c.message);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "plain"}));
    EXPECT_EQ(read_file(dir.file("plain")), PREVIOUS);
}

TEST(Tessaport, DevicesAndPipesAreWrittenDirectly) {
    TempDir dir;
    write_file(dir.file("in"), CHEATS_EXAMPLE);
#ifdef _WIN32
    const char *null_device = "NUL";
#else
    const char *null_device = "/dev/null";
#endif
    auto r = tessaport({dir.file("in"), null_device});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
#ifndef _WIN32  // Windows has no name for a process's standard output
    r = tessaport({dir.file("in"), "/dev/stdout"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, CODES_EXAMPLE);
#endif
}

TEST(Tessaport, FileSizeLimitFailsTheWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "file size limits (setrlimit) are POSIX";
#else
    TempDir dir;
    std::vector<std::pair<std::uint32_t, std::uint32_t> > lines(500, {1, 2});
    write_file(dir.file("in"), cheats_header() + group_record(ascii("G"), 1) +
                                   cheat_record(ascii("C"), lines) + END_MARKER);
    write_file(dir.file("out"), PREVIOUS);
    ProcessOptions limited;
    limited.in_child = [] {
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const auto r = tessaport({dir.file("in"), dir.file("out")}, limited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, dir.file("out") + ": File too large\n");
    EXPECT_EQ(read_file(dir.file("out")), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "out"}));
#endif
}

#ifndef _WIN32
// Runs the child as an ordinary user, so that permissions apply even when the
// tests run as root.
void drop_privileges() {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(126);
    }
}
#endif

TEST(Tessaport, PermissionDenied) {
#ifdef _WIN32
    GTEST_SKIP()
        << "file modes and uids are POSIX; the read-only attribute has its own Windows case";
#else
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string input = dir.file("in");
    write_file(input, CHEATS_EXAMPLE);
    chmod(input.c_str(), 0644);
    const std::string read_only_dir = dir.file("ro");
    std::filesystem::create_directory(read_only_dir);
    chmod(read_only_dir.c_str(), 0555);
    const std::string read_only_file = dir.file("ro.codes");
    write_file(read_only_file, PREVIOUS);
    chmod(read_only_file.c_str(), 0444);

    ProcessOptions unprivileged;
    unprivileged.in_child = drop_privileges;
    if (tessaport({input, "/dev/null"}, unprivileged).exit_status != 0) {
        GTEST_SKIP() << "cannot run the program as an ordinary user on the test directory";
    }
    for (const std::string &output : {read_only_dir + "/new.codes", read_only_file}) {
        const auto r = tessaport({input, output}, unprivileged);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, output + ": Permission denied\n");
    }
    EXPECT_TRUE(names_in(read_only_dir).empty());
    EXPECT_EQ(read_file(read_only_file), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in", "ro", "ro.codes"}));
#endif
}

TEST(Tessaport, ReplacesTheTargetAndKeepsItsKind) {
#ifdef _WIN32
    GTEST_SKIP()
        << "symbolic links, modes and the umask are POSIX; Windows replacement has its own cases";
#else
    TempDir dir;
    const std::string input = dir.file("in");
    write_file(input, CHEATS_EXAMPLE);

    // A link (relative, into another directory) stays a link to the new file,
    // which keeps the old file's permissions.
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("sub/real.codes"), PREVIOUS);
    chmod(dir.file("sub/real.codes").c_str(), 0640);
    std::filesystem::create_symlink("sub/real.codes", dir.file("link"));
    // A dangling link names the file to create.
    std::filesystem::create_symlink("made.codes", dir.file("dangling"));

    for (const char *output : {"link", "dangling"}) {
        const auto r = tessaport({input, dir.file(output)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(output)));
    }
    EXPECT_EQ(read_file(dir.file("sub/real.codes")), CODES_EXAMPLE);
    EXPECT_EQ(mode_of(dir.file("sub/real.codes")), 0640u);
    EXPECT_EQ(read_file(dir.file("made.codes")), CODES_EXAMPLE);
    EXPECT_EQ(names_in(dir.file("sub")), std::set<std::string>{"real.codes"});

    // A new file gets 0666 less the umask.
    ProcessOptions masked;
    masked.in_child = [] { umask(027); };
    auto r = tessaport({input, dir.file("new.codes")}, masked);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(mode_of(dir.file("new.codes")), 0640u);

    // The input is read whole before the output is started.
    r = tessaport({input, input});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(input), CODES_EXAMPLE);
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"in", "sub", "link", "dangling", "made.codes", "new.codes"}));
#endif
}

TEST(Tessaport, StopsReadingAtTheEndMarker) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /bin/sh, cat and /dev/zero";
#else
    // The input never ends; the converter must not wait for it to.
    TempDir dir;
    write_file(dir.file("in"), CHEATS_EXAMPLE);
    const auto r =
        run_process({"/bin/sh", "-c",
                     "cat \"$1\" /dev/zero | timeout 60 " +
                         tessa::test::shell_command(TESSAPORT_PATH) + " /dev/stdin \"$2\"",
                     "sh", dir.file("in"), dir.file("out")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), CODES_EXAMPLE);
#endif
}

TEST(Tessaport, ConvertedFilesGetTheirChecksumFromTessamend) {
    struct Case {
        std::string input;
        std::string expected;  // "" when only the checksum is known
        const char *checksum;
    };
    const std::string sample = std::string(TESSA_SOURCE_DIR) + "/examples/sample.cheats";
    const Case cases[] = {
        {"", CODES_EXAMPLE, "e7724105"},
        {sample, read_file(std::string(TESSA_SOURCE_DIR) + "/examples/sample.codes"), nullptr},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string input = c.input;
        if (input.empty()) {
            input = dir.file("in.cheats");
            write_file(input, CHEATS_EXAMPLE);
        }
        const std::string output = dir.file("out.codes");
        auto r = tessaport({input, output});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(read_file(output), c.expected) << input;

        r = tessamend({output});
        EXPECT_EQ(r.exit_status, 0);
        ASSERT_EQ(r.out.rfind(output + ": Checksum Fix: deadbeef -> ", 0), 0u) << r.out;
        const std::string fixed = r.out.substr(r.out.size() - 9, 8);
        if (c.checksum != nullptr) {
            EXPECT_EQ(fixed, c.checksum);
        }
        r = tessamend({output});
        EXPECT_EQ(r.out, output + ": Checksum OK: " + fixed + "\n");
    }
}

}  // namespace
