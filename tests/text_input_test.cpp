// tessapack's text reader in memory: lists as websites post them, each with
// the tree it must give (written as the JSON of that tree, packed by the JSON
// reader), the exact form's own cases, and text refused with its line and
// column.
#include "packer/text_input.h"
#include "tests/support/cheats_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Named: the test programs compile four sources to a unit.
namespace text_input_test {

using namespace tessa::packer;
using tessa::MemoryOutput;
using tessa::test::cheats_header;
using tessa::test::END_MARKER;
using tessa::test::group_record;
using tessa::test::units;

struct Packed {
    std::string error;
    std::string bytes;
};

Packed from_text(const std::string &text, Format list_format = Format::Codes) {
    MemoryOutput sink;
    FixedTarget target(sink);
    JsonText input(text.data(), text.size());
    const PackResult result = pack_text(input, target, list_format);
    return {result.error ? tessa::error_text(result.error) : "", sink.bytes()};
}

Packed from_json(const std::string &json) {
    MemoryOutput sink;
    FixedTarget target(sink);
    JsonInput input(json.data(), json.size());
    const PackResult result = pack(input, target);
    return {result.error ? tessa::error_text(result.error) : "", sink.bytes()};
}

// A tree as the JSON of a codes or cheats file: groups of [name, cheats],
// cheats of [name, lines].
std::string json_of(const char *format, const std::string &groups) {
    return std::string("{\"format\": \"") + format + "\", \"groups\": [" + groups + "]}";
}

struct ListCase {
    const char *what;
    std::string list;
    const char *format;  // of the file: "codes" unless the case says "cheats"
    std::string groups;  // the JSON "groups" it must give
};

TEST(TextInput, ListsGiveTheTreeTheyShow) {
    const ListCase cases[] = {
        {"a name then its code lines, in the default group",
         "Infinite HP\n0123abcd 0000270f\n2012abd1 0000270f\n", "codes",
         R"({"name": "Cheats", "cheats": [{"name": "Infinite HP",
             "lines": ["0123abcd 0000270f", "2012abd1 0000270f"]}]})"},
        {"spacing, case, a colon, short words, 16 digits together, CR LF and CR",
         "  Moon Jump  \r\n0123ABCD:00000001\r\n  0123abcd   1  \r0A : 2\n"
         "0123abcd00000001\n\t4020c400 \t 63636363\t\n",
         "codes",
         R"({"name": "Cheats", "cheats": [{"name": "Moon Jump", "lines": ["0123abcd 00000001",
             "0123abcd 00000001", "0000000a 00000002", "0123abcd 00000001",
             "4020c400 63636363"]}]})"},
        {"groups in brackets, an empty group, an empty cheat, blank lines",
         "[Items]\n\nAll items\n4020c400 63636363\n\nNo encounters\n[ Empty ]\n[]\nLast\n", "codes",
         R"({"name": "Items", "cheats": [{"name": "All items", "lines": ["4020c400 63636363"]},
                                        {"name": "No encounters", "lines": []}]},
            {"name": "Empty", "cheats": []},
            {"name": "", "cheats": [{"name": "Last", "lines": []}]})"},
        {"cheats before the first group go into the default group; then the groups",
         "First\n00000001 00000002\n[G]\nSecond\n", "codes",
         R"({"name": "Cheats", "cheats": [{"name": "First", "lines": ["00000001 00000002"]}]},
            {"name": "G", "cheats": [{"name": "Second", "lines": []}]})"},
        {"names that look like hex: one word, words without a decimal digit, 17 digits, "
         "a quoted code line",
         "DEADBEEF\nAdd 99\nBad Face\n0123abcd000000011\n\"DEADBEEF 00000000\"\n"
         "\"[not a group]\"\n\"say \\\"hi\\\" \\\\ \\u00e9\"\n",
         "codes",
         R"({"name": "Cheats", "cheats": [{"name": "DEADBEEF", "lines": []},
             {"name": "Add 99", "lines": []}, {"name": "Bad Face", "lines": []},
             {"name": "0123abcd000000011", "lines": []},
             {"name": "DEADBEEF 00000000", "lines": []}, {"name": "[not a group]", "lines": []},
             {"name": "say \"hi\" \\ -", "lines": []}]})"},
        {"codes names as tessaport makes them: kana, fullwidth, percent, a tab, a cut",
         "[ステータス]\nＨＰ１００％\nカー\tx\n" + std::string(260, 'n') + "\n" +
             std::string(253, 'n') + "ガ\n",
         "codes",
         R"({"name": "SUTE-TASU", "cheats": [{"name": "HP100%%", "lines": []},
             {"name": "KA--x", "lines": []}, {"name": ")" +
             std::string(254, 'n') + R"(", "lines": []}, {"name": ")" + std::string(253, 'n') +
             R"(", "lines": []}]})"},
        {"cheats names as their text, in a cheats file", "[ステータス]\nHP無限 \U0001F600\n1 2\n",
         "cheats",
         R"({"name": "ステータス", "cheats": [{"name": "HP無限 😀",
             "lines": ["00000001 00000002"]}]})"},
        {"a quoted lone surrogate stays one unit", "\"a\\ud800\"\n", "cheats",
         R"({"name": "Cheats", "cheats": [{"name_units": ["00000061", "0000d800"],
             "lines": []}]})"},
        {"a list that is only groups", "[A]\n[B]\n", "cheats",
         R"({"name": "A", "cheats": []}, {"name": "B", "cheats": []})"},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Format format = c.format == std::string("cheats") ? Format::Cheats : Format::Codes;
        const Packed got = from_text(c.list, format);
        const Packed want = from_json(json_of(c.format, c.groups));
        ASSERT_EQ(want.error, "");
        EXPECT_EQ(got.error, "");
        EXPECT_TRUE(got.bytes == want.bytes);
    }
}

TEST(TextInput, ExactFormSaysWhatJsonSays) {
    // Every value the exact form carries, beside the JSON of the same file.
    const std::string text =
        "\xEF\xBB\xBF"
        "format: cheats\n"
        "ambiguous: also a valid codes file\n"
        "header words: 00000001 Abcdef12\n"
        "counts: whatever they were\n"
        "group \"\\\"Q\\\" \\\\ \\u200b\": 5 cheats\n"
        "cheat units 00010041 0000d800: 1 line\n"
        "  DEADBEEF ffffffff\n"
        "group \"\": no cheats (count -32768)\n"
        "group \"カ\"\n"
        "   cheat \"x\": no lines (count -1)\n"
        "after end marker: 3 bytes\n"
        "  0102 0a\n"
        "ff\n";
    const std::string json = R"({"format": "cheats", "header": {"word0": "00000001",
        "word1": "abcdef12"}, "groups": [
        {"name": "\"Q\" \\ \u200b", "cheats": [{"name_units": ["00010041", "0000d800"],
           "lines": ["deadbeef ffffffff"]}]},
        {"name": "", "cheat_count": -32768, "cheats": []},
        {"name": "カ", "cheats": [{"name": "x", "line_count": -1, "lines": []}]}],
        "after_end_marker": ["01020a", "ff"]})";
    const Packed got = from_text(text);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.bytes == from_json(json).bytes);

    // A codes file: its names as bytes, its header and checksum computed.
    const Packed codes = from_text(
        "format: codes\nchecksum: 00000000 (wrong)\npayload size: 1\n"
        "group \"X\": 1 cheat\n  cheat \"Y\\x00\\xff\\\"\"\n    00000001 00000002\n",
        Format::Cheats);
    EXPECT_EQ(codes.error, "");
    EXPECT_TRUE(codes.bytes == from_json(R"({"format": "codes", "groups": [{"name": "X", "cheats": [
                  {"name_bytes": "5900ff22", "lines": ["00000001 00000002"]}]}]})")
                                   .bytes);

    // UTF-16 with its mark, as PowerShell redirects output.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("format: cheats\r\ngroup \"A\"\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_TRUE(from_text(utf16).bytes ==
                cheats_header() + group_record(units({'A'}), 0) + END_MARKER);
}

TEST(TextInput, RefusedTextIsPlacedByLineAndColumn) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string many_lines = [] {
        std::string t = "format: codes\ngroup \"G\"\ncheat \"C\"\n";
        for (int i = 0; i < 32768; ++i) {
            t += "00000000 00000000\n";
        }
        return t;
    }();
    const Case cases[] = {
        // lists
        {"\n  0123abcd 00000001\nName\n",
         "line 2, column 3: a code line before any cheat: '  0123abcd 00000001'"},
        {"Name\n  caf\xc3 x\n", "line 2, column 6: invalid UTF-8: '  caf\\xc3 x'"},
        {"Name\n\xed\xa0\x80\n", "line 2, column 1: invalid UTF-8: '\\xed\\xa0\\x80'"},
        {"A\x01\n", "line 1, column 2: a control character (U+0001) in a name: 'A\\x01'"},
        {std::string("f\0o\0o\0\n\0", 9),
         std::string("line 1, column 2: unexpected NUL byte (UTF-16 text needs "
                     "its byte-order mark): 'f\\x00o\\x00o\\x00'")},
        {"Name\n  cheat \"X\": 1 line\n",
         "line 2, column 3: a line of tessadump's text in a list (that text starts with its "
         "line \"format: cheats\" or \"format: codes\"): '  cheat \"X\": 1 line'"},
        {"format: json\n",
         "line 1, column 1: expected \"format: cheats\" or \"format: codes\": "
         "'format: json'"},
        {"  {\"format\": \"codes\"}",
         "line 1, column 3: this is JSON (tessapack reads it "
         "without --text): '  {\"format\": \"codes\"}'"},
        {"\"open\n", "line 1, column 1: a name without its closing quote: '\"open'"},
        {"\"a\" b\n", "line 1, column 4: a quoted name is the whole line: '\"a\" b'"},
        {" \n\t\n", "empty input"},
        // the exact form
        {"format: codes\ngroup \"A\"\n  0123abcd 1\n",
         "line 3, column 3: a code line outside a cheat: '  0123abcd 1'"},
        {"format: codes\ncheat \"A\"\n",
         "line 2, column 1: a cheat before any group: "
         "'cheat \"A\"'"},
        {"format: codes\ngroup \"A\"\n  junk\n",
         "line 3, column 3: expected a group, a cheat or a code line: '  junk'"},
        {"format: codes\ngroup A\n",
         "line 2, column 7: expected a name in quotes, or units: "
         "'group A'"},
        {"format: codes\ngroup \"A\": 2 chats\n",
         "line 2, column 12: expected \"N cheats\" or \"no cheats (count -N)\": "
         "'group \"A\": 2 chats'"},
        {"format: codes\ngroup \"A\": no cheats (count 5)\n",
         "line 2, column 29: expected a count from -32768 to -1: "
         "'group \"A\": no cheats (count 5)'"},
        {"format: codes\ngroup \"A\": no cheats (count -1)\ncheat \"B\"\n",
         "line 3, column 1: its group says it holds no cheats (a count of -1): 'cheat \"B\"'"},
        {"format: cheats\ngroup \"A\"\ncheat \"B\": no lines (count -2)\n1 2\n",
         "line 4, column 1: its cheat says it holds no lines (a count of -2): '1 2'"},
        {"format: codes\ngroup units 00000041\n",
         "line 2, column 7: a codes name is written in quotes, with \\xNN for other bytes: "
         "'group units 00000041'"},
        {"format: cheats\ngroup units 0041\n",
         "line 2, column 13: expected a unit as 8 hexadecimal digits: 'group units 0041'"},
        {"format: cheats\ngroup units ffffffff\n",
         "line 2, column 7: a group name starting with ffffffff reads as the end marker: "
         "'group units ffffffff'"},
        {"format: codes\nheader words: 00000000 00000000\n",
         "line 2, column 1: \"header words:\" is not a line of a codes file: "
         "'header words: 00000000 00000000'"},
        {"format: cheats\nheader words: 1 2\n",
         "line 2, column 15: expected two words of 8 hexadecimal digits: 'header words: 1 2'"},
        {"format: cheats\ncounts: 1\ncounts: 1\n",
         "line 3, column 1: a second \"counts:\" line: 'counts: 1'"},
        {"format: cheats\ngroup \"A\"\ncounts: 1\n",
         "line 3, column 1: \"counts:\" belongs before the first group: 'counts: 1'"},
        {"format: cheats\ngroup \"a\\x41\"\n",
         "line 2, column 9: expected \\uXXXX, \\\" or \\\\: 'group \"a\\x41\"'"},
        {"format: cheats\ngroup \"a\\u0000\"\n",
         "line 2, column 9: U+0000 would end a cheats name; write the name as units: "
         "'group \"a\\u0000\"'"},
        {"format: codes\ngroup \"\xc3\xa9\"\n",
         "line 2, column 8: a codes name is ASCII; write other bytes as \\xNN: "
         "'group \"\xc3\xa9\"'"},
        {"format: codes\ngroup \"" + std::string(255, 'n') + "\"\n",
         "line 2, column 7: a codes name holds at most 254 bytes, this one 255: "
         "'group \"" +
             std::string(53, 'n') + "...'"},
        {"format: codes\nafter end marker: 1 byte\n",
         "line 2, column 1: only a cheats file has bytes after its end marker: "
         "'after end marker: 1 byte'"},
        {"format: cheats\nafter end marker: 2 bytes\n  01 2\n",
         "line 3, column 6: expected bytes as pairs of hexadecimal digits: '  01 2'"},
        {many_lines,
         "line 32771, column 1: more than 32767 lines in a cheat: "
         "'00000000 00000000'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        const Packed got = from_text(c.text);
        EXPECT_EQ(got.error, c.error);
    }
}

// Read past the lines it cannot place (the page's preview of a paste): each
// noted by its number with the message refusing the text would give, the
// rest the file of the text without them; the code lines under a name
// passed over go with it; a limit still stops the reading.
TEST(TextInput, ReadPastTheLinesNotPlaced) {
    struct Case {
        std::string text;
        std::vector<std::uint64_t> unplaced;
        std::string kept;  // the text the file must be
        bool exact;
        bool headings;
    };
    const Case cases[] = {
        {"0 1\nWalk\n1 2\n\"open\n3 4\ncheat \"X\": 1 line\nRun\n5 6\n",
         {1, 4, 5, 6},
         "\nWalk\n1 2\n\n\n\nRun\n5 6\n",
         false,
         false},
        {"format: json\n[G]\nA\x01\n1 2\nB\n", {1, 3, 4}, "\n[G]\n\n\nB\n", false, true},
        {"format: codes\ngroup \"A\"\n  junk\ncheat \"B\"\n1 2\n",
         {3},
         "format: codes\ngroup \"A\"\n\ncheat \"B\"\n1 2\n",
         true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MemoryOutput sink;
        FixedTarget target(sink);
        JsonText input(c.text.data(), c.text.size());
        TextReport report;
        const PackResult result = pack_text(input, target, Format::Codes, &report);
        ASSERT_FALSE(result.error) << tessa::error_text(result.error);
        std::vector<std::uint64_t> lines;
        for (const auto &u : report.unplaced) {
            lines.push_back(u.line);
        }
        EXPECT_EQ(lines, c.unplaced);
        EXPECT_EQ(report.unplaced_count, c.unplaced.size());
        EXPECT_EQ(report.unplaced.front().message, from_text(c.text).error);
        EXPECT_EQ(sink.bytes(), from_text(c.kept).bytes);
        EXPECT_EQ(report.exact, c.exact);
        EXPECT_EQ(report.headings, c.headings);
    }

    // Nothing but such lines: a file of no groups. Past `keep`, only counted.
    {
        MemoryOutput sink;
        FixedTarget target(sink);
        const std::string text = "0 1\n1 2\n2 3\n";
        JsonText input(text.data(), text.size());
        TextReport report;
        report.keep = 2;
        ASSERT_FALSE(pack_text(input, target, Format::Codes, &report).error);
        EXPECT_EQ(sink.bytes(), from_json(json_of("codes", "")).bytes);
        EXPECT_EQ(report.unplaced.size(), 2u);
        EXPECT_EQ(report.unplaced_count, 3u);
    }

    // A limit of the file stops it all the same.
    {
        std::string text = "C\n";
        for (int i = 0; i < 32768; ++i) {
            text += "0 1\n";
        }
        MemoryOutput sink;
        FixedTarget target(sink);
        JsonText input(text.data(), text.size());
        TextReport report;
        EXPECT_EQ(tessa::error_text(pack_text(input, target, Format::Codes, &report).error),
                  "line 32769, column 1: more than 32767 lines in a cheat: '0 1'");
    }
}

TEST(TextInput, CodeLinesAsListsWriteThem) {
    struct Case {
        const char *line;
        bool code;
        std::uint32_t word0, word1;
    };
    const Case cases[] = {
        {"0123abcd 00000001", true, 0x0123abcd, 1},
        {"0123ABCD:00000001", true, 0x0123abcd, 1},
        {"0123abcd : 1", true, 0x0123abcd, 1},
        {"1 2", true, 1, 2},
        {"0123abcd00000001", true, 0x0123abcd, 1},
        {"ffffffff ffffffff", true, 0xffffffff, 0xffffffff},
        {"ff 1", false, 0, 0},  // a short word needs a decimal digit
        {"123456789 1", false, 0, 0},
        {"0123abcd", false, 0, 0},
        {"0123abcd 1 2", false, 0, 0},
        {"0123abcd0000000", false, 0, 0},
        {"0x1 0x2", false, 0, 0},
        {"1:", false, 0, 0},
    };
    for (const Case &c : cases) {
        std::uint32_t words[2] = {0, 0};
        EXPECT_EQ(list_code_line(c.line, words), c.code) << c.line;
        if (c.code) {
            EXPECT_EQ(words[0], c.word0) << c.line;
            EXPECT_EQ(words[1], c.word1) << c.line;
        }
    }
}

}  // namespace text_input_test
