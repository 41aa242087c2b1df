// --help and --version of the real programs: honoured only as the sole argument.
#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>

namespace {

using tessa::test::run_process;

// Each row gives the name the program prints for --version, the path of the binary it runs, and
// its usage line, which must match byte for byte, trailing newline included.
struct Program {
    const char *name;
    const char *path;
    const char *usage;
};

// Every test below loops over these four rows, so a new program needs only a row here.
const Program PROGRAMS[] = {
    {"tessaport", TESSAPORT_PATH, "usage: tessaport cheats [codes]\n"},
    {"tessamend", TESSAMEND_PATH, "usage: tessamend codes\n"},
    {"tessadump", TESSADUMP_PATH, "usage: tessadump [--cheats|--codes] [--json] file\n"},
    {"tessapack", TESSAPACK_PATH, "usage: tessapack [--json|--text] input [file]\n"},
};

TEST(Cli, HelpAndVersionAloneGoToStandardOutput) {
    for (const Program &p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        // With --version as the only argument, standard output must be exactly the name, a space,
        // TESSA_VERSION and a newline, and standard error must be empty.
        auto r = run_process({p.path, "--version"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, std::string(p.name) + " " + TESSA_VERSION + "\n");
        EXPECT_EQ(r.err, "");

        r = run_process({p.path, "--help"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with a start of 0 finds the usage only at offset 0, so this passes only when the
        // help begins with it.
        EXPECT_EQ(r.out.rfind(p.usage, 0), 0u) << r.out;  // starts with the usage line
        EXPECT_NE(r.out.find("\nExit status:\n  0  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n  1  "), std::string::npos) << r.out;

        // With no arguments the usage goes to standard error alone and the status is 1, unlike
        // --help.
        r = run_process({p.path});
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, p.usage);
    }
}

TEST(Cli, FailedWriteOfHelpIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/full and fork are POSIX";
#else
    for (const Program &p : PROGRAMS) {
        for (const char *option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            tessa::test::ProcessOptions to_full_device;
            // This runs in the child and points descriptor 1 at /dev/full, so each write to
            // standard output fails with ENOSPC.
            to_full_device.in_child = [] {
                const int fd = open("/dev/full", O_WRONLY);
                dup2(fd, 1);
            };
            const auto r = run_process({p.path, option}, to_full_device);
            // A help or version text that cannot be written must end with status 1 and a message
            // naming standard output, not with status 0.
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, "standard output: No space left on device\n");
        }
    }
#endif
}

TEST(Cli, HelpBesideAnotherArgumentIsNotAnOption) {
    // For tessamend every argument is a path, and extra ones are ignored.
    auto r = run_process({TESSAMEND_PATH, "--help", "extra"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "--help: No such file or directory\n");

    // For tessaport the first argument is the input and the second the output.
    r = run_process({TESSAPORT_PATH, "--version", "--help"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "--version: No such file or directory\n");

    r = run_process({TESSADUMP_PATH, "--json", "--version"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // Here --version is refused with the usage line instead of being opened as a path.
    EXPECT_EQ(r.err, "usage: tessadump [--cheats|--codes] [--json] file\n");
}

}  // namespace
