// tessadump's testable layer on bytes in memory: the one line each failure
// is reported as, and the output of a file that passes its check.
#include "dumper/dump.h"

#include "dumper/walk.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"
#include "web/module/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Every event a walk hands over, as text, with the offset each record starts at.
class Recorder final : public TreeSink {
  public:
    explicit Recorder(tessa::ByteSource *source = nullptr) : source_(source) {}

    void begin_record(Level level) override {
        if (source_ != nullptr) {
            starts.push_back({level, source_->offset(), events.size()});
        }
        events.push_back(level == Level::Group ? "group" : "cheat");
    }
    void name_unit(std::uint32_t u) override { events.push_back("unit " + std::to_string(u)); }
    void name_byte(std::uint8_t b) override { events.push_back("byte " + std::to_string(b)); }
    void end_name(std::int16_t count) override {
        events.push_back("count " + std::to_string(count));
    }
    void line(std::uint32_t w0, std::uint32_t w1) override {
        events.push_back("line " + std::to_string(w0) + " " + std::to_string(w1));
    }
    void end_record(Level) override { events.push_back("end"); }

    struct Start {
        Level level;
        std::uint64_t offset;
        std::size_t event;  // index of its begin_record in events
    };
    std::vector<Start> starts;
    std::vector<std::string> events;

  private:
    tessa::ByteSource *source_;
};

TEST(Dump, RecordsReadAgainAtTheirOffsetsAsTheWalkGaveThem) {
    // A name longer than one run of the walk's buffer, a count below 0.
    std::vector<std::uint32_t> long_name(70000, 0x30AB);
    long_name.push_back(0x12340041);
    const std::string cheats = cheats_header(7, 8) + group_record(units(long_name), 3) +
                               cheat_record(ascii("A"), {{1, 2}, {3, 4}}) +
                               cheat_record(units({0x10000, 0x42}), {}) +
                               group_record(ascii(""), 0xFFFE) + END_MARKER + "after";
    const std::string files[] = {
        cheats,
        read_file(TESSA_SOURCE_DIR "/examples/sample.cheats"),
        read_file(TESSA_SOURCE_DIR "/examples/sample.codes"),
    };
    for (const std::string &file : files) {
        tessa::ByteSource source(file.data(), file.size());
        Recorder walked(&source);
        bool codes = false;
        CodesSummary codes_summary;
        if (!walk_codes(source, walked, &codes_summary)) {
            codes = true;
        } else {
            walked = Recorder(&source);
            CheatsSummary summary;
            ASSERT_FALSE(walk_cheats(source, walked, &summary));
        }
        ASSERT_GT(walked.starts.size(), 3u);
        for (std::size_t i = 0; i < walked.starts.size(); ++i) {
            const Recorder::Start &start = walked.starts[i];
            Recorder again;
            ASSERT_FALSE(
                tessa::web::read_record(source, codes, start.level, start.offset, again, true));
            // The walk's events from this record's start up to its first
            // child (a group) or its end (a cheat).
            std::vector<std::string> expected;
            for (std::size_t e = start.event; e < walked.events.size(); ++e) {
                const std::string &event = walked.events[e];
                if (e > start.event && (event == "end" || event == "cheat" || event == "group")) {
                    break;
                }
                expected.push_back(event);
            }
            EXPECT_EQ(again.events, expected) << "record " << i << (codes ? " (codes)" : "");
        }
    }
    // A read that runs off the file says so, where the record's name starts.
    tessa::ByteSource cut(cheats.data(), 12);
    Recorder none;
    EXPECT_EQ(tessa::error_text(tessa::web::read_record(cut, false, Level::Group, 8, none, true)),
              "cheats file ends inside a group name at offset 8");
}

}  // namespace
