// tessapack driven by events: the file and every message as packing the
// JSON text with the same events gives.
#include "packer/pack.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tessa::packer;
using tessa::MemoryOutput;

struct Packed {
    std::string error;
    std::vector<std::uint8_t> bytes;
};

Packed packed_from_text(const std::string &json) {
    MemoryOutput sink;
    FixedTarget target(sink);
    JsonInput input(json.data(), json.size());
    const PackResult result = pack(input, target);
    return {result.error ? tessa::error_text(result.error) : "",
            {sink.bytes().begin(), sink.bytes().end()}};
}

// The parser's events on the JSON, handed to PackEvents one by one.
class Relay {
  public:
    explicit Relay(PackEvents &events) : events_(events) {}
    bool null() { return false; }
    bool boolean(bool) { return false; }
    bool number_integer(std::int64_t v) { return events_.integer(v); }
    bool number_unsigned(std::uint64_t v) { return events_.integer(static_cast<std::int64_t>(v)); }
    bool number_float(double, const std::string &) { return false; }
    bool string(std::string &s) { return events_.string(s); }
    bool binary(nlohmann::json::binary_t &) { return false; }
    bool start_object(std::size_t) { return events_.begin_object(); }
    bool end_object() { return events_.end_object(); }
    bool start_array(std::size_t) { return events_.begin_array(); }
    bool end_array() { return events_.end_array(); }
    bool key(std::string &s) { return events_.key(s); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::json::exception &) {
        return false;
    }

  private:
    PackEvents &events_;
};

Packed packed_from_events(const std::string &json) {
    MemoryOutput sink;
    FixedTarget target(sink);
    PackEvents events(target);
    Relay relay(events);
    nlohmann::json::sax_parse(json, &relay);
    const PackResult result = events.finish();
    return {result.error ? tessa::error_text(result.error) : "",
            {sink.bytes().begin(), sink.bytes().end()}};
}

TEST(PackEvents, MakeWhatTheJsonTextMakes) {
    const std::string documents[] = {
        // A cheats file with raw units, a negative count and bytes after the marker.
        R"({"format": "cheats", "header": {"word0": "00000007", "word1": "0000000a"},
            "groups": [{"name_units": ["12340041", "00010000"], "cheats": [
              {"name": "HP \u7121\u9650", "lines": ["2012abcd 0000270f", "00000001 00000002"]},
              {"name": "none", "line_count": -2}]},
              {"name": "", "cheat_count": -1}],
            "after_end_marker": ["0102"]})",
        // A codes file: its checksum, payload size and counts computed.
        R"({"format": "codes", "header": {"checksum": "00000000"},
            "groups": [{"name_bytes": "41ff", "cheats": [{"name": "C", "lines": ["00000001 00000002"]}]}]})",
        // Refusals, each with tessapack's message and path.
        R"({"format": "codes", "groups": [{"name": "G", "cheats": [{"name": ")" +
            std::string(255, 'x') + R"("}]}]})",
        R"({"format": "cheats", "groups": [{"cheats": []}]})",
        R"({"format": "cheats", "groups": [{"name_units": ["00000000"]}]})",
        R"({"format": "cheats", "groups": [{"name": "G", "cheats": [{"name": "C", "lines": ["xyz"]}]}]})",
        R"({"groups": []})",
    };
    for (const std::string &json : documents) {
        const Packed text = packed_from_text(json);
        const Packed events = packed_from_events(json);
        EXPECT_EQ(events.error, text.error) << json;
        EXPECT_EQ(events.bytes, text.bytes) << json;
    }
    for (const std::string &valid : {documents[0], documents[1]}) {
        EXPECT_EQ(packed_from_events(valid).error, "");
    }
    EXPECT_EQ(packed_from_events(documents[2]).error,
              "groups[0].cheats[0].name: a codes name holds at most 254 bytes, this one 255");
}

TEST(PackEvents, EventsThatStopBeforeTheRootEndsAreRefused) {
    MemoryOutput sink;
    FixedTarget target(sink);
    PackEvents events(target);
    EXPECT_TRUE(events.begin_object());
    EXPECT_TRUE(events.key("format"));
    EXPECT_TRUE(events.string("codes"));
    EXPECT_EQ(tessa::error_text(events.finish().error),
              "the JSON ends before its root object does");
}

}  // namespace
