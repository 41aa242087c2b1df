// tessapack's record writer: the half of the builder that writes the file.
// The shape follower (packer/shape.cpp) reads the JSON's keys and nesting and
// hands each value to this class at the point the value belongs; this class
// turns names, counts and code lines into records, keeps the formats' limits
// and writes each record as soon as it is complete.
//
// The interface between the two halves: every call that can refuse returns
// false and leaves refusal() saying why and where, and the shape follower
// words that into its message (it alone knows the JSON path). The calls come
// once per value or per record, never per byte; line(), made once per code
// line, is defined here so that it inlines into the shape follower.
#pragma once

#include "common/cheats_format.h"
#include "common/codes_format.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/le.h"
#include "packer/pack.h"
#include "packer/placeholder_writer.h"
#include "packer/schema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessa::packer {

// Why a call of RecordWriter returned false.
struct Refusal {
    enum Where {
        Value,   // the value just handed over is wrong: `what` goes after its path
        Record,  // the record being read is wrong: `what` goes after that record's path
        Output,  // writing the output failed: `error`
    } where = Value;
    std::string what;
    Error error;
};

class RecordWriter {
  public:
    RecordWriter();

    const Refusal &refusal() const { return refusal_; }

    // ---- the file ----

    // "format" is known: opens the output and reserves the header's room.
    bool open(Format format, OutputTarget &target);
    // A word of the cheats header (0 or 1), written when the file ends.
    void set_header_word(int which, std::uint32_t word) { header_words_[which] = word; }
    // "groups" has ended: the cheats end marker.
    void end_groups();
    // One string of "after_end_marker": its bytes, written as they come.
    bool after_end(const std::string &hex);
    // The root object has ended: the header, its counts and checksum.
    void end_file();
    // Whether what was written so far reached the output: after end_groups,
    // end_file and the calls that write nothing.
    bool written() { return output_ok(writer_.error()); }
    // The whole input was accepted: the output is made the file.
    bool commit();

    // ---- groups and cheats ----

    // Group `index` of "groups" begins.
    bool begin_group(std::uint64_t index);
    // The group's "cheats" begin: its name and a placeholder for its count.
    // `cheats_seen` (the group has a "cheats" key) words the message of a
    // missing name.
    bool write_group_head(bool cheats_seen);
    // The group ends (its head written now if no cheats came).
    bool end_group(bool cheats_seen);
    // Cheat `index` of a group's "cheats" begins.
    bool begin_cheat(std::uint64_t index);
    // The cheat ends: written whole.
    bool end_cheat();

    // A record's count with its top bit set, carried into the file as given.
    void set_count(std::uint16_t raw) {
        record().has_count = true;
        record().count = raw;
    }

    // ---- names ----

    // "name": text (UTF-8 in the JSON).
    bool name_text(const std::string &s);
    // "name_units": begun, one unit `index` after another, ended.
    void begin_name_units() { name_buffer().clear(); }
    bool name_unit(const std::string &hex, std::uint64_t index);
    void end_name_units() { record().named = true; }
    // "name_bytes": the bytes of a codes name.
    bool name_bytes(const std::string &hex);

    // ---- code lines ----

    // A cheat's "lines" begin.
    void begin_lines() { line_bytes_ = 0; }
    // Line `index` of them, "XXXXXXXX YYYYYYYY".
    bool line(const std::string &s, std::uint64_t index) {
        if (index >= MAX_RECORDS) {
            return refuse(Refusal::Value,
                          "more than " + std::to_string(MAX_RECORDS) + " lines in a cheat");
        }
        // index < MAX_RECORDS: the line fits the buffer.
        if (!parse_line(s, lines_.get() + line_bytes_)) {
            return refuse(Refusal::Value, "expected \"XXXXXXXX YYYYYYYY\"");
        }
        line_bytes_ += CODES_LINE_BYTES;
        return true;
    }

  private:
    // Cheats per group and lines per cheat: a signed 16-bit count holds them.
    static constexpr std::uint64_t MAX_RECORDS = cheats::MAX_RECORD_COUNT;

    // A group or cheat being read.
    struct Record {
        bool named = false;
        bool has_count = false;      // a count with its top bit set was given
        std::uint16_t count = 0;     // that count
        std::uint64_t children = 0;  // cheats or lines so far
        bool head_written = false;   // groups: name and count placeholder are out
        std::uint64_t count_at = 0;  // groups: where the count placeholder is
    };

    // A code line as "XXXXXXXX YYYYYYYY": word0, one space, word1.
    static bool parse_line(const std::string &s, std::uint8_t out[8]) {
        std::uint32_t w0;
        std::uint32_t w1;
        if (s.size() != 17 || s[8] != ' ' || !parse_hex_word(s.data(), &w0) ||
            !parse_hex_word(s.data() + 9, &w1)) {
            return false;
        }
        store_u32le(out, w0);
        store_u32le(out + 4, w1);
        return true;
    }

    bool refuse(Refusal::Where where, std::string what) {
        refusal_.where = where;
        refusal_.what = std::move(what);
        return false;
    }
    bool output_ok(const Error &e);

    // The record (group or cheat) whose name is being read.
    Record &record() { return in_cheat_ ? cheat_ : group_; }
    std::vector<std::uint8_t> &name_buffer() { return in_cheat_ ? cheat_name_ : group_name_; }

    bool codes_name(const std::uint8_t *bytes, std::size_t n);
    std::uint64_t put_record_head(std::vector<std::uint8_t> &name, std::int16_t count);
    bool payload_ok();

    Refusal refusal_;
    PositionalOutput *output_ = nullptr;
    PlaceholderWriter writer_;
    Format format_ = Format::Cheats;
    std::uint32_t header_words_[2] = {0, 0};
    Record group_;
    Record cheat_;
    bool in_cheat_ = false;
    std::vector<std::uint8_t> group_name_;
    std::vector<std::uint8_t> cheat_name_;
    std::unique_ptr<std::uint8_t[]> lines_;  // the code lines of the current cheat
    std::size_t line_bytes_ = 0;
    std::vector<std::uint8_t> after_end_;
    std::uint64_t groups_ = 0;
    std::uint64_t cheats_ = 0;
    std::uint64_t lines_total_ = 0;
};

}  // namespace tessa::packer
