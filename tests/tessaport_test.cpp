// End-to-end runs of the real tessaport binary: command line, messages, bad
// inputs, and what tessamend makes of its output. How it writes the output
// file is in output_policy_test.cpp.
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace tessa::test;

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
