// tessapack's shape follower: the handler of the JSON parser's events, which
// follows the JSON's shape (packer/schema.h) - which key comes where, what
// nests in what - and hands each value to the record writer
// (packer/record_writer.h) at the point it belongs.
#include "packer/pack.h"
#include "packer/record_writer.h"
#include "packer/schema.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::packer {

namespace {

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

// The event handler the JSON parser drives: it follows the JSON's shape and
// hands each value to the record writer.
class ShapeFollower {
  public:
    ShapeFollower(JsonInput &input, OutputTarget &target) : input_(input), target_(target) {}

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
        return records_.commit() || refused();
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
                if (!records_.write_group_head(true)) {
                    return refused();
                }
                break;
            case Key::Lines:
                records_.begin_lines();
                break;
            case Key::NameUnits:
                records_.begin_name_units();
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
            records_.end_groups();
            groups_done_ = true;
        } else if (kind == Kind::NameUnits) {
            records_.end_name_units();
        }
        stack_.pop_back();
        return records_.written() || refused();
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
    // The record writer returned false: its refusal, at the path it names.
    bool refused() {
        const Refusal &r = records_.refusal();
        switch (r.where) {
            case Refusal::Value:
                return fail(value_path(), r.what);
            case Refusal::Record:
                return fail(frame_path(stack_.size()), r.what);
            case Refusal::Output:
                break;
        }
        return output_ok(r.error);
    }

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
                    return records_.line(*v.string, index) || refused();
                case Kind::NameUnits:
                    return records_.name_unit(*v.string, index) || refused();
                case Kind::AfterEnd:
                    return records_.after_end(*v.string) || refused();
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
                    records_.set_header_word(key == Key::Word1 ? 1 : 0, word);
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
                return is_string ? records_.name_text(*v.string) || refused()
                                 : fail(value_path(), expected(key));
            case Key::NameBytes:
                return is_string ? records_.name_bytes(*v.string) || refused()
                                 : fail(value_path(), expected(key));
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
        return records_.open(format_, target_) || refused();
    }

    // A record's count: a value with its top bit set is carried into the file
    // (and then no records may follow); any other is derived and ignored.
    bool record_count(const Scalar &v) {
        if (v.type != Scalar::Integer || v.huge || v.integer < -32768 || v.integer > 65535) {
            return fail(value_path(), "expected an integer from -32768 to 65535");
        }
        const auto raw = static_cast<std::uint16_t>(v.integer);
        if ((raw & 0x8000) != 0) {
            records_.set_count(raw);
        }
        return true;
    }

    // ---- records ----

    bool begin_group(std::uint64_t index) {
        stack_.push_back({Kind::Group, Key::None, index});
        return records_.begin_group(index) || refused();
    }

    bool end_group() {
        return records_.end_group((stack_.back().seen & bit(Key::Cheats)) != 0) || refused();
    }

    bool begin_cheat(std::uint64_t index) {
        stack_.push_back({Kind::Cheat, Key::None, index});
        return records_.begin_cheat(index) || refused();
    }

    bool end_cheat() { return records_.end_cheat() || refused(); }

    bool end_root() {
        if (!format_known_) {
            return fail("", "missing \"format\"");
        }
        if (!groups_done_) {
            return fail("", "missing \"groups\"");
        }
        records_.end_file();
        stack_.pop_back();
        return records_.written() || refused();
    }

    JsonInput &input_;
    OutputTarget &target_;
    RecordWriter records_;
    PackResult result_;
    std::vector<Frame> stack_;
    Format format_ = Format::Cheats;
    bool format_known_ = false;
    bool groups_done_ = false;
};

}  // namespace

PackResult pack(JsonInput &input, OutputTarget &target) {
    try {
        ShapeFollower packer(input, target);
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
    ShapeFollower packer;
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
