// The platform layer: the replace-when-complete output file (what survives a
// failure or a signal), whole writes that resume after short ones, and
// memory regions.
#include "common/platform/platform.h"

#include "common/bytes_io.h"
#include "tests/support/bytes.h"
#include "tests/support/os.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef NO_ERROR

#include <filesystem>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using tessa::platform::OutputFile;
namespace platform = tessa::platform;

using tessa::test::names_in;
using tessa::test::read_file;
using tessa::test::TempDir;
using tessa::test::write_file;

#ifdef _WIN32
// The names in a directory that Explorer and dir show: hidden files aside.
std::set<std::string> visible_names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if ((GetFileAttributesW(entry.path().c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}
#endif

TEST(OutputFile, ReplacesOnlyOnCommit) {
    TempDir dir;
    const std::string target = dir.file("out");
    write_file(target, "old");
    {
        OutputFile out;
        ASSERT_FALSE(out.open(target.c_str()));
        ASSERT_FALSE(platform::write_full(out.handle(), "new", 3));
        EXPECT_EQ(read_file(target), "old");
#ifdef _WIN32
        // Windows has no file without a name: the temporary one is hidden.
        EXPECT_EQ(visible_names_in(dir.path()), std::set<std::string>{"out"})
            << "the temporary file is visible before the commit";
#else
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"})
            << "the temporary file has no name before the commit";
#endif
        out.discard();
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});

    {
        OutputFile out;
        ASSERT_FALSE(out.open(target.c_str()));
        ASSERT_FALSE(platform::write_full(out.handle(), "new", 3));
        // Dropped without commit: discarded like a failure.
    }
    EXPECT_EQ(read_file(target), "old");

    OutputFile out;
    ASSERT_FALSE(out.open(target.c_str()));
    ASSERT_FALSE(platform::write_full(out.handle(), "new", 3));
    ASSERT_FALSE(out.commit());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
}

#ifndef _WIN32
// staged() holds only where the bytes written before commit() go to a
// temporary file: a writer that may still fail streams into it, and must hold
// its bytes back everywhere else (a file written in place, a device, a
// standard stream named as a path).
TEST(OutputFile, StagedOnlyWhenATemporaryFileTakesTheTargetsPlace) {
    TempDir dir;
    write_file(dir.file("single"), "old");
    write_file(dir.file("linked"), "old");
    ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("other link").c_str()), 0);
    const struct {
        std::string path;
        platform::OutputMethod method;
    } cases[] = {
        {dir.file("new"), platform::OutputMethod::Replace},
        {dir.file("single"), platform::OutputMethod::Replace},
        {dir.file("linked"), platform::OutputMethod::InPlace},
        {"/dev/null", platform::OutputMethod::Stream},
        {"/dev/stdout", platform::OutputMethod::Stream},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile out;
        ASSERT_FALSE(out.open(c.path.c_str()));
        EXPECT_EQ(out.method(), c.method);
        EXPECT_EQ(out.staged(), c.method == platform::OutputMethod::Replace);
        out.discard();
    }
    EXPECT_EQ(read_file(dir.file("linked")), "old");
}
#endif

// A signal in the middle of a write removes the temporary file and ends the
// process by that signal; an ignored signal stays ignored.
TEST(OutputFile, SignalsDuringTheWriteLeaveNothingBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals; Windows removes the file on Ctrl-C through its console handler";
#else
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const std::string target = dir.file("out");
        write_file(target, "old");
        const pid_t pid = fork();
        if (pid == 0) {
            OutputFile out;
            if (out.open(target.c_str()) || platform::write_full(out.handle(), "partial", 7)) {
                _exit(2);
            }
            raise(sig);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
    }

    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_IGN);
        OutputFile out;
        if (out.open(dir.file("out").c_str()) || platform::write_full(out.handle(), "new", 3)) {
            _exit(2);
        }
        raise(SIGINT);
        _exit(out.commit() ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir.file("out")), "new");
#endif
}

// Several MiB into a pipe that a slow reader empties a piece at a time, while
// a timer interrupts the writer: its writes come back short, and must resume
// exactly where they stopped.
TEST(BlockIo, WritesResumeAfterShortWritesToASlowPipe) {
#ifdef _WIN32
    GTEST_SKIP() << "no signal interrupts a write on Windows, so no write comes back short";
#else
    const auto data = tessa::test::random_bytes(6u << 20, 9);
    const std::string expected(data.begin(), data.end());
    tessa::test::Pipe pipe;
    tessa::test::SlowReader reader(pipe.read_end(), 64 * 1024, 200);
    const unsigned long signals_before = tessa::test::IntervalSignal::count();
    tessa::Error e;
    {
        tessa::test::IntervalSignal interrupt(300);
        e = platform::write_full(pipe.write_end(), data.data(), data.size());
    }
    pipe.close_write();
    const std::string got = reader.finish();
    EXPECT_FALSE(e) << tessa::error_line(e, "pipe");
    EXPECT_GT(tessa::test::IntervalSignal::count(), signals_before) << "no write was interrupted";
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes arrived";
#endif
}

}  // namespace
