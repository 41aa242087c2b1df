// The formats' limits, applied alike by every program that reads or writes
// the format: a cheats file holds at most 1024 groups, a codes payload at
// most 2147483647 bytes. Each case runs one program on one file and expects
// its exit status and its one line on standard error.
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tessa::test;

// A cheats file of `groups` groups named "g", each without cheats.
std::string cheats_of_groups(int groups) {
    std::string file = cheats_header();
    for (int i = 0; i < groups; ++i) {
        file += group_record(ascii("g"), 0);
    }
    return file + END_MARKER;
}

// The same file as tessapack's JSON.
std::string json_of_groups(int groups) {
    std::string json = "{\"format\": \"cheats\", \"groups\": [";
    for (int i = 0; i < groups; ++i) {
        json += i == 0 ? "{\"name\": \"g\"}" : ", {\"name\": \"g\"}";
    }
    return json + "]}";
}

// A 20-byte codes header claiming a payload of `size` bytes, with nothing
// after it but `payload`.
std::string codes_claiming(std::uint32_t size, const std::string &payload = "") {
    return u32le(0) + u32le(size) + u32le(0) + u32le(0) + u32le(0) + payload;
}

const std::string NOT_CHEATS = "Not a cheats file or invalid";
const std::string OVER_PAYLOAD_LIMIT =
    "codes payload size 2147483648 is over the limit of 2147483647 bytes at offset 4";

struct Case {
    const char *what;
    std::vector<std::string> command;  // the program and its options; the input follows
    bool writes;                       // an output path follows the input
    std::string input;
    int status;
    std::string message;  // after "<input>: ", empty on success
};

TEST(FormatLimits, EveryProgramAppliesTheSameRule) {
    const std::string groups_1024 = cheats_of_groups(1024);
    const std::string groups_1025 = cheats_of_groups(1025);
    const std::string port = TESSAPORT_PATH;
    const std::string dump = TESSADUMP_PATH;
    const std::string pack = TESSAPACK_PATH;
    const std::string mend = TESSAMEND_PATH;
    const Case cases[] = {
        // At the limit: every program takes the file.
        {"1024 groups: tessaport", {port}, true, groups_1024, 0, ""},
        {"1024 groups: tessadump", {dump}, false, groups_1024, 0, ""},
        {"1024 groups: tessadump --cheats --json",
         {dump, "--cheats", "--json"},
         false,
         groups_1024,
         0,
         ""},
        {"1024 groups: tessapack", {pack}, true, json_of_groups(1024), 0, ""},
        // One group more: refused by each, with tessaport's message where
        // the file is read.
        {"1025 groups: tessaport", {port}, true, groups_1025, 1, NOT_CHEATS},
        {"1025 groups: tessadump --cheats", {dump, "--cheats"}, false, groups_1025, 1, NOT_CHEATS},
        {"1025 groups: tessadump --cheats --json",
         {dump, "--cheats", "--json"},
         false,
         groups_1025,
         1,
         NOT_CHEATS},
        {"1025 groups: tessadump, format detected",
         {dump},
         false,
         groups_1025,
         1,
         "neither format fits: codes payload size 0 does not match the 10242 bytes after the "
         "header at offset 4; " +
             NOT_CHEATS},
        {"1025 groups: tessapack",
         {pack},
         true,
         json_of_groups(1025),
         1,
         "groups[1024]: more than 1024 groups in a cheats file"},
        // The largest payload size is allowed; the file is then refused
        // only for lacking the payload.
        {"payload size 0x7FFFFFFF: tessamend",
         {mend},
         false,
         codes_claiming(0x7FFFFFFF),
         1,
         NOT_CHEATS},
        {"payload size 0x7FFFFFFF: tessadump --codes",
         {dump, "--codes"},
         false,
         codes_claiming(0x7FFFFFFF),
         1,
         "codes payload size 2147483647 does not match the 0 bytes after the header at "
         "offset 4"},
        // Past it, the size alone decides, whatever follows the header.
        {"payload size 0x80000000: tessamend",
         {mend},
         false,
         codes_claiming(0x80000000),
         1,
         NOT_CHEATS},
        {"payload size 0x80000000: tessadump --codes",
         {dump, "--codes"},
         false,
         codes_claiming(0x80000000),
         1,
         OVER_PAYLOAD_LIMIT},
        {"payload size 0x80000000: tessadump --codes --json",
         {dump, "--codes", "--json"},
         false,
         codes_claiming(0x80000000, std::string(64, '\0')),
         1,
         OVER_PAYLOAD_LIMIT},
        {"payload size 0x80000000: tessadump, format detected",
         {dump},
         false,
         codes_claiming(0x80000000),
         1,
         "neither format fits: " + OVER_PAYLOAD_LIMIT +
             "; cheats file ends before its end marker at offset 20"},
        {"payload size 0xFFFFFFFF: tessadump --codes",
         {dump, "--codes"},
         false,
         codes_claiming(0xFFFFFFFF),
         1,
         "codes payload size 4294967295 is over the limit of 2147483647 bytes at offset 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = dir.file("in");
        write_file(input, c.input);
        std::vector<std::string> argv = c.command;
        argv.push_back(input);
        if (c.writes) {
            argv.push_back(dir.file("out"));
        }
        const ProcessResult r = run_process(argv);
        EXPECT_EQ(r.exit_status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err, input + ": " + c.message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace
