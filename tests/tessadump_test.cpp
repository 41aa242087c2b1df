// End-to-end runs of the real tessadump binary on small cheats and codes files.
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using tessa::test::CHEATS_EXAMPLE;
using tessa::test::CODES_EXAMPLE;
using tessa::test::codes_file;
using tessa::test::END_MARKER;
using tessa::test::EXAMPLE_PAYLOAD;
using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::tessadump;
using tessa::test::u16le;
using tessa::test::u32le;
using tessa::test::units;
using tessa::test::write_file;

// Runs tessadump on a file holding `bytes`, named `name`; every JSON it
// prints must parse.
tessa::test::ProcessResult dump(const std::string &bytes, std::vector<std::string> args = {},
                                const std::string &name = "in") {
    TempDir dir;
    const std::string path = dir.file(name);
    write_file(path, bytes);
    args.push_back(path);
    auto r = tessadump(args);
#ifndef _WIN32  // a Windows build checks its JSON through dump_matches_file.py
    for (const std::string &a : args) {
        if (a == "--json" && r.exit_status == 0) {
            const std::string json = dir.file("out.json");
            write_file(json, r.out);
            const auto check = run_process({PYTHON3_PATH, "-m", "json.tool", json});
            EXPECT_EQ(check.exit_status, 0) << check.err << r.out;
        }
    }
#endif
    // Messages name the path; the tests compare them with the name alone.
    for (std::size_t at; (at = r.err.find(path)) != std::string::npos;) {
        r.err.replace(at, path.size(), name);
    }
    return r;
}

TEST(Tessadump, PrintsCodesFile) {
    auto r = dump(CODES_EXAMPLE);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "format: codes\n"
              "checksum: deadbeef (placeholder: should be e7724105)\n"
              "payload size: 18\n"
              "counts: 1 group, 1 cheat, 1 line\n"
              "group \"X\": 1 cheat\n"
              "  cheat \"Y\": 1 line\n"
              "    00000001 00000002\n");

    r = dump(CODES_EXAMPLE, {"--json"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, R"({
  "format": "codes",
  "header": {
    "checksum": "deadbeef",
    "payload_size": 18,
    "group_count": 1,
    "cheat_count": 1,
    "line_count": 1
  },
  "checksum_valid": false,
  "computed_checksum": "e7724105",
  "group_count": 1,
  "cheat_count": 1,
  "line_count": 1,
  "groups": [
    {
      "name": "X",
      "cheat_count": 1,
      "cheats": [
        {
          "name": "Y",
          "line_count": 1,
          "lines": [
            "00000001 00000002"
          ]
        }
      ]
    }
  ]
}
)");
}

TEST(Tessadump, TellsWhetherTheChecksumIsValid) {
    struct Case {
        std::uint32_t stored;
        const char *text;
        const char *json;
    };
    const Case cases[] = {
        {0xE7724105, "checksum: e7724105 (valid)\n", "\"checksum_valid\": true,"},
        {0x12345678, "checksum: 12345678 (wrong: should be e7724105)\n",
         "\"checksum_valid\": false,"},
    };
    for (const Case &c : cases) {
        const std::string file = codes_file(c.stored, EXAMPLE_PAYLOAD, 1, 1, 1);
        EXPECT_NE(dump(file).out.find(c.text), std::string::npos) << c.text;
        EXPECT_NE(dump(file, {"--json"}).out.find(c.json), std::string::npos) << c.json;
    }
}

TEST(Tessadump, PrintsCheatsFile) {
    // Kana, quotes and a backslash, a surrogate pair, a lone surrogate, units
    // whose high half is set (only the low half is text, so 0x00010000 is a
    // 0 character: the text then shows the name's units), counts of 0 and
    // 0x8000, and bytes after the end marker.
    const std::string file = u32le(1) + u32le(0x12345678) + units({0x30AB, 0x30FC}) + u16le(2) +
                             units({'I', 'n', 'f', ' ', '"', 'H', 'P', '"', '\\'}) + u16le(2) +
                             u32le(1) + u32le(2) + u32le(0xDEADBEEF) + u32le(0xFFFFFFFF) +
                             units({0xD83D, 0xDE00, 0xD800, 'A', 0x10041, 0x10000, 7}) + u16le(0) +
                             units({}) + u16le(0x8000) + END_MARKER + "ignored";

    auto r = dump(file);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "format: cheats\n"
              "header words: 00000001 12345678\n"
              "counts: 2 groups, 2 cheats, 2 lines\n"
              "group \"\u30AB\u30FC\": 2 cheats\n"
              "  cheat \"Inf \\\"HP\\\"\\\\\": 2 lines\n"
              "    00000001 00000002\n"
              "    deadbeef ffffffff\n"
              "  cheat units 0000d83d 0000de00 0000d800 00000041 00010041 00010000 00000007: "
              "0 lines\n"
              "group \"\": no cheats (count -32768)\n"
              "after end marker: 7 bytes\n"
              "  69676e6f726564\n");

    r = dump(file, {"--json"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, R"({
  "format": "cheats",
  "header": {
    "word0": "00000001",
    "word1": "12345678"
  },
  "group_count": 2,
  "cheat_count": 2,
  "line_count": 2,
  "groups": [
    {
      "name": "カー",
      "cheat_count": 2,
      "cheats": [
        {
          "name": "Inf \"HP\"\\",
          "line_count": 2,
          "lines": [
            "00000001 00000002",
            "deadbeef ffffffff"
          ]
        },
        {
          "name_units": ["0000d83d", "0000de00", "0000d800", "00000041", "00010041", "00010000", "00000007"],
          "line_count": 0,
          "lines": []
        }
      ]
    },
    {
      "name": "",
      "cheat_count": -32768,
      "cheats": []
    }
  ],
  "after_end_marker": [
    "69676e6f726564"
  ]
}
)");
}

TEST(Tessadump, PrintsFilesWithoutGroups) {
    const std::string empty_codes = codes_file(0x5FA27ED6, "", 0, 0, 0);
    const std::string empty_cheats = u32le(0) + u32le(0) + END_MARKER;
    auto r = dump(empty_codes);
    EXPECT_EQ(r.out,
              "format: codes\n"
              "checksum: 5fa27ed6 (valid)\n"
              "payload size: 0\n"
              "counts: 0 groups, 0 cheats, 0 lines\n");
    r = dump(empty_cheats, {"--json"});
    EXPECT_EQ(r.out, R"({
  "format": "cheats",
  "header": {
    "word0": "00000000",
    "word1": "00000000"
  },
  "group_count": 0,
  "cheat_count": 0,
  "line_count": 0,
  "groups": []
}
)");
    EXPECT_EQ(dump(empty_codes, {"--json"}).exit_status, 0);
}

TEST(Tessadump, DetectsTheFormat) {
    // A cheats file whose second header word happens to equal its length
    // minus 20 passes the codes size check, but not the walk of the payload.
    const std::string cheats_with_size_word = u32le(0) + u32le(20) + CHEATS_EXAMPLE.substr(8);
    struct Case {
        const char *what;
        std::string file;
        std::vector<std::string> args;
        const char *first_line;
    };
    const Case cases[] = {
        {"codes", CODES_EXAMPLE, {}, "format: codes\n"},
        {"cheats", CHEATS_EXAMPLE, {}, "format: cheats\n"},
        {"cheats whose size word fits", cheats_with_size_word, {}, "format: cheats\n"},
        {"codes, forced", CODES_EXAMPLE, {"--codes"}, "format: codes\n"},
        {"cheats, forced",
         cheats_with_size_word,
         {"--json", "--cheats"},
         "{\n  \"format\": \"cheats\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = dump(c.file, c.args);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
    }
}

// 40 bytes that are a whole codes file and a whole cheats file: one group
// of no cheats, whose name, read as cheats-file units, holds a second
// group's name, its negative count and the end marker.
const std::string BOTH_FORMATS = codes_file(0xDEADBEEF,
                                            u16le(0) +
                                                "\x11\x80\xff\xff\xff\xff"
                                                "ABCDEFGHIJK" +
                                                std::string(1, '\0'),
                                            1, 0, 0);

TEST(Tessadump, AFileOfBothFormatsIsReadAsItsNameSaysOrSaysItIsBoth) {
    const std::string note =
        "ambiguous: also a valid cheats file (tessadump --cheats reads it as one)\n";
    const std::string as_codes = "checksum: deadbeef (placeholder: should be 32078557)\n";
    const std::string as_cheats = "header words: deadbeef 00000014\n";
    struct Case {
        std::string file;
        const char *name;
        std::vector<std::string> args;
        std::string start;  // of the output
    };
    const Case cases[] = {
        // From its contents alone: codes, as before, saying it is both.
        {BOTH_FORMATS, "in", {}, "format: codes\n" + note + as_codes},
        {BOTH_FORMATS,
         "in",
         {"--json"},
         "{\n  \"format\": \"codes\",\n  \"ambiguous\": \"also a valid cheats file "
         "(tessadump --cheats reads it as one)\",\n  \"header\": {"},
        // The name's ending, in any case, or an option decides.
        {BOTH_FORMATS, "both.cheats", {}, "format: cheats\n" + as_cheats},
        {BOTH_FORMATS, "BOTH.Cheats", {"--json"}, "{\n  \"format\": \"cheats\",\n  \"header\""},
        {BOTH_FORMATS, "both.codes", {}, "format: codes\n" + as_codes},
        {BOTH_FORMATS, "both.codes", {"--cheats"}, "format: cheats\n" + as_cheats},
        {BOTH_FORMATS, "in", {"--codes"}, "format: codes\n" + as_codes},
        // A file of one format only is read in it whatever its name.
        {CODES_EXAMPLE, "in", {}, "format: codes\nchecksum: "},
        {CODES_EXAMPLE, "x.cheats", {}, "format: codes\nchecksum: "},
        {CHEATS_EXAMPLE, "x.codes", {}, "format: cheats\nheader words: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + c.start);
        const auto r = dump(c.file, c.args, c.name);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, c.start.size()), c.start);
    }
    // Named after a format it does not fit, a file of neither is reported
    // both ways all the same.
    const auto neither = dump(CODES_EXAMPLE.substr(0, 37), {}, "x.cheats");
    EXPECT_EQ(neither.err,
              "x.cheats: neither format fits: codes payload size 18 does not match the 17 bytes "
              "after the header at offset 4; cheats file ends inside a group name at offset 8\n");
}

TEST(Tessadump, ReportsWhereAFileGoesWrong) {
    const std::string one_cheat = EXAMPLE_PAYLOAD;
    std::string unterminated = EXAMPLE_PAYLOAD;
    unterminated[4] = 'Z';  // the group name's 0 byte
    std::string size_zero = EXAMPLE_PAYLOAD;
    size_zero[7] = '\0';  // the cheat's name size
    std::string two_lines = EXAMPLE_PAYLOAD;
    two_lines[5] = '\x02';  // the cheat's line count

    struct Case {
        std::string file;
        std::vector<std::string> args;
        const char *err;
    };
    const Case cases[] = {
        // Forced to one format, the file is judged by that format alone.
        {std::string(10, '\0'),
         {"--codes"},
         "codes file ends inside its 20-byte header at offset 0"},
        {CODES_EXAMPLE + "x",
         {"--codes"},
         "codes payload size 18 does not match the 19 bytes after the header at offset 4"},
        {codes_file(0, one_cheat, 2, 1, 1),
         {"--codes"},
         "codes header counts 2 groups, the payload holds 1 at offset 8"},
        {codes_file(0, one_cheat, 1, 2, 1),
         {"--codes"},
         "codes header counts 2 cheats, the payload holds 1 at offset 12"},
        {codes_file(0, one_cheat, 1, 1, 0),
         {"--codes"},
         "codes header counts 0 lines, the payload holds 1 at offset 16"},
        {codes_file(0, one_cheat, 0, 0, 0),
         {"--codes"},
         "codes payload holds 18 bytes after the last of its 0 groups at offset 20"},
        {codes_file(0, unterminated, 1, 1, 1),
         {"--codes"},
         "codes group name does not end with a 0 byte at offset 24"},
        {codes_file(0, size_zero, 1, 1, 1), {"--codes"}, "codes cheat name size is 0 at offset 27"},
        {codes_file(0, two_lines, 1, 1, 2),
         {"--codes"},
         "codes file ends inside a code line at offset 38"},
        {CHEATS_EXAMPLE,
         {"--codes"},
         "codes payload size 0 does not match the 20 bytes after the header at offset 4"},
        {CODES_EXAMPLE, {"--cheats"}, "cheats file ends inside a group name at offset 8"},
        {std::string(7, '\0'),
         {"--cheats"},
         "cheats file ends inside its 8-byte header at offset 0"},
        {CHEATS_EXAMPLE.substr(0, 36),
         {"--cheats"},
         "cheats file ends before its end marker at offset 36"},
        {CHEATS_EXAMPLE.substr(0, 34),
         {"--cheats"},
         "cheats file ends inside a code line at offset 28"},
        {CHEATS_EXAMPLE.substr(0, 10),
         {"--cheats"},
         "cheats file ends inside a group name at offset 8"},
        {CHEATS_EXAMPLE.substr(0, 17),
         {"--cheats"},
         "cheats file ends inside a cheat count at offset 16"},
        // Detecting, a file that fits neither format is reported both ways.
        {CODES_EXAMPLE.substr(0, 37),
         {},
         "neither format fits: codes payload size 18 does not match the 17 bytes after the "
         "header at offset 4; cheats file ends inside a group name at offset 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const auto r = dump(c.file, c.args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("in: ") + c.err + "\n");
    }
}

TEST(Tessadump, RejectsBadCommandLines) {
    TempDir dir;
    const std::string file = dir.file("f");
    write_file(file, CODES_EXAMPLE);
    const std::string usage = "usage: tessadump [--cheats|--codes] [--json] file\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--json"}, usage},
        {{file, file}, usage},
        {{"--cheats", "--codes", file}, usage},
        {{"-j", file}, "tessadump: unknown option '-j'\n"},
        {{dir.file("missing")}, dir.file("missing") + ": No such file or directory\n"},
        {{dir.path()}, dir.path() + ": Is a directory\n"},
    };
    for (const Case &c : cases) {
        const auto r = tessadump(c.args);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Tessadump, ReadsLargeFilesAndPipesAlike) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /bin/sh, cat and /dev/stdin";
#else
    // A regular file is read through a 64 KiB window, a pipe whole: a file of
    // a few windows, with a name and code lines across their edges, must
    // print the same either way.
    std::string payload = u16le(1) + '\xFF' + std::string(254, 'G') + '\0';
    payload += u16le(10000) + '\xFF' + std::string(254, 'C') + '\0';
    for (std::uint32_t i = 0; i < 10000; ++i) {
        payload += u32le(i) + u32le(~i);
    }
    TempDir dir;
    const std::string file = dir.file("-odd name");
    write_file(file, codes_file(0, payload, 1, 1, 10000));
    const auto piped =
        run_process({"/bin/sh", "-c",
                     std::string("cat -- '") + file + "' | " +
                         tessa::test::shell_command(TESSADUMP_PATH) + " /dev/stdin --json"});
    const auto direct = tessadump({"--json", "--", file});
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(direct.exit_status, 0) << direct.err;
    EXPECT_EQ(piped.out, direct.out);
    EXPECT_NE(direct.out.find("\"name\": \"" + std::string(254, 'C') + "\""), std::string::npos);
    EXPECT_NE(direct.out.find("\"0000270f ffffd8f0\"\n"), std::string::npos);
#endif
}

}  // namespace
