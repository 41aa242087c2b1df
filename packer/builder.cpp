// tessapack's builder: the handler of the JSON parser's events, which follows
// the JSON's shape (packer/schema.h) and writes each record of the file it
// describes as soon as the record is complete.
#include "common/cheats_format.h"
#include "common/codes_format.h"
#include "common/hex.h"
#include "common/json_limits.h"
#include "common/le.h"
#include "common/utf16.h"
#include "packer/pack.h"
#include "packer/placeholder_writer.h"
#include "packer/schema.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::packer {

namespace {

// ---- the two formats, as far as writing them needs ----

using cheats::END_MARKER;
// The formats' limits: a file past one is invalid, so none is written.
constexpr std::uint64_t MAX_CHEATS_GROUPS = cheats::MAX_GROUPS;
// Cheats per group and lines per cheat: a signed 16-bit count holds them.
constexpr std::uint64_t MAX_RECORDS = cheats::MAX_RECORD_COUNT;
// Character units in one cheats name, as text or raw: as many as tessadump writes.
constexpr std::size_t MAX_NAME_UNITS = json_limits::MAX_NAME_UNITS;

// ---- values ----

// A code line as "XXXXXXXX YYYYYYYY": word0, one space, word1.
bool parse_line(const std::string &s, std::uint8_t out[8]) {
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

// ---- the JSON's shape, as the builder follows it ----

struct Frame {
    Kind kind;
    Key key;                  // the key this container is the value of, or None in an array
    std::uint64_t index;      // its place in the array that holds it
    std::uint64_t count = 0;  // arrays: elements begun so far
    std::uint32_t seen = 0;   // objects: keys met so far
    Key current = Key::None;  // objects: the key whose value comes next
};

// A value that is not a container.
struct Scalar {
    enum Type { Null, Bool, Integer, Float, String } type;
    std::int64_t integer = 0;
    bool huge = false;  // an integer above the range of int64
    const std::string *string = nullptr;
};

// A group or cheat being read.
struct Record {
    bool named = false;
    bool has_count = false;      // a count with its top bit set was given
    std::uint16_t count = 0;     // that count
    std::uint64_t children = 0;  // cheats or lines so far
    bool head_written = false;   // groups: name and count placeholder are out
    std::uint64_t count_at = 0;  // groups: where the count placeholder is
};

// The event handler the JSON parser drives: it follows the JSON's shape and
// writes each record as soon as it is complete.
class Packer {
  public:
    Packer(JsonInput &input, OutputTarget &target) : input_(input), target_(target) {
        lines_.reset(new std::uint8_t[MAX_RECORDS * CODES_LINE_BYTES]);
    }

    PackResult &result() { return result_; }

    // The root object has ended.
    bool finished() const { return stack_.empty(); }

    // After the parser accepted the whole input.
    bool finish() {
        // A document may be whole before the place the input was stopped at.
        if (!input_.limit_error().empty()) {
            return input_fail(Error::message(input_.limit_error()));
        }
        if (input_.read_error()) {
            return input_fail(input_.read_error());
        }
        return output_ok(output_->commit().error);
    }

    // ---- the parser's events ----

    bool null() { return scalar({Scalar::Null}); }
    bool boolean(bool) { return scalar({Scalar::Bool}); }
    bool number_integer(std::int64_t v) { return scalar({Scalar::Integer, v}); }
    bool number_unsigned(std::uint64_t v) {
        const bool huge = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return scalar({Scalar::Integer, huge ? 0 : static_cast<std::int64_t>(v), huge});
    }
    // A number written with a fraction or an exponent is an integer all the
    // same when its value is one (1.0, 2e3), as JSON Schema counts integers.
    bool number_float(double v, const std::string &) {
        if (v != std::trunc(v)) {  // the parser gives finite values only
            return scalar({Scalar::Float});
        }
        constexpr double LIMIT = 9223372036854775808.0;  // 2^63
        if (v >= LIMIT) {
            return scalar({Scalar::Integer, 0, true});
        }
        return scalar({Scalar::Integer, v < -LIMIT ? std::numeric_limits<std::int64_t>::min()
                                                   : static_cast<std::int64_t>(v)});
    }
    bool string(std::string &s) { return scalar({Scalar::String, 0, false, &s}); }
    bool binary(nlohmann::json::binary_t &) { return scalar({Scalar::Null}); }

    bool start_object(std::size_t) {
        if (stack_.empty()) {
            stack_.push_back({Kind::Root, Key::None, 0});
            return true;
        }
        Frame &top = stack_.back();
        if (is_array(top.kind)) {
            const std::uint64_t index = top.count++;
            if (top.kind == Kind::Groups) {
                return begin_group(index);
            }
            if (top.kind == Kind::Cheats) {
                return begin_cheat(index);
            }
            return fail(value_path(), expected_element(top.kind));
        }
        if (top.current == Key::Header) {
            stack_.push_back({Kind::Header, Key::Header, 0});
            return true;
        }
        return fail(value_path(), expected(top.current));
    }

    bool end_object() {
        switch (stack_.back().kind) {
            case Kind::Group:
                if (!end_group()) {
                    return false;
                }
                break;
            case Kind::Cheat:
                if (!end_cheat()) {
                    return false;
                }
                break;
            case Kind::Root:
                return end_root();
            default:
                break;
        }
        stack_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        if (stack_.empty()) {
            return fail("", "expected an object");
        }
        Frame &top = stack_.back();
        if (is_array(top.kind)) {
            ++top.count;
            return fail(value_path(), expected_element(top.kind));
        }
        const Key key = top.current;
        switch (key) {
            case Key::Groups:
                break;
            case Key::Cheats:
                if (!write_group_head()) {
                    return false;
                }
                break;
            case Key::Lines:
                line_bytes_ = 0;
                break;
            case Key::NameUnits:
                name_buffer().clear();
                break;
            case Key::AfterEnd:
                break;
            default:
                return fail(value_path(), expected(key));
        }
        const Kind kinds[] = {Kind::Groups, Kind::Cheats, Kind::Lines, Kind::NameUnits,
                              Kind::AfterEnd};
        const Key keys[] = {Key::Groups, Key::Cheats, Key::Lines, Key::NameUnits, Key::AfterEnd};
        for (std::size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
            if (keys[i] == key) {
                stack_.push_back({kinds[i], key, 0});
            }
        }
        return true;
    }

    bool end_array() {
        const Kind kind = stack_.back().kind;
        if (kind == Kind::Groups) {
            if (format_ == Format::Cheats) {
                writer_.put_u32(END_MARKER);
            }
            groups_done_ = true;
        } else if (kind == Kind::NameUnits) {
            record().named = true;
        }
        stack_.pop_back();
        return output_ok(writer_.error());
    }

    bool key(std::string &name) {
        Frame &top = stack_.back();
        const Key key = key_named(name);
        // The path of the object the key is in, for the messages.
        const auto here = [this] { return frame_path(stack_.size()); };
        if (top.kind == Kind::Root && !format_known_ && key != Key::Format) {
            return fail(here(), "\"format\" must be the first key");
        }
        if (key == Key::None || !allowed(format_, top.kind, key)) {
            return fail(here(), "unknown key " + quote_key(name));
        }
        if ((top.seen & bit(key)) != 0) {
            return fail(here(), "duplicate key " + quote_key(name));
        }
        if ((bit(key) & NAME_KEYS) != 0 && (top.seen & NAME_KEYS) != 0) {
            return fail(here(), "more than one of \"name\", \"name_units\" and \"name_bytes\"");
        }
        if (key == Key::AfterEnd && !groups_done_) {
            return fail(here(), "\"after_end_marker\" must come after \"groups\"");
        }
        top.seen |= bit(key);
        top.current = key;
        return true;
    }

    bool parse_error(std::size_t handed, const std::string &, const nlohmann::json::exception &e) {
        if (input_.stop_reached(handed)) {
            return input_fail(Error::message(input_.limit_error()));
        }
        if (input_.read_error()) {
            return input_fail(input_.read_error());
        }
        return input_fail(Error::message(input_.parse_error(handed, e.what())));
    }

  private:
    // ---- keys and paths ----

    static void append_index(std::string &path, std::uint64_t index) {
        path += '[';
        path += std::to_string(index);
        path += ']';
    }

    // The path of the container that is stack_[depth - 1], e.g. "groups[3].cheats[1]".
    std::string frame_path(std::size_t depth) const {
        std::string path;
        for (std::size_t i = 1; i < depth; ++i) {
            if (is_array(stack_[i - 1].kind)) {
                append_index(path, stack_[i].index);
            } else {
                if (!path.empty()) {
                    path += '.';
                }
                path += key_name(stack_[i].key);
            }
        }
        return path;
    }

    // The path of the value being read.
    std::string value_path() const {
        std::string path = frame_path(stack_.size());
        const Frame &top = stack_.back();
        if (is_array(top.kind)) {
            append_index(path, top.count - 1);
            return path;
        }
        return path + (path.empty() ? "" : ".") + key_name(top.current);
    }

    bool fail(const std::string &path, const std::string &what) {
        return input_fail(Error::message(path.empty() ? what : path + ": " + what));
    }
    bool input_fail(Error e) {
        // A token cut short at its limit may look like a value of the wrong
        // kind before the parser sees the input end: the limit is the error.
        if (input_.token_cut()) {
            e = Error::message(input_.limit_error());
        }
        if (!result_.error) {
            result_.error = std::move(e);
        }
        return false;
    }
    bool output_ok(const Error &e) {
        if (!e) {
            return true;
        }
        if (!result_.error) {
            result_.error = e;
            result_.side = Side::Output;
        }
        return false;
    }

    // The record (group or cheat) whose name is being read.
    Record &record() { return in_cheat_ ? cheat_ : group_; }
    std::vector<std::uint8_t> &name_buffer() { return in_cheat_ ? cheat_name_ : group_name_; }

    // ---- values ----

    bool scalar(const Scalar &v) {
        if (stack_.empty()) {
            return fail("", "expected an object");
        }
        Frame &top = stack_.back();
        if (is_array(top.kind)) {
            const std::uint64_t index = top.count++;
            if (v.type != Scalar::String) {
                return fail(value_path(), expected_element(top.kind));
            }
            switch (top.kind) {
                case Kind::Lines:
                    return line(*v.string, index);
                case Kind::NameUnits:
                    return name_unit(*v.string, index);
                case Kind::AfterEnd:
                    return after_end(*v.string);
                default:
                    return fail(value_path(), expected_element(top.kind));
            }
        }
        const Key key = top.current;
        const bool is_string = v.type == Scalar::String;
        switch (key) {
            case Key::Format:
                return is_string ? set_format(*v.string) : fail(value_path(), expected(key));
            case Key::Word0:
            case Key::Word1:
            case Key::Checksum:
            case Key::ComputedChecksum: {
                std::uint32_t word = 0;
                if (!is_string || !parse_hex_word(*v.string, &word)) {
                    return fail(value_path(), expected(key));
                }
                if (key == Key::Word0 || key == Key::Word1) {
                    header_words_[key == Key::Word1 ? 1 : 0] = word;
                }
                return true;  // a codes checksum is recomputed
            }
            case Key::ChecksumValid:
                return v.type == Scalar::Bool || fail(value_path(), expected(key));
            case Key::Ambiguous:
                // Said of a file whole in both formats: "format" says which
                // one is written.
                return is_string || fail(value_path(), expected(key));
            case Key::GroupCount:
            case Key::CheatCount:
            case Key::LineCount:
                if (top.kind == Kind::Group || top.kind == Kind::Cheat) {
                    return record_count(v);
                }
                [[fallthrough]];
            case Key::PayloadSize:
                // Derived values: recomputed, only their type is checked.
                return (v.type == Scalar::Integer && v.integer >= 0) ||
                       fail(value_path(), expected(key));
            case Key::Name:
                return is_string ? name_text(*v.string) : fail(value_path(), expected(key));
            case Key::NameBytes:
                return is_string ? name_bytes(*v.string) : fail(value_path(), expected(key));
            default:
                return fail(value_path(), expected(key));
        }
    }

    bool set_format(const std::string &s) {
        if (s == json::format_name(Format::Cheats)) {
            format_ = Format::Cheats;
        } else if (s == json::format_name(Format::Codes)) {
            format_ = Format::Codes;
        } else {
            return fail(value_path(), expected(Key::Format));
        }
        format_known_ = true;
        result_.format = format_;
        if (!output_ok(target_.open(format_, &output_))) {
            return false;
        }
        const bool codes = format_ == Format::Codes;
        writer_.start(output_, CODES_HEADER_SIZE, codes);
        const std::uint8_t zeros[CODES_HEADER_SIZE] = {};
        writer_.put(zeros, codes ? CODES_HEADER_SIZE : cheats::HEADER_SIZE);
        return true;
    }

    // A record's count: a value with its top bit set is carried into the file
    // (and then no records may follow); any other is derived and ignored.
    bool record_count(const Scalar &v) {
        if (v.type != Scalar::Integer || v.huge || v.integer < -32768 || v.integer > 65535) {
            return fail(value_path(), "expected an integer from -32768 to 65535");
        }
        const auto raw = static_cast<std::uint16_t>(v.integer);
        if ((raw & 0x8000) != 0) {
            record().has_count = true;
            record().count = raw;
        }
        return true;
    }

    // ---- names ----

    bool name_text(const std::string &s) {
        std::vector<std::uint8_t> &out = name_buffer();
        out.clear();
        if (format_ == Format::Codes) {
            for (const char c : s) {
                // (char is unsigned on some targets: compare the byte's value)
                const auto b = static_cast<unsigned char>(c);
                if (b == 0 || b > 0x7F) {
                    return fail(value_path(),
                                "a codes name is ASCII text without U+0000; other bytes go in "
                                "\"name_bytes\"");
                }
            }
            if (!codes_name(reinterpret_cast<const std::uint8_t *>(s.data()), s.size())) {
                return false;
            }
        } else {
            // UTF-8 (checked by the parser) to UTF-16, each unit in the low
            // half of a 32-bit character unit.
            for (std::size_t i = 0; i < s.size();) {
                const std::uint32_t c = utf16::take_utf8(s, &i);
                if (c == 0) {
                    return fail(value_path(),
                                "U+0000 would end a cheats name; use \"name_units\" for units "
                                "whose low half is 0");
                }
                if (c >= 0x10000) {
                    put_unit(out, utf16::high_half(c));
                    put_unit(out, utf16::low_half(c));
                } else {
                    put_unit(out, c);
                }
                if (out.size() > MAX_NAME_UNITS * 4) {
                    return fail(value_path(),
                                "more than " + std::to_string(MAX_NAME_UNITS) + " units in a name");
                }
            }
        }
        record().named = true;
        return true;
    }

    static void put_unit(std::vector<std::uint8_t> &out, std::uint32_t unit) {
        std::uint8_t b[4];
        store_u32le(b, unit);
        out.insert(out.end(), b, b + 4);
    }

    bool name_unit(const std::string &s, std::uint64_t index) {
        std::uint32_t unit = 0;
        if (!parse_hex_word(s, &unit)) {
            return fail(value_path(), "expected \"XXXXXXXX\"");
        }
        if (unit == 0) {
            return fail(value_path(), "a unit of 00000000 would end the name");
        }
        if (unit == END_MARKER && index == 0 && !in_cheat_) {
            return fail(value_path(),
                        "a group name starting with ffffffff reads as the end marker");
        }
        if (index >= MAX_NAME_UNITS) {
            return fail(value_path(),
                        "more than " + std::to_string(MAX_NAME_UNITS) + " units in a name");
        }
        put_unit(name_buffer(), unit);
        return true;
    }

    bool name_bytes(const std::string &s) {
        std::vector<std::uint8_t> bytes;
        if (!parse_hex_bytes(s, bytes)) {
            return fail(value_path(), expected(Key::NameBytes));
        }
        name_buffer().clear();
        if (!codes_name(bytes.data(), bytes.size())) {
            return false;
        }
        record().named = true;
        return true;
    }

    // A codes name: the place of its record's head, its bytes, a 0 byte.
    bool codes_name(const std::uint8_t *bytes, std::size_t n) {
        if (n > CODES_MAX_NAME_LENGTH) {
            return fail(value_path(), "a codes name holds at most " +
                                          std::to_string(CODES_MAX_NAME_LENGTH) +
                                          " bytes, this one " + std::to_string(n));
        }
        std::vector<std::uint8_t> &out = name_buffer();
        out.assign(CODES_RECORD_OVERHEAD, 0);
        out.insert(out.end(), bytes, bytes + n);
        out.push_back(0);
        return true;
    }

    // ---- records ----

    bool begin_group(std::uint64_t index) {
        stack_.push_back({Kind::Group, Key::None, index});
        if (format_ == Format::Cheats && index >= MAX_CHEATS_GROUPS) {
            return fail(
                frame_path(stack_.size()),
                "more than " + std::to_string(MAX_CHEATS_GROUPS) + " groups in a cheats file");
        }
        group_ = Record{};
        group_name_.clear();
        in_cheat_ = false;
        return true;
    }

    // The group's name and a placeholder for its count, once its cheats begin
    // (or it ends without any).
    bool write_group_head() {
        if (!group_.named) {
            return fail(frame_path(stack_.size()), (stack_.back().seen & bit(Key::Cheats)) != 0
                                                       ? "the name must come before \"cheats\""
                                                       : "missing \"name\"");
        }
        group_.count_at = put_record_head(group_name_, 0);
        group_.head_written = true;
        return payload_ok() && output_ok(writer_.error());
    }

    bool end_group() {
        if (!group_.head_written && !write_group_head()) {
            return false;
        }
        std::uint16_t count = static_cast<std::uint16_t>(group_.children);
        if (group_.has_count) {
            if (group_.children > 0) {
                return fail(frame_path(stack_.size()),
                            "a cheat_count with its top bit set says no cheats follow");
            }
            count = group_.count;
        }
        if (count != 0) {
            std::uint8_t b[2];
            store_u16le(b, count);
            writer_.fill(group_.count_at, b, 2);
        }
        ++groups_;
        return output_ok(writer_.error());
    }

    bool begin_cheat(std::uint64_t index) {
        stack_.push_back({Kind::Cheat, Key::None, index});
        if (index >= MAX_RECORDS) {
            return fail(frame_path(stack_.size()),
                        "more than " + std::to_string(MAX_RECORDS) + " cheats in a group");
        }
        ++group_.children;
        cheat_ = Record{};
        cheat_name_.clear();
        line_bytes_ = 0;
        in_cheat_ = true;
        return true;
    }

    bool line(const std::string &s, std::uint64_t index) {
        if (index >= MAX_RECORDS) {
            return fail(value_path(),
                        "more than " + std::to_string(MAX_RECORDS) + " lines in a cheat");
        }
        // index < MAX_RECORDS: the line fits the buffer.
        if (!parse_line(s, lines_.get() + line_bytes_)) {
            return fail(value_path(), "expected \"XXXXXXXX YYYYYYYY\"");
        }
        line_bytes_ += CODES_LINE_BYTES;
        return true;
    }

    bool end_cheat() {
        in_cheat_ = false;
        if (!cheat_.named) {
            return fail(frame_path(stack_.size()), "missing \"name\"");
        }
        const std::uint64_t lines = line_bytes_ / CODES_LINE_BYTES;
        std::uint16_t count = static_cast<std::uint16_t>(lines);
        if (cheat_.has_count) {
            if (lines > 0) {
                return fail(frame_path(stack_.size()),
                            "a line_count with its top bit set says no lines follow");
            }
            count = cheat_.count;
        }
        put_record_head(cheat_name_, static_cast<std::int16_t>(count));
        writer_.put(lines_.get(), line_bytes_);
        ++cheats_;
        lines_total_ += lines;
        return payload_ok() && output_ok(writer_.error());
    }

    // Writes the head of the record whose name `name` holds (units of a
    // cheats name; the head's place, the bytes and the 0 byte of a codes
    // name), with `count`. Returns where the count is in the file.
    std::uint64_t put_record_head(std::vector<std::uint8_t> &name, std::int16_t count) {
        std::uint64_t count_at = writer_.pos();
        if (format_ == Format::Cheats) {
            const std::size_t units = name.size() / cheats::UNIT_BYTES;
            name.resize(cheats::record_head_size(units));
            cheats::store_record_head(name.data(), units, count);
            count_at += name.size() - 2;  // the count ends the head
        } else {
            store_codes_record_head(name.data(), count, name.size() - CODES_RECORD_OVERHEAD);
        }
        writer_.put(name.data(), name.size());
        return count_at;
    }

    bool payload_ok() {
        if (format_ == Format::Codes &&
            !codes_payload_size_valid(writer_.pos() - CODES_HEADER_SIZE)) {
            return fail(frame_path(stack_.size()), "the codes payload grows past " +
                                                       std::to_string(CODES_MAX_PAYLOAD_SIZE) +
                                                       " bytes");
        }
        return true;
    }

    bool after_end(const std::string &s) {
        after_end_.clear();
        if (!parse_hex_bytes(s, after_end_)) {
            return fail(value_path(), "expected a string of hexadecimal digit pairs");
        }
        writer_.put(after_end_.data(), after_end_.size());
        return output_ok(writer_.error());
    }

    bool end_root() {
        if (!format_known_) {
            return fail("", "missing \"format\"");
        }
        if (!groups_done_) {
            return fail("", "missing \"groups\"");
        }
        if (format_ == Format::Cheats) {
            std::uint8_t head[cheats::HEADER_SIZE];
            store_u32le(head, header_words_[0]);
            store_u32le(head + 4, header_words_[1]);
            writer_.fill(0, head, sizeof head);
            writer_.flush();
        } else {
            writer_.flush();
            CodesHeader h{};
            h.checksum = codes_checksum_from_crc(writer_.crc());
            h.payload_size = static_cast<std::uint32_t>(writer_.pos() - CODES_HEADER_SIZE);
            h.group_count = static_cast<std::uint32_t>(groups_);
            h.cheat_count = static_cast<std::uint32_t>(cheats_);
            h.line_count = static_cast<std::uint32_t>(lines_total_);
            std::uint8_t head[CODES_HEADER_SIZE];
            encode_codes_header(h, head);
            writer_.fill(0, head, sizeof head);
        }
        stack_.pop_back();
        return output_ok(writer_.error());
    }

    JsonInput &input_;
    OutputTarget &target_;
    PositionalOutput *output_ = nullptr;
    PlaceholderWriter writer_;
    PackResult result_;
    std::vector<Frame> stack_;
    Format format_ = Format::Cheats;
    bool format_known_ = false;
    bool groups_done_ = false;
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

}  // namespace

PackResult pack(JsonInput &input, OutputTarget &target) {
    try {
        Packer packer(input, target);
        const bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &packer,
                                                  nlohmann::json::input_format_t::json, true);
        if (ok && !packer.finish()) {
            return packer.result();
        }
        PackResult result = packer.result();
        if (!ok && !result.error) {
            result.error = Error::message("unexpected end of the JSON");  // not reached
        }
        return result;
    } catch (const std::bad_alloc &) {
        PackResult result;
        result.error = Error::no_memory();
        return result;
    }
}

struct PackEvents::State {
    explicit State(OutputTarget &target) : packer(input, target) {}
    JsonInput input{"", 0};  // no text: nothing to read, no limit to meet
    Packer packer;
    bool ok = true;       // no call has failed
    bool done = false;    // the root object has ended
    std::string scratch;  // the text handed on, its room kept from call to call
};

PackEvents::PackEvents(OutputTarget &target) : state_(std::make_unique<State>(target)) {}
PackEvents::~PackEvents() = default;

bool PackEvents::begin_object() {
    return state_->ok = state_->ok && state_->packer.start_object(0);
}
bool PackEvents::end_object() {
    state_->ok = state_->ok && state_->packer.end_object();
    state_->done = state_->ok && state_->packer.finished();
    return state_->ok;
}
bool PackEvents::begin_array() {
    return state_->ok = state_->ok && state_->packer.start_array(0);
}
bool PackEvents::end_array() {
    return state_->ok = state_->ok && state_->packer.end_array();
}
bool PackEvents::key(std::string_view name) {
    state_->scratch.assign(name);
    return state_->ok = state_->ok && state_->packer.key(state_->scratch);
}
bool PackEvents::string(std::string_view value) {
    state_->scratch.assign(value);
    return state_->ok = state_->ok && state_->packer.string(state_->scratch);
}
bool PackEvents::integer(std::int64_t value) {
    return state_->ok = state_->ok && state_->packer.number_integer(value);
}

PackResult PackEvents::finish() {
    if (state_->ok && !state_->done) {
        PackResult result = state_->packer.result();
        result.error = Error::message("the JSON ends before its root object does");
        return result;
    }
    if (state_->ok) {
        state_->packer.finish();
    }
    return state_->packer.result();
}

}  // namespace tessa::packer
