// tessadump's testable layer on bytes in memory: the one line each failure
// is reported as, and the output of a file that passes its check.
#include "dumper/dump.h"

#include "tests/support/cheats_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessa::dumper;
using namespace tessa::test;

struct Dumped {
    int status;
    std::string out;
    std::string err;
};

Dumped dump(const std::string &bytes, FormatChoice format) {
    DumpOptions options;
    options.format = format;
    Dumped d{0, {}, {}};
    d.status = dump_memory(bytes.data(), bytes.size(), "in", options, &d.out, &d.err);
    return d;
}

TEST(Dump, FailuresAreOneLineAboutTheFile) {
    struct Case {
        const char *what;
        std::string bytes;
        FormatChoice format;
        const char *err;
    };
    const Case cases[] = {
        {"codes, header cut", "abc", FormatChoice::Codes,
         "in: codes file ends inside its 20-byte header at offset 0\n"},
        {"cheats, header cut", std::string(6, '\0'), FormatChoice::Cheats,
         "in: cheats file ends inside its 8-byte header at offset 0\n"},
        {"cheats, no end marker", cheats_header() + group_record(ascii("G"), 0),
         FormatChoice::Cheats, "in: cheats file ends before its end marker at offset 18\n"},
        {"neither", std::string(8, '\0'), FormatChoice::Detect,
         "in: neither format fits: codes file ends inside its 20-byte header at offset 0; "
         "cheats file ends before its end marker at offset 8\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Dumped d = dump(c.bytes, c.format);
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(d.out, "");
        EXPECT_EQ(d.err, c.err);
    }
}

TEST(Dump, ACheatsFileIsDetectedAndPrinted) {
    const Dumped d = dump(cheats_header() + group_record(ascii("G"), 1) +
                              cheat_record(ascii("C"), {{1, 2}}) + END_MARKER,
                          FormatChoice::Detect);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out.rfind("format: cheats\n", 0), 0u) << d.out;
}

}  // namespace
