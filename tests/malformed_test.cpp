// Runs a program on every fixture of a malformed-input folder. Each fixture
// must be refused with exactly one line on standard error (the format error,
// or the system error its note names), exit status 1, nothing on standard
// output, and no file created, changed or removed.
//
// A folder holds binary fixtures and a NOTES index with one line per fixture:
//   file | what is wrong [| expected error text]
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using tessa::test::PREVIOUS;
using tessa::test::read_file;
using tessa::test::run_process;
using tessa::test::TempDir;
using tessa::test::write_file;

const char FORMAT_ERROR[] = "Not a cheats file or invalid";

struct Fixture {
    std::string file;
    std::string note;
    std::string error;  // the text after "<path>: "
};

std::string trim(const std::string &s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<Fixture> read_notes(const std::string &folder) {
    std::ifstream in(folder + "/NOTES");
    EXPECT_TRUE(in.good()) << "cannot read " << folder << "/NOTES";
    std::vector<Fixture> fixtures;
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
            fields.push_back(trim(line.substr(start, bar - start)));
        }
        fields.push_back(trim(line.substr(start)));
        EXPECT_TRUE(fields.size() == 2 || fields.size() == 3) << "malformed NOTES line: " << line;
        if (fields.size() >= 2) {
            fixtures.push_back(
                {fields[0], fields[1], fields.size() == 3 ? fields[2] : FORMAT_ERROR});
        }
    }
    return fixtures;
}

// Every regular file in dir, by name, with its contents.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        files[e.path().filename().string()] =
            e.is_regular_file() ? read_file(e.path().string()) : "<not a regular file>";
    }
    return files;
}

// Builds the command line for one run, given the fixture's copy in a scratch
// directory. It may also create files there, such as an existing output,
// which must come out unchanged.
using Invocation =
    std::function<std::vector<std::string>(const std::string &input, const TempDir &dir)>;

void expect_all_rejected(const std::string &folder, const Invocation &invoke) {
    const std::vector<Fixture> fixtures = read_notes(folder);
    ASSERT_FALSE(fixtures.empty()) << folder;

    // A fixture without a note would never run.
    std::set<std::string> noted;
    for (const Fixture &f : fixtures) {
        noted.insert(f.file);
    }
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "NOTES" || noted.count(name) == 1) << name << " has no line in NOTES";
    }

    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.file + ": " + f.note);
        TempDir dir;
        const std::string input = dir.file(f.file);
        write_file(input, read_file(folder + "/" + f.file));
        const std::vector<std::string> argv = invoke(input, dir);
        const auto before = snapshot(dir.path());

        const auto r = run_process(argv);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, input + ": " + f.error + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(MalformedInput, TessamendRejectsEveryCodesFixture) {
    expect_all_rejected(TESSA_SOURCE_DIR "/tests/malformed/codes",
                        [](const std::string &input, const TempDir &) {
                            return std::vector<std::string>{TESSAMEND_PATH, input};
                        });
}

// The output already exists: it must survive, and no temporary file may
// be left beside it.
TEST(MalformedInput, TessaportRejectsEveryCheatsFixture) {
    expect_all_rejected(TESSA_SOURCE_DIR "/tests/malformed/cheats",
                        [](const std::string &input, const TempDir &dir) {
                            const std::string output = dir.file("out.codes");
                            write_file(output, PREVIOUS);
                            return std::vector<std::string>{TESSAPORT_PATH, input, output};
                        });
}

// tessapack refuses text it cannot place, before anything reaches the output.
TEST(MalformedInput, TessapackRejectsEveryTextFixture) {
    expect_all_rejected(TESSA_SOURCE_DIR "/tests/malformed/text",
                        [](const std::string &input, const TempDir &dir) {
                            const std::string output = dir.file("out.codes");
                            write_file(output, PREVIOUS);
                            return std::vector<std::string>{TESSAPACK_PATH, input, output};
                        });
}

}  // namespace
