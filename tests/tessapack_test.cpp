// End-to-end runs of tessapack: files dumped as JSON and packed back, JSON
// written by hand, and every kind of bad input. How it writes its output is
// in output_policy_test.cpp.
#include "tests/support/asan.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tessa::test;
namespace fs = std::filesystem;

struct Packed {
    ProcessResult run;
    std::string bytes;  // the output file, empty when there is none
};

// Packs `json` (or text) from a file in dir into dir/out, with `options`
// before the file names.
Packed pack(const TempDir &dir, const std::string &json,
            const std::vector<std::string> &options = {}) {
    write_file(dir.file("in.json"), json);
    fs::remove(dir.file("out"));
    Packed p;
    std::vector<std::string> args = options;
    args.push_back(dir.file("in.json"));
    args.push_back(dir.file("out"));
    p.run = tessapack(args);
    if (fs::exists(dir.file("out"))) {
        p.bytes = read_file(dir.file("out"));
    }
    return p;
}

// What packing the dump of the file at `path` must give: the file itself,
// with the checksum of a codes file corrected as tessamend would.
std::string expected_bytes(const TempDir &dir, const std::string &path, bool codes) {
    if (!codes) {
        return read_file(path);
    }
    const std::string copy = dir.file("fixed.codes");
    write_file(copy, read_file(path));
    const auto fixed = tessamend({copy});
    EXPECT_EQ(fixed.exit_status, 0) << fixed.err;
    return read_file(copy);
}

// The two forms tessadump prints, JSON and text, that tessapack reads back.
enum class Form { Json, Text };
const Form FORMS[] = {Form::Json, Form::Text};

std::string form_name(Form form) {
    return form == Form::Json ? "JSON" : "text";
}

// Dumps the file in the given form and packs the dump; returns false when
// tessadump finds it no valid file of either format (nothing to check then).
bool round_trip(const std::string &path, Form form) {
    TempDir dir;
    const auto dump =
        form == Form::Json ? tessadump({"--json", "--", path}) : tessadump({"--", path});
    if (dump.exit_status != 0) {
        return false;
    }
    const bool codes = form == Form::Json
                           ? dump.out.find("\"format\": \"codes\"") != std::string::npos
                           : dump.out.rfind("format: codes\n", 0) == 0;
    const Packed p = pack(dir, dump.out);
    EXPECT_EQ(p.run.exit_status, 0) << path << ": " << p.run.err;
    EXPECT_EQ(p.run.err, "");
    EXPECT_TRUE(p.bytes == expected_bytes(dir, path, codes))
        << path << " does not come back from its " << form_name(form);
    return true;
}

TEST(Tessapack, EveryValidShippedFileComesBackByteForByte) {
    // The samples, the fuzz seeds and the malformed-input fixtures: each one
    // tessadump reads (as either format) must pack back into the same bytes.
    for (const Form form : FORMS) {
        int checked = 0;
        for (const char *dir : {"examples", "fuzz/corpus", "tests/malformed"}) {
            for (const auto &e :
                 fs::recursive_directory_iterator(std::string(TESSA_SOURCE_DIR) + "/" + dir)) {
                if (e.is_regular_file() && e.path().filename() != "NOTES") {
                    checked += round_trip(e.path().string(), form) ? 1 : 0;
                }
            }
        }
        EXPECT_GE(checked, 15);
    }
}

TEST(Tessapack, AFileOfBothFormatsComesBackAsItsDumpSays) {
    // 40 bytes that are a whole codes file and a whole cheats file. Named
    // .cheats, it is dumped and packed as a cheats file, every byte kept;
    // without an ending, as a codes file (its checksum made right) whose
    // JSON says it is both.
    const std::string both = u32le(0xDEADBEEF) + u32le(20) + u32le(1) + u32le(0) + u32le(0) +
                             u16le(0) +
                             "\x11\x80\xff\xff\xff\xff"
                             "ABCDEFGHIJK" +
                             std::string(1, '\0');
    TempDir dir;
    for (const char *name : {"both.cheats", "both"}) {
        const std::string path = dir.file(name);
        write_file(path, both);
        const bool codes = name == std::string("both");
        const auto text = run_process({TESSADUMP_PATH, path});
        EXPECT_EQ(text.out.find("\nambiguous: also a valid cheats file (tessadump --cheats "
                                "reads it as one)\n"),
                  codes ? 13u : std::string::npos);
        EXPECT_TRUE(pack(dir, text.out).bytes == expected_bytes(dir, path, codes)) << name;
        const auto dump = run_process({TESSADUMP_PATH, "--json", path});
        ASSERT_EQ(dump.exit_status, 0) << dump.err;
        EXPECT_EQ(dump.out.find("\"ambiguous\": \"also a valid cheats file (tessadump --cheats "
                                "reads it as one)\","),
                  codes ? 25u : std::string::npos);
        const Packed p = pack(dir, dump.out);
        EXPECT_EQ(p.run.exit_status, 0) << p.run.err;
        EXPECT_TRUE(p.bytes == expected_bytes(dir, path, codes)) << name;
        EXPECT_EQ(p.bytes.substr(0, 4), codes ? u32le(0x32078557) : u32le(0xDEADBEEF));
    }
}

TEST(Tessapack, GeneratedFilesComeBack) {
    TempDir dir;
    const std::string cheats = dir.file("gen.cheats");
    const std::string codes = dir.file("gen.codes");
    ASSERT_EQ(run_process({TESSA_TEST_MAKE_CHEATS_PATH, "3M", cheats, "7"}).exit_status, 0);
    ASSERT_EQ(tessaport({cheats, codes}).exit_status, 0);
    for (const Form form : FORMS) {
        EXPECT_TRUE(round_trip(cheats, form));
        EXPECT_TRUE(round_trip(codes, form));
    }
}

// One group of many cheats, more than the packer buffers, so that its count
// is filled in after the bytes around it have been written (and, in a codes
// file, checksummed); then a second group after it.
std::string big_group_json(const std::string &format) {
    std::string json =
        "{\"format\": \"" + format + "\", \"groups\": [{\"name\": \"G\", \"cheats\": [";
    for (int c = 0; c < 3000; ++c) {
        json += c == 0 ? "{\"name\": \"C\", \"lines\": [" : ", {\"name\": \"C\", \"lines\": [";
        for (int l = 0; l < 60; ++l) {
            json += l == 0 ? "\"12345678 9abcdef0\"" : ", \"12345678 9abcdef0\"";
        }
        json += "]}";
    }
    return json + "]}, {\"name\": \"H\", \"cheats\": []}]}";
}

TEST(Tessapack, FillsInCountsAfterTheirBytesWentOut) {
    TempDir dir;
    for (const char *format : {"codes", "cheats"}) {
        const Packed p = pack(dir, big_group_json(format));
        ASSERT_EQ(p.run.exit_status, 0) << p.run.err;
        const auto text = tessadump({dir.file("out")});
        EXPECT_NE(text.out.find("counts: 2 groups, 3000 cheats, 180000 lines\n"), std::string::npos)
            << text.out.substr(0, 300);
        EXPECT_NE(text.out.find("group \"G\": 3000 cheats\n"), std::string::npos);
        if (std::string(format) == "codes") {
            EXPECT_NE(text.out.find("(valid)"), std::string::npos) << text.out.substr(0, 200);
        }
    }
}

TEST(Tessapack, FillsInCountsOfAFileWrittenToAPipe) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe is a POSIX shell's";
#else
    // Through a pipe, which cannot seek back to a count, the file is
    // assembled aside and must be the same as the one written to a file.
    TempDir dir;
    for (const char *format : {"codes", "cheats"}) {
        const Packed p = pack(dir, big_group_json(format));
        ASSERT_EQ(p.run.exit_status, 0) << p.run.err;
        const auto piped = run_process(
            {"/bin/sh", "-c",
             shell_command(TESSAPACK_PATH) + " '" + dir.file("in.json") + "' /dev/stdout | cat"});
        EXPECT_EQ(piped.exit_status, 0) << piped.err;
        EXPECT_TRUE(piped.out == p.bytes) << format;
    }
#endif
}

TEST(Tessapack, HandWrittenJsonGetsItsDerivedValuesComputed) {
    // Counts and checksum stated wrongly, or not at all, are recomputed;
    // names, words and counts with the top bit set are taken as given (an
    // integer as 4.0e4 as well as 40000).
    TempDir dir;
    const Packed codes = pack(dir, R"({"format": "codes",
        "header": {"checksum": "00000000", "payload_size": 1, "group_count": 9},
        "group_count": 7,
        "groups": [
          {"name": "A", "cheat_count": 5, "cheats": [
            {"name": "B", "line_count": 0, "lines": ["00000001 0000000A"]},
            {"name_bytes": "ff00", "line_count": -2}]},
          {"name": "C", "cheat_count": 4.0e4}]})");
    ASSERT_EQ(codes.run.exit_status, 0) << codes.run.err;
    EXPECT_EQ(tessadump({dir.file("out")}).out,
              "format: codes\n"
              "checksum: dbbab8e8 (valid)\n"
              "payload size: 29\n"
              "counts: 2 groups, 2 cheats, 1 line\n"
              "group \"A\": 2 cheats\n"
              "  cheat \"B\": 1 line\n"
              "    00000001 0000000a\n"
              "  cheat \"\\xff\\x00\": no lines (count -2)\n"
              "group \"C\": no cheats (count -25536)\n");

    const Packed cheats = pack(dir, R"({"format": "cheats", "header": {"word1": "0000abcd"},
        "groups": [{"name": "カ\u00e9😀", "cheats": [{"name_units": ["00010041"], "lines": []}]}],
        "after_end_marker": ["0102", "ff"]})");
    ASSERT_EQ(cheats.run.exit_status, 0) << cheats.run.err;
    EXPECT_EQ(cheats.bytes, cheats_header(0, 0xABCD) + units({0x30AB, 0xE9, 0xD83D, 0xDE00}) +
                                u16le(1) + units({0x10041}) + u16le(0) + END_MARKER +
                                "\x01\x02\xff");
}

TEST(Tessapack, NamesItsOutputAfterTheInput) {
    TempDir dir;
    ProcessOptions in_dir;
    in_dir.cwd = dir.path();
    const std::string json = R"({"format": "cheats", "groups": []})";
    write_file(dir.file("list.json"), json);
    write_file(dir.file("dump.txt"), "format: cheats\n");
    write_file(dir.file("list.text"), json);
    EXPECT_EQ(tessapack({"list.json"}, in_dir).exit_status, 0);
    EXPECT_EQ(tessapack({"dump.txt"}, in_dir).exit_status, 0);
    EXPECT_EQ(tessapack({"list.text"}, in_dir).exit_status, 0);
    const std::string empty = cheats_header() + END_MARKER;
    EXPECT_EQ(read_file(dir.file("list.cheats")), empty);
    EXPECT_EQ(read_file(dir.file("dump.cheats")), empty);
    EXPECT_EQ(read_file(dir.file("list.text.cheats")), empty);

    // A list names no format: the output's name says which, codes by default.
    write_file(dir.file("pasted.txt"), "Moon Jump\n0123abcd 00000001\n");
    EXPECT_EQ(tessapack({"pasted.txt"}, in_dir).exit_status, 0);
    EXPECT_EQ(tessapack({"pasted.txt", "pasted.CHEATS"}, in_dir).exit_status, 0);
    EXPECT_EQ(tessapack({"pasted.txt", "pasted.bin"}, in_dir).exit_status, 0);
    EXPECT_EQ(read_file(dir.file("pasted.codes")), read_file(dir.file("pasted.bin")));
    EXPECT_EQ(read_file(dir.file("pasted.codes")).substr(20, 5), std::string("\x01\x00\x07"
                                                                             "Ch",
                                                                             5));
    EXPECT_EQ(read_file(dir.file("pasted.CHEATS")).substr(0, 12),
              cheats_header() + std::string("C\0\0\0", 4));

    const auto unnamed = tessapack({"-"}, in_dir);
    EXPECT_EQ(unnamed.exit_status, 1);
    EXPECT_EQ(unnamed.err, "tessapack: name the output file when reading standard input\n");
}

TEST(Tessapack, ReadsStandardInput) {
#ifdef _WIN32
    GTEST_SKIP() << "standard input is redirected by a POSIX shell";
#else
    TempDir dir;
    ProcessOptions in_dir;
    in_dir.cwd = dir.path();
    write_file(dir.file("list.json"), R"({"format": "cheats", "groups": []})");
    const auto from_stdin = run_process(
        {"/bin/sh", "-c", shell_command(TESSAPACK_PATH) + " - out.cheats < list.json"}, in_dir);
    EXPECT_EQ(from_stdin.exit_status, 0) << from_stdin.err;
    EXPECT_EQ(read_file(dir.file("out.cheats")), cheats_header() + END_MARKER);
#endif
}

// An input tessapack must refuse, and the message it must print after the
// input's name.
struct Refusal {
    std::string json;
    std::string err;
};

// Packs c.json from a file in dir, read as JSON unless `options` say
// otherwise: a failure, on one line naming that file, with no output file
// written.
void expect_refused(const TempDir &dir, const Refusal &c,
                    const std::vector<std::string> &options = {"--json"}) {
    const Packed p = pack(dir, c.json, options);
    EXPECT_EQ(p.run.exit_status, 1);
    EXPECT_EQ(p.run.err, dir.file("in.json") + ": " + c.err + "\n");
    EXPECT_EQ(p.bytes, "");
}

TEST(Tessapack, BadJsonIsOneLineAndLeavesTheOutputAlone) {
    struct Case {
        const char *json;
        const char *err;  // after "<input>: "
    };
    const Case cases[] = {
        // syntax, with line and column
        {"{\"format\": \"codes\",\n  \"groups\": [}",
         "line 2, column 14: syntax error while "
         "parsing value - unexpected '}'; expected "
         "'[', '{', or a literal"},
        {"{\"format\": \"cheats\", \"groups\": []} x",
         "line 1, column 36: syntax error while parsing value - invalid literal; last read: "
         "'{\"format\": \"cheats\", \"groups\": []} x'; expected end of input"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"\xff\"}]}",
         "line 1, column 43: syntax error while parsing value - invalid string: ill-formed "
         "UTF-8 byte; last read: '...ormat\": \"cheats\", \"groups\": [{\"name\": \"\\xff'"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"\\ud800\"}]}",
         "line 1, column 49: syntax error while parsing value - invalid string: surrogate "
         "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '...: \"cheats\", "
         "\"groups\": [{\"name\": \"\\ud800\"'"},
        // the whole shape, and the place of the keys that streaming needs
        {"[]", "expected an object"},
        {"{\"groups\": []}", "\"format\" must be the first key"},
        {"{\"format\": \"text\"}", "format: expected \"cheats\" or \"codes\""},
        {"{\"format\": \"codes\"}", "missing \"groups\""},
        {"{\"format\": \"codes\", \"groups\": [], \"groups\": []}", "duplicate key \"groups\""},
        {"{\"format\": \"codes\", \"grops\": []}", "unknown key \"grops\""},
        {"{\"format\": \"codes\", \"groups\": [], \"after_end_marker\": []}",
         "unknown key \"after_end_marker\""},
        {"{\"format\": \"cheats\", \"after_end_marker\": [], \"groups\": []}",
         "\"after_end_marker\" must come after \"groups\""},
        {"{\"format\": \"cheats\", \"groups\": [{\"cheats\": [], \"name\": \"A\"}]}",
         "groups[0]: the name must come before \"cheats\""},
        {"{\"format\": \"cheats\", \"groups\": [{\"cheat_count\": 1}]}",
         "groups[0]: missing \"name\""},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"A\", \"name_units\": []}]}",
         "groups[0]: more than one of \"name\", \"name_units\" and \"name_bytes\""},
        // values of the wrong type or range, with their path
        {"{\"format\": \"cheats\", \"header\": {\"word0\": 1}, \"groups\": []}",
         "header.word0: expected \"XXXXXXXX\""},
        {"{\"format\": \"codes\", \"ambiguous\": true, \"groups\": []}",
         "ambiguous: expected a string"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"A\", \"cheats\": [{\"name\": \"B\", "
         "\"lines\": [\"00000001 00000002\", \"1 2\"]}]}]}",
         "groups[0].cheats[0].lines[1]: expected \"XXXXXXXX YYYYYYYY\""},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"A\", \"cheats\": [{\"name\": \"B\", "
         "\"lines\": [[\"00000001\", \"00000002\"]]}]}]}",
         "groups[0].cheats[0].lines[0]: expected \"XXXXXXXX YYYYYYYY\""},
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"A\", \"cheat_count\": 1.5}]}",
         "groups[0].cheat_count: expected an integer from -32768 to 65535"},
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"A\", \"cheat_count\": 65536}]}",
         "groups[0].cheat_count: expected an integer from -32768 to 65535"},
        {"{\"format\": \"codes\", \"group_count\": -1, \"groups\": []}",
         "group_count: expected a non-negative integer"},
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"A\", \"cheat_count\": -1, \"cheats\": "
         "[{\"name\": \"B\"}]}]}",
         "groups[0]: a cheat_count with its top bit set says no cheats follow"},
        // names that cannot be what they say
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"\u00e9\"}]}",
         "groups[0].name: a codes name is ASCII text without U+0000; other bytes go in "
         "\"name_bytes\""},
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"a\\u0000b\"}]}",
         "groups[0].name: a codes name is ASCII text without U+0000; other bytes go in "
         "\"name_bytes\""},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"a\\u0000b\"}]}",
         "groups[0].name: U+0000 would end a cheats name; use \"name_units\" for units whose "
         "low half is 0"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name_units\": [\"00000041\", \"00000000\"]}]}",
         "groups[0].name_units[1]: a unit of 00000000 would end the name"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name_units\": [\"ffffffff\"]}]}",
         "groups[0].name_units[0]: a group name starting with ffffffff reads as the end marker"},
        {"{\"format\": \"codes\", \"groups\": [{\"name_bytes\": \"4\"}]}",
         "groups[0].name_bytes: expected a string of hexadecimal digit pairs"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        write_file(dir.file("out"), "old");
        const Packed p = pack(dir, c.json, {"--json"});
        EXPECT_EQ(p.run.exit_status, 1) << c.json;
        EXPECT_EQ(p.run.err, dir.file("in.json") + ": " + c.err + "\n") << c.json;
        EXPECT_EQ(p.run.out, "");
        EXPECT_EQ(p.bytes, "") << c.json;
    }
}

TEST(Tessapack, SyntaxErrorsFarIntoTheInputAreLocatedInTheFile) {
    // The input is read in blocks of 256 KiB and its blank runs are passed
    // over before the parser sees it: the line and column of an error still
    // count every byte of the file, in any block.
    std::string lines = "{\"format\": \"codes\", \"groups\": [\n";
    for (int i = 0; i < 20000; ++i) {
        lines += "    {\"name\": \"g\"},\n";  // 20000 lines of 19 bytes: past 256 KiB
    }
    const std::string blanks(300000, ' ');
    const std::string last = "    {\"name\": \"g\"}";
    // A number over its limit far into the input, after a string as long as
    // any may be: the 65th digit trips it.
    std::string longest_name;
    for (int i = 0; i < JSON_STRING_LIMIT / 6; ++i) {
        longest_name += "\\u200b";
    }
    const std::string long_number = "{\"format\": \"cheats\"," + blanks +
                                    "\"groups\": [{\"name\": \"" + longest_name +
                                    "\"}], \"group_count\": 1" + std::string(65, '0');
    const Refusal cases[] = {
        {lines + "    {\"name\": x}]}",
         "line 20002, column 14: syntax error while parsing value - "
         "invalid literal; last read: '    {\"name\": x'"},
        {lines + last + " \t\n\r\n" + blanks + "]]",
         "line 20004, column 300002: syntax error while parsing object - unexpected ']'; "
         "expected '}'"},
        {lines + last + blanks,
         "line 20002, column 300017: syntax error while parsing array - unexpected end of "
         "input; expected ']'"},
        {long_number, "line 1, column " + std::to_string(long_number.find("10000") + 65) +
                          ": a number or literal longer than 64 characters"},
    };
    TempDir dir;
    for (const Refusal &c : cases) {
        expect_refused(dir, c);
    }
}

// UTF-16 bytes of a text, with its byte-order mark, in either order.
std::string utf16(const std::u16string &text, bool little_endian) {
    std::string bytes = little_endian ? "\xff\xfe" : "\xfe\xff";
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        bytes += little_endian ? std::string{lo, hi} : std::string{hi, lo};
    }
    return bytes;
}
std::u16string ascii16(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

TEST(Tessapack, ReadsUtf16AndMarkedUtf8AsWhatTheyAre) {
    // What Windows PowerShell 5.1 writes for "> x.json" is UTF-16 with its
    // mark. The file is turned into UTF-8 a block of 256 KiB at a time: a
    // name of 70000 pairs of surrogates has one of its pairs split by the
    // first block's end (the text before it is of an even length).
    std::string head = "{\"format\": \"cheats\", \"groups\": [\r\n  {\"name\": \"";
    if (head.size() % 2 != 0) {
        head.insert(head.find('{', 1), " ");
    }
    const std::string tail = "\"},\r\n  {\"name\": \"\\u00e9\"}]}";
    std::string utf8 = head;
    std::u16string text = ascii16(head);
    for (int i = 0; i < 70000; ++i) {
        utf8 += "\xf0\x9f\x98\x80";
        text += u"\U0001F600";
    }
    utf8 += "\xe3\x82\xab" + tail;
    text += u'\u30ab';
    text += ascii16(tail);

    TempDir dir;
    const Packed plain = pack(dir, utf8);
    ASSERT_EQ(plain.run.exit_status, 0) << plain.run.err;
    std::vector<std::uint32_t> name;
    for (int i = 0; i < 70000; ++i) {
        name.insert(name.end(), {0xD83D, 0xDE00});
    }
    name.push_back(0x30AB);
    EXPECT_TRUE(plain.bytes ==
                cheats_header() + units(name) + u16le(0) + units({0xE9}) + u16le(0) + END_MARKER);
    for (const std::string &encoded :
         {"\xef\xbb\xbf" + utf8, utf16(text, true), utf16(text, false)}) {
        const Packed p = pack(dir, encoded);
        EXPECT_EQ(p.run.exit_status, 0) << p.run.err;
        EXPECT_TRUE(p.bytes == plain.bytes) << encoded.substr(0, 4);
    }
}

TEST(Tessapack, ErrorsAreAtTheirPlaceInTheFilesOwnText) {
    const std::string doc = R"({"format": "codes", "groups": []})";
    const Refusal cases[] = {
        // A NUL byte anywhere: between documents, between tokens, in a
        // number, in a string (the parser's own finding).
        {doc + std::string(1, '\0') + "{\"format\": 1} garbage",
         "line 1, column 34: unexpected NUL byte"},
        {"{\"format\":" + std::string(1, '\0') + " \"codes\", \"groups\": []}",
         "line 1, column 11: unexpected NUL byte"},
        // (what comes before a NUL is found first)
        {"{\"format\": \"text\"}" + std::string(1, '\0'),
         "format: expected \"cheats\" or \"codes\""},
        {"{\"format\": x}" + std::string(1, '\0'),
         "line 1, column 12: syntax error while parsing value - invalid literal; last read: "
         "'{\"format\": x'"},
        {std::string(1000, '\0'), "line 1, column 1: unexpected NUL byte"},
        {"{\"format\": \"codes\",\n \"groups\": [" + std::string(1, '\0') + "]}",
         "line 2, column 13: unexpected NUL byte"},
        {"{\"format\": \"co" + std::string(1, '\0') + "des\"}",
         "line 1, column 15: syntax error while parsing value - invalid string: control "
         "character U+0000 (NUL) must be escaped to \\u0000; last read: "
         "'{\"format\": \"co\\x00'"},
        // UTF-16 without its mark reads as NUL bytes.
        {std::string("{\0\"\0", 4),
         "line 1, column 2: unexpected NUL byte (UTF-16 text needs "
         "its byte-order mark)"},
        // UTF-16 that is not.
        {utf16(u"{\"format\":\n \"", true) + u16le(0xDC00) + u16le('"'),
         "line 2, column 3: invalid UTF-16: unpaired surrogate U+DC00"},
        {utf16(u"{\"format\": \"", false) + "\xd8\x3d\x00\x41",
         "line 1, column 13: invalid UTF-16: unpaired surrogate U+D83D"},
        {utf16(ascii16(doc), true) + "\n",
         "line 1, column 34: invalid UTF-16: odd number of bytes"},
        {utf16(ascii16(doc), true) + u16le(0), "line 1, column 34: unexpected NUL byte"},
        // Lines end at LF, CR or CR LF; the quoted text is the line's own,
        // its blanks kept, its last 40 bytes at most.
        {"{\"format\": \"codes\",\r\r\n\n\r \"groups\": [}",
         "line 5, column 13: syntax error while parsing value - unexpected '}'; expected '[', "
         "'{', or a literal"},
        {"{\"format\":\t \"codes\",   \"groups\":  [] }\t  x",
         "line 1, column 42: syntax error while parsing value - invalid literal; last read: "
         "'...format\":\\t \"codes\",   \"groups\":  [] }\\t  x'; expected end of input"},
        {"{\"format\": \"cheats\",\r  \"groups\": [{\"name\": \"\u30ab\"}]} x",
         "line 2, column 32: syntax error while parsing value - invalid literal; last read: "
         "'  \"groups\": [{\"name\": \"\u30ab\"}]} x'; expected end of input"},
        // Nothing at all.
        {"", "empty input"},
        {" \t\r\n ", "empty input"},
        {"\xef\xbb\xbf", "empty input"},
        {utf16(u"\n", false), "empty input"},
    };
    TempDir dir;
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.err);
        expect_refused(dir, c);
    }
}

TEST(Tessapack, LimitsAreErrors) {
    const std::string name_255(255, 'n');
    std::string lines = "\"00000000 00000000\"";
    for (int i = 0; i < 32767; ++i) {
        lines += ", \"00000000 00000000\"";
    }
    std::string groups = "{\"name\": \"\"}";
    for (int i = 0; i < 1024; ++i) {
        groups += ", {\"name\": \"\"}";
    }
    const Refusal cases[] = {
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"" + name_255 + "\"}]}",
         "groups[0].name: a codes name holds at most 254 bytes, this one 255"},
        {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"A\", \"cheats\": [{\"name\": \"B\", "
         "\"lines\": [" +
             lines + "]}]}]}",
         "groups[0].cheats[0].lines[32767]: more than 32767 lines in a cheat"},
        {"{\"format\": \"cheats\", \"groups\": [" + groups + "]}",
         "groups[1024]: more than 1024 groups in a cheats file"},
        {"{\"format\": \"codes\", \"groups\": [{\"name\": \"" +
             std::string(JSON_STRING_LIMIT + 1, 'x') + "\"}]}",
         "line 1, column " + std::to_string(41 + JSON_STRING_LIMIT + 1) +
             ": a string longer than 6291456 bytes"},
        {"{\"format\": \"codes\", \"group_count\": 1" + std::string(70, '0') + "}",
         "line 1, column 100: a number or literal longer than 64 characters"},
        {"{\"format\": \"codes\", \"groups\": [" + std::string(100000, '['),
         "groups[0]: expected an object"},
    };
    TempDir dir;
    for (const Refusal &c : cases) {
        expect_refused(dir, c);
    }
}

TEST(Tessapack, LongNamesComeBackUpToTheirLimit) {
    // A cheats name has no bound in its file. tessadump writes a unit as up
    // to 6 bytes of JSON (a zero-width space as "\u200b"), or a name text
    // cannot hold as "name_units"; tessapack reads either back up to
    // JSON_NAME_UNITS units, and tessadump warns of a longer one.
    TempDir dir;
    const auto file = [&](std::size_t extra, std::uint32_t shown_unit) {
        const std::vector<std::uint32_t> shown(JSON_NAME_UNITS + extra, shown_unit);
        const std::vector<std::uint32_t> raw(JSON_NAME_UNITS + extra, 0x10041);
        const std::string path = dir.file(std::to_string(extra) + ".cheats");
        write_file(path, cheats_header() + group_record(units(shown), 1) +
                             cheat_record(units(raw), {{1, 2}}) + END_MARKER);
        return path;
    };
    for (const Form form : FORMS) {
        EXPECT_TRUE(round_trip(file(0, 0x200B), form));
    }

    const std::string over = file(1, 'A');
    const auto dump = run_process({TESSADUMP_PATH, "--json", over});
    EXPECT_EQ(dump.exit_status, 0);
    EXPECT_EQ(dump.err, over +
                            ": warning: groups[0]: a name of 1048577 units, more than the "
                            "1048576 tessapack reads back\n");
    expect_refused(dir, {dump.out, "groups[0].name: more than 1048576 units in a name"});
    const std::string second = dump.out.substr(dump.out.find("\"cheats\": ["));
    expect_refused(dir, {"{\"format\": \"cheats\", \"groups\": [{\"name\": \"\", " + second,
                         "groups[0].cheats[0].name_units[1048576]: more than 1048576 units in a "
                         "name"});

    // The text: the same warning, the same limits, placed by line.
    const auto text = run_process({TESSADUMP_PATH, over});
    EXPECT_EQ(text.err, dump.err);
    expect_refused(dir,
                   {text.out, "line 4, column 7: more than 1048576 units in a name: 'group \"" +
                                  std::string(53, 'A') + "...'"},
                   {});
    const std::string cheat_line = text.out.substr(text.out.find("  cheat units"), 60);
    expect_refused(dir,
                   {"format: cheats\ngroup \"\"\n" + text.out.substr(text.out.find("  cheat")),
                    "line 3, column 9: more than 1048576 units in a name: '" + cheat_line + "...'"},
                   {"--text"});
}

TEST(Tessapack, AHugeStringFromAPipeIsRefusedInBoundedMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "the pipe and the address-space cap (ulimit -v) are a POSIX shell's";
#else
    // 1 GiB of string from a pipe: refused at the limit, in bounded memory
    // (the address space of the child is capped at half the string, except
    // under AddressSanitizer, whose shadow memory alone is far above any cap).
    // The cap leaves room for what the C library reserves without using it:
    // each thread that allocates may get an arena of 64 MiB of address space,
    // and how many it gets depends on how busy the machine is.
    TempDir dir;
#ifdef TESSA_UNDER_ASAN
    const std::string cap;
#else
    const std::string cap = "ulimit -v 524288; ";
#endif
    const auto huge =
        run_process({"/bin/sh", "-c",
                     cap +
                         "{ printf '{\"format\": \"codes\", \"groups\": [{\"name\": \"'; "
                         "head -c 1073741824 /dev/zero | tr '\\0' x; } | " +
                         shell_command(TESSAPACK_PATH) + " - " + dir.file("huge")});
    EXPECT_EQ(huge.exit_status, 1);
    EXPECT_EQ(huge.err, "standard input: line 1, column " +
                            std::to_string(41 + JSON_STRING_LIMIT + 1) +
                            ": a string longer than 6291456 bytes\n");
    EXPECT_FALSE(fs::exists(dir.file("huge")));
#endif
}

TEST(Tessapack, AMissingInputIsAnErrorUnderItsName) {
    TempDir dir;
    const auto r = tessapack({dir.file("missing.json")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, dir.file("missing.json") + ": No such file or directory\n");
}

}  // namespace
