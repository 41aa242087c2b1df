// tessadump on names that could mislead a reader, files cut inside a name,
// and a file that changes while it is being printed.
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::tessadump;
using tessa::test::write_file;

using tessa::test::ascii;
using tessa::test::cheat_record;
using tessa::test::cheats_header;
using tessa::test::codes_file;
using tessa::test::END_MARKER;
using tessa::test::group_record;
using tessa::test::u32le;
using tessa::test::units;

tessa::test::ProcessResult dump(const TempDir &dir, const std::string &bytes,
                                std::vector<std::string> args = {}) {
    const std::string path = dir.file("in");
    write_file(path, bytes);
    args.push_back(path);
    return tessadump(args);
}

// Characters that are invisible, or that change how the text around them is
// laid out, are escaped like control characters: a name that looks empty or
// reads backwards on the terminal would hide what the file holds.
TEST(TessadumpNames, InvisibleAndLayoutCharactersAreEscaped) {
    struct Case {
        std::uint32_t unit;
        const char *text;  // as the text output shows it
        const char *json;  // inside a JSON string
    };
    const Case cases[] = {
        {0x200B, "\\u200b", "\\u200b"},  // zero width space
        {0x200F, "\\u200f", "\\u200f"},  // right-to-left mark
        {0x202E, "\\u202e", "\\u202e"},  // right-to-left override
        {0x2066, "\\u2066", "\\u2066"},  // left-to-right isolate
        {0x2028, "\\u2028", "\\u2028"},  // line separator
        {0x2029, "\\u2029", "\\u2029"},  // paragraph separator
        {0xFEFF, "\\ufeff", "\\ufeff"},  // byte order mark
        {0x00AD, "\\u00ad", "\\u00ad"},  // soft hyphen
        {0x061C, "\\u061c", "\\u061c"},  // Arabic letter mark
        {0x2060, "\\u2060", "\\u2060"},  // word joiner
        // Visible text stays as it is.
        {0x00E9, "\xc3\xa9", "\xc3\xa9"},
        {0x30AB, "\xe3\x82\xab", "\xe3\x82\xab"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file =
            cheats_header() + group_record(units({'a', c.unit, 'b'}), 0) + END_MARKER;
        auto r = dump(dir, file);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("group \"a") + c.text + "b\": 0 cheats\n"),
                  std::string::npos)
            << r.out;
        r = dump(dir, file, {"--json"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"name\": \"a") + c.json + "b\""), std::string::npos)
            << r.out;
    }
}

// A file that ends inside a name is reported at the start of the name.
TEST(TessadumpNames, ACutNameIsReportedWhereItStarts) {
    const std::string group_head = cheats_header() + group_record(ascii("G"), 1);
    struct Case {
        const char *what;
        std::string bytes;
        const char *format;
        std::string message;
    };
    const Case cases[] = {
        {"cheats group name", cheats_header() + u32le('A') + u32le('B'), "--cheats",
         "cheats file ends inside a group name at offset 8"},
        {"cheats cheat name", group_head + u32le('A') + u32le('B') + u32le('C'), "--cheats",
         "cheats file ends inside a cheat name at offset " + std::to_string(group_head.size())},
        // Group record: count 1, name size 5, then two of its bytes.
        {"codes group name",
         codes_file(0xDEADBEEF,
                    std::string("\x01\x00\x05"
                                "ab",
                                5),
                    1, 0, 0),
         "--codes", "codes file ends inside group name at offset 23"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = dump(dir, c.bytes, {c.format});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, dir.file("in") + ": " + c.message + "\n");
    }
}

// The file is cut short while tessadump prints it: the child is stopped as
// soon as the first bytes of its output arrive, the file is truncated, and the
// child let go. Either the whole tree was already in hand (exit 0, the full
// output) or the run fails with nothing on standard output, never a partial
// tree or broken JSON.
TEST(TessadumpConsistency, AFileCutWhilePrintingPrintsNothingOrEverything) {
#ifdef _WIN32
    GTEST_SKIP() << "stopping a child mid-print needs fork and signals";
#else
    TempDir dir;
    std::string file = cheats_header() + group_record(ascii("G"), 64);
    for (int c = 0; c < 64; ++c) {
        std::vector<std::pair<std::uint32_t, std::uint32_t> > lines(200, {1, 2});
        file += cheat_record(ascii("cheat " + std::to_string(c)), lines);
    }
    file += END_MARKER;
    const std::string path = dir.file("in.cheats");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        write_file(path, file);
        std::vector<std::string> args{TESSADUMP_PATH};
        if (json) {
            args.push_back("--json");
        }
        args.push_back(path);
        const auto whole = run_process(args);
        ASSERT_EQ(whole.exit_status, 0) << whole.err;

        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            alarm(60);
            // Through the emulator where the build's programs need one.
            tessa::test::exec_program(args);
        }
        close(out[1]);
        std::string printed;
        char buf[65536];
        ssize_t n = read(out[0], buf, sizeof buf);
        kill(pid, SIGSTOP);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() / 2)), 0);
        kill(pid, SIGCONT);
        while (n > 0) {
            printed.append(buf, static_cast<std::size_t>(n));
            n = read(out[0], buf, sizeof buf);
        }
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {
            EXPECT_TRUE(printed == whole.out) << "exit 0 with a partial tree";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(printed.size(), 0u) << "a failed run printed part of the tree";
        }
    }
#endif
}

}  // namespace
