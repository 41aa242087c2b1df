// The replace-when-complete output file: what survives a failure or a signal.
#include "common/platform/platform.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace {

using tessa::test::read_file;
using tessa::test::TempDir;
using tessa::test::write_file;

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(OutputFile, ReplacesOnlyOnCommit) {
    TempDir dir;
    const std::string target = dir.file("out");
    write_file(target, "old");
    {
        tessa::platform::OutputFile out;
        ASSERT_FALSE(out.open(target.c_str()));
        ASSERT_EQ(write(static_cast<int>(out.handle()), "new", 3), 3);
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"})
            << "the temporary file has no name before the commit";
        out.discard();
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});

    {
        tessa::platform::OutputFile out;
        ASSERT_FALSE(out.open(target.c_str()));
        ASSERT_EQ(write(static_cast<int>(out.handle()), "new", 3), 3);
        // Dropped without commit: discarded like a failure.
    }
    EXPECT_EQ(read_file(target), "old");

    tessa::platform::OutputFile out;
    ASSERT_FALSE(out.open(target.c_str()));
    ASSERT_EQ(write(static_cast<int>(out.handle()), "new", 3), 3);
    ASSERT_FALSE(out.commit());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
}

// A signal in the middle of a write removes the temporary file and ends the
// process by that signal; an ignored signal stays ignored.
TEST(OutputFile, SignalsDuringTheWriteLeaveNothingBehind) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        const std::string target = dir.file("out");
        write_file(target, "old");
        const pid_t pid = fork();
        if (pid == 0) {
            tessa::platform::OutputFile out;
            if (out.open(target.c_str()) ||
                write(static_cast<int>(out.handle()), "partial", 7) != 7) {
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
        tessa::platform::OutputFile out;
        if (out.open(dir.file("out").c_str()) ||
            write(static_cast<int>(out.handle()), "new", 3) != 3) {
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
}

}  // namespace
