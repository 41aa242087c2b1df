// tessapack's record writer: names, counts and code lines into the records of
// a cheats or codes file, each written as soon as it is complete.
#include "packer/record_writer.h"

#include "common/json_limits.h"
#include "common/utf16.h"

#include <string>
#include <vector>

namespace tessa::packer {

namespace {

// ---- the two formats, as far as writing them needs ----

using cheats::END_MARKER;
// The formats' limits: a file past one is invalid, so none is written.
constexpr std::uint64_t MAX_CHEATS_GROUPS = cheats::MAX_GROUPS;
// Character units in one cheats name, as text or raw: as many as tessadump writes.
constexpr std::size_t MAX_NAME_UNITS = json_limits::MAX_NAME_UNITS;

// Each cheats character unit is stored as a 32-bit little-endian word.
void put_unit(std::vector<std::uint8_t> &out, std::uint32_t unit) {
    std::uint8_t b[4];
    store_u32le(b, unit);
    out.insert(out.end(), b, b + 4);
}

}  // namespace

RecordWriter::RecordWriter() {
    // One buffer, sized for the most lines a cheat may hold, is reused by every cheat; line()
    // writes into it only for an index below MAX_RECORDS.
    lines_.reset(new std::uint8_t[MAX_RECORDS * CODES_LINE_BYTES]);
}

// Turns an output failure into an Output refusal with no message text, so callers can chain it
// after every write.
bool RecordWriter::output_ok(const Error &e) {
    if (!e) {
        return true;
    }
    refusal_.where = Refusal::Output;
    refusal_.what.clear();
    refusal_.error = e;
    return false;
}

// ---- the file ----

bool RecordWriter::open(Format format, OutputTarget &target) {
    format_ = format;
    if (!output_ok(target.open(format_, &output_))) {
        return false;
    }
    const bool codes = format_ == Format::Codes;
    // Only a codes file keeps a CRC, and it starts after the header, so the header's own bytes are
    // never checksummed.
    writer_.start(output_, CODES_HEADER_SIZE, codes);
    const std::uint8_t zeros[CODES_HEADER_SIZE] = {};
    // The header's room is reserved as zeros and filled in by end_file; the one zero array serves
    // both formats.
    writer_.put(zeros, codes ? CODES_HEADER_SIZE : cheats::HEADER_SIZE);
    return true;
}

void RecordWriter::end_groups() {
    if (format_ == Format::Cheats) {
        writer_.put_u32(END_MARKER);
    }
}

bool RecordWriter::after_end(const std::string &hex) {
    after_end_.clear();
    // after_end_ holds one string's bytes at a time, and each goes straight out.
    if (!parse_hex_bytes(hex, after_end_)) {
        return refuse(Refusal::Value, "expected a string of hexadecimal digit pairs");
    }
    writer_.put(after_end_.data(), after_end_.size());
    return output_ok(writer_.error());
}

void RecordWriter::end_file() {
    if (format_ == Format::Cheats) {
        std::uint8_t head[cheats::HEADER_SIZE];
        store_u32le(head, header_words_[0]);
        store_u32le(head + 4, header_words_[1]);
        // The two header words go at offset 0 (bytes 0 to 7). The flush after them sends out the
        // rest.
        writer_.fill(0, head, sizeof head);
        writer_.flush();
    } else {
        // Flushing first makes crc() cover every payload byte. The header fill below then goes to
        // the output by position, and the buffer is already empty.
        writer_.flush();
        CodesHeader h{};
        h.checksum = codes_checksum_from_crc(writer_.crc());
        // The payload is every byte after the header, including any after-end bytes.
        h.payload_size = static_cast<std::uint32_t>(writer_.pos() - CODES_HEADER_SIZE);
        h.group_count = static_cast<std::uint32_t>(groups_);
        h.cheat_count = static_cast<std::uint32_t>(cheats_);
        h.line_count = static_cast<std::uint32_t>(lines_total_);
        std::uint8_t head[CODES_HEADER_SIZE];
        encode_codes_header(h, head);
        writer_.fill(0, head, sizeof head);
    }
}

bool RecordWriter::commit() {
    return output_ok(output_->commit().error);
}

// ---- groups and cheats ----

bool RecordWriter::begin_group(std::uint64_t index) {
    // Only a cheats file limits its groups.
    if (format_ == Format::Cheats && index >= MAX_CHEATS_GROUPS) {
        return refuse(Refusal::Record, "more than " + std::to_string(MAX_CHEATS_GROUPS) +
                                           " groups in a cheats file");
    }
    group_ = Record{};
    group_name_.clear();
    // With in_cheat_ false, the name calls that follow fill the group's record and buffer.
    in_cheat_ = false;
    return true;
}

bool RecordWriter::write_group_head(bool cheats_seen) {
    if (!group_.named) {
        return refuse(Refusal::Record,
                      cheats_seen ? "the name must come before \"cheats\"" : "missing \"name\"");
    }
    // The count goes out as 0, and its offset is kept so end_group can fill it in.
    group_.count_at = put_record_head(group_name_, 0);
    group_.head_written = true;
    return payload_ok() && output_ok(writer_.error());
}

bool RecordWriter::end_group(bool cheats_seen) {
    if (!group_.head_written && !write_group_head(cheats_seen)) {
        return false;
    }
    // The cast cannot drop bits, since begin_cheat refuses any index at MAX_RECORDS or past it.
    std::uint16_t count = static_cast<std::uint16_t>(group_.children);
    // A raw count (top bit set) is accepted only for a group with no cheats, and replaces the
    // counted 0.
    if (group_.has_count) {
        if (group_.children > 0) {
            return refuse(Refusal::Record,
                          "a cheat_count with its top bit set says no cheats follow");
        }
        count = group_.count;
    }
    // The placeholder already holds 0, so a zero count needs no fill.
    if (count != 0) {
        std::uint8_t b[2];
        store_u16le(b, count);
        writer_.fill(group_.count_at, b, 2);
    }
    ++groups_;
    return output_ok(writer_.error());
}

bool RecordWriter::begin_cheat(std::uint64_t index) {
    if (index >= MAX_RECORDS) {
        return refuse(Refusal::Record,
                      "more than " + std::to_string(MAX_RECORDS) + " cheats in a group");
    }
    ++group_.children;
    cheat_ = Record{};
    cheat_name_.clear();
    line_bytes_ = 0;
    in_cheat_ = true;
    return true;
}

bool RecordWriter::end_cheat() {
    in_cheat_ = false;
    if (!cheat_.named) {
        return refuse(Refusal::Record, "missing \"name\"");
    }
    // Each line took CODES_LINE_BYTES in the buffer, so this is the number of lines parsed.
    const std::uint64_t lines = line_bytes_ / CODES_LINE_BYTES;
    std::uint16_t count = static_cast<std::uint16_t>(lines);
    if (cheat_.has_count) {
        if (lines > 0) {
            return refuse(Refusal::Record,
                          "a line_count with its top bit set says no lines follow");
        }
        count = cheat_.count;
    }
    // The head, with its final count, goes out just before the lines, so a cheat needs no
    // placeholder.
    put_record_head(cheat_name_, static_cast<std::int16_t>(count));
    writer_.put(lines_.get(), line_bytes_);
    ++cheats_;
    lines_total_ += lines;
    // The payload limit is checked once the whole record is out, after the counts were updated.
    return payload_ok() && output_ok(writer_.error());
}

// Writes the head of the record whose name `name` holds (units of a cheats
// name; the head's place, the bytes and the 0 byte of a codes name), with
// `count`. Returns where the count is in the file.
std::uint64_t RecordWriter::put_record_head(std::vector<std::uint8_t> &name, std::int16_t count) {
    std::uint64_t count_at = writer_.pos();
    if (format_ == Format::Cheats) {
        const std::size_t units = name.size() / cheats::UNIT_BYTES;
        // The buffer is resized in place from the name's units to the full head, which
        // store_record_head then writes.
        name.resize(cheats::record_head_size(units));
        cheats::store_record_head(name.data(), units, count);
        // The count is the head's last 2 bytes, so its offset is the record's start plus the head
        // size minus 2.
        count_at += name.size() - 2;  // the count ends the head
    } else {
        // The buffer already starts with CODES_RECORD_OVERHEAD reserved bytes. The length passed
        // covers the name's bytes and its 0; for "AB" it is 3.
        store_codes_record_head(name.data(), count, name.size() - CODES_RECORD_OVERHEAD);
    }
    writer_.put(name.data(), name.size());
    return count_at;
}

bool RecordWriter::payload_ok() {
    // Checked against the bytes written after the header so far.
    if (format_ == Format::Codes && !codes_payload_size_valid(writer_.pos() - CODES_HEADER_SIZE)) {
        return refuse(Refusal::Record, "the codes payload grows past " +
                                           std::to_string(CODES_MAX_PAYLOAD_SIZE) + " bytes");
    }
    return true;
}

// ---- names ----

bool RecordWriter::name_text(const std::string &s) {
    std::vector<std::uint8_t> &out = name_buffer();
    out.clear();
    if (format_ == Format::Codes) {
        for (const char c : s) {
            // (char is unsigned on some targets: compare the byte's value)
            const auto b = static_cast<unsigned char>(c);
            // Only bytes 0x01 to 0x7F are allowed; anything else must come through "name_bytes".
            if (b == 0 || b > 0x7F) {
                return refuse(Refusal::Value,
                              "a codes name is ASCII text without U+0000; other bytes go in "
                              "\"name_bytes\"");
            }
        }
        if (!codes_name(reinterpret_cast<const std::uint8_t *>(s.data()), s.size())) {
            return false;
        }
    } else {
        // UTF-8 (checked by the parser) to UTF-16, each unit in the low half
        // of a 32-bit character unit.
        for (std::size_t i = 0; i < s.size();) {
            // take_utf8 returns one code point and moves i past its bytes.
            const std::uint32_t c = utf16::take_utf8(s, &i);
            if (c == 0) {
                return refuse(Refusal::Value,
                              "U+0000 would end a cheats name; use \"name_units\" for units "
                              "whose low half is 0");
            }
            // A code point past U+FFFF becomes two units, its high half then its low half.
            if (c >= 0x10000) {
                put_unit(out, utf16::high_half(c));
                put_unit(out, utf16::low_half(c));
            } else {
                put_unit(out, c);
            }
            // The limit is checked after each character, so a name ends with its first unit past
            // MAX_NAME_UNITS.
            if (out.size() > MAX_NAME_UNITS * 4) {
                return refuse(Refusal::Value,
                              "more than " + std::to_string(MAX_NAME_UNITS) + " units in a name");
            }
        }
    }
    // Names the group or the cheat, whichever in_cheat_ selects.
    record().named = true;
    return true;
}

bool RecordWriter::name_unit(const std::string &hex, std::uint64_t index) {
    std::uint32_t unit = 0;
    if (!parse_hex_word(hex, &unit)) {
        return refuse(Refusal::Value, "expected \"XXXXXXXX\"");
    }
    if (unit == 0) {
        return refuse(Refusal::Value, "a unit of 00000000 would end the name");
    }
    // Only a group name's first unit is checked, since a group starting with END_MARKER would read
    // as the end of the groups.
    if (unit == END_MARKER && index == 0 && !in_cheat_) {
        return refuse(Refusal::Value,
                      "a group name starting with ffffffff reads as the end marker");
    }
    // index counts the units already taken, so unit MAX_NAME_UNITS is the first one too many.
    if (index >= MAX_NAME_UNITS) {
        return refuse(Refusal::Value,
                      "more than " + std::to_string(MAX_NAME_UNITS) + " units in a name");
    }
    // The record is marked named only by end_name_units.
    put_unit(name_buffer(), unit);
    return true;
}

bool RecordWriter::name_bytes(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    if (!parse_hex_bytes(hex, bytes)) {
        return refuse(Refusal::Value, expected(Key::NameBytes));
    }
    // Any name given earlier is replaced.
    name_buffer().clear();
    if (!codes_name(bytes.data(), bytes.size())) {
        return false;
    }
    record().named = true;
    return true;
}

// A codes name: the place of its record's head, its bytes, a 0 byte.
bool RecordWriter::codes_name(const std::uint8_t *bytes, std::size_t n) {
    if (n > CODES_MAX_NAME_LENGTH) {
        return refuse(Refusal::Value, "a codes name holds at most " +
                                          std::to_string(CODES_MAX_NAME_LENGTH) +
                                          " bytes, this one " + std::to_string(n));
    }
    std::vector<std::uint8_t> &out = name_buffer();
    // The leading zeros reserve the record head, which put_record_head fills in.
    out.assign(CODES_RECORD_OVERHEAD, 0);
    out.insert(out.end(), bytes, bytes + n);
    // The 0 byte ends the name and is counted in the length the head stores.
    out.push_back(0);
    return true;
}

}  // namespace tessa::packer
