// The platform layer: the replace-when-complete output file (what survives a
// failure or a signal), whole writes that resume after short ones, and
// memory regions.
#include "common/platform/platform.h"

#include "common/bytes_io.h"
#include "tests/support/bytes.h"
#include "tests/support/os.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using tessa::platform::OutputFile;
namespace platform = tessa::platform;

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
        OutputFile out;
        ASSERT_FALSE(out.open(target.c_str()));
        ASSERT_FALSE(platform::write_full(out.handle(), "new", 3));
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(names_in(dir.path()).size(), 2u) << "the temporary file sits beside the target";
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
}

// Several MiB into a pipe that a slow reader empties a piece at a time, while
// a timer interrupts the writer: its writes come back short, and must resume
// exactly where they stopped. Both the plain and the gathered write.
TEST(BlockIo, WritesResumeAfterShortWritesToASlowPipe) {
    const auto data = tessa::test::random_bytes(6u << 20, 9);
    const std::string expected(data.begin(), data.end());
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "write_gather" : "write_full");
        tessa::test::Pipe pipe;
        tessa::test::SlowReader reader(pipe.read_end(), 64 * 1024, 200);
        const unsigned long signals_before = tessa::test::IntervalSignal::count();
        tessa::Error e;
        {
            tessa::test::IntervalSignal interrupt(300);
            if (gathered) {
                // Spans of uneven sizes, so that a write stops inside one.
                std::vector<platform::ConstBuffer> spans;
                for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 70001 + 1) {
                    spans.push_back({data.data() + at, std::min(n, data.size() - at)});
                }
                e = platform::write_gather(pipe.write_end(), spans.data(), spans.size());
            } else {
                e = platform::write_full(pipe.write_end(), data.data(), data.size());
            }
        }
        pipe.close_write();
        const std::string got = reader.finish();
        EXPECT_FALSE(e) << tessa::error_line(e, "pipe");
        EXPECT_GT(tessa::test::IntervalSignal::count(), signals_before)
            << "no write was interrupted";
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes arrived";
    }
}

TEST(Memory, RegionsAreZeroedAlignedAndWritable) {
    for (const bool huge : {false, true}) {
        const std::size_t size = 4u << 20;
        auto *p = static_cast<unsigned char *>(platform::map_region(size, huge));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        std::memset(p, 0xA5, size);
        platform::unmap_region(p, size);
    }
}

}  // namespace
