// The workshop's files in the module. Every file the page opens is held here
// whole, beside an index of where each of its records starts (a few bytes a
// record), so that the page can ask for any record in any order, search the
// names, and save its edited tree. Nothing else is kept per record: the
// page's edits stay in the page's script, and are applied when it saves.
//
// Records are read by the dumper's walks; the rows the page draws are the
// dumper's JSON printer's, noted with how the page shows each name and what
// the converter makes of it; saving hands tessapack the events of the JSON
// of the edited tree, so that the saved file is the one tessapack makes of
// that JSON, checksum and messages included.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes_io.h"
#include "common/codes_format.h"
#include "common/error.h"
#include "common/hex.h"
#include "common/json_keys.h"
#include "common/utf16.h"
#include "converter/transliterate.h"
#include "dumper/dump.h"
#include "dumper/print.h"
#include "dumper/walk.h"
#include "packer/pack.h"
#include "web/module/records.h"
#include "web/module/result.h"

namespace {

using tessa::ByteSource;
using tessa::Error;
using tessa::dumper::Level;
using tessa::dumper::TreeSink;

// ---- a file and its index ----------------------------------------------

struct File {
    std::uint8_t *bytes = nullptr;  // owned, from malloc
    std::size_t size = 0;
    bool codes = false;
    tessa::dumper::CheatsSummary cheats_summary;
    tessa::dumper::CodesSummary codes_summary;
    std::uint32_t computed = 0;  // a codes file's checksum as it should be

    // What the converter does to a name of a cheats file: marks, as bits.
    static constexpr std::uint8_t LOSSY = 1;  // characters lost
    static constexpr std::uint8_t CUT = 2;    // cut at the codes format's length

    struct Group {
        std::uint32_t offset;  // where its record starts
        std::uint32_t first;   // index of its first cheat in cheat_offsets
        std::uint32_t cheats;  // cheat records it holds
        std::uint8_t marks;    // its name's
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> cheat_offsets;
    // For each cheat, the code lines it holds (none where its count is
    // negative) and its name's marks: the page's totals of an edited tree
    // come from these without reading the records again.
    std::vector<std::uint16_t> cheat_lines;
    std::vector<std::uint8_t> cheat_marks;
    // Names the converter loses characters of, or cuts (cheats files).
    std::uint64_t lossy = 0;
    std::uint64_t cut = 0;

    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() { std::free(bytes); }

    const tessa::dumper::Totals &totals() const {
        return codes ? codes_summary.totals : cheats_summary.totals;
    }
    std::uint32_t cheat_offset(std::uint32_t g, std::uint32_t c) const {
        return cheat_offsets[groups[g].first + c];
    }
};

// Notes where every record starts while a walk checks the file.
class Indexer final : public TreeSink {
  public:
    Indexer(ByteSource &source, File &file) : source_(source), file_(file) {}

    void begin_record(Level level) override {
        const auto at = static_cast<std::uint32_t>(source_.offset());
        level_ = level;
        if (level == Level::Group) {
            file_.groups.push_back(
                {at, static_cast<std::uint32_t>(file_.cheat_offsets.size()), 0, 0});
        } else {
            file_.cheat_offsets.push_back(at);
            ++file_.groups.back().cheats;
        }
        units_.clear();
    }
    void name_unit(std::uint32_t u) override { units_.push_back(u); }
    void end_name(std::int16_t count) override {
        std::uint8_t marks = 0;
        if (!file_.codes) {
            tessa::converter::convert_marks(units_.data(), units_.size(), &name_);
            file_.lossy += name_.lossy ? 1 : 0;
            file_.cut += name_.cut ? 1 : 0;
            marks = static_cast<std::uint8_t>((name_.lossy ? File::LOSSY : 0) |
                                              (name_.cut ? File::CUT : 0));
        }
        if (level_ == Level::Group) {
            file_.groups.back().marks = marks;
        } else {
            file_.cheat_lines.push_back(static_cast<std::uint16_t>(count > 0 ? count : 0));
            file_.cheat_marks.push_back(marks);
        }
    }

  private:
    ByteSource &source_;
    File &file_;
    Level level_ = Level::Group;
    std::vector<std::uint32_t> units_;
    tessa::converter::ConvertedName name_;
};

// ---- names as the page shows them ------------------------------------------

// Names longer than this many units are shown shortened at first.
constexpr std::size_t SHORT_NAME = 256;

// The members the page reads beside each name the JSON printer prints: how
// it shows the name (whole and, for a long one, its start), its length, and
// for a cheats-file name what the converter makes of it. The worker turns
// them into the fields of the page's rows (nameRow in web/worker/workshop.js,
// where a row's fields are listed).
class PageNotes final : public tessa::dumper::NameNotes {
  public:
    void cheats_name(const std::vector<std::uint32_t> &units,
                     tessa::dumper::NoteWriter &out) override {
        std::vector<std::uint16_t> text(units.begin(), units.end());
        out.text("shown", tessa::dumper::shown_name(text.data(), text.size()));
        if (text.size() > SHORT_NAME) {
            std::size_t head = SHORT_NAME;
            if (tessa::utf16::is_high_surrogate(text[head - 1])) {
                --head;  // not between the halves of a pair
            }
            out.text("shown_head", tessa::dumper::shown_name(text.data(), head));
        }
        out.number("length", text.size());
        tessa::converter::ConvertedName converted;
        tessa::converter::convert_name(units.data(), units.size(), &converted);
        out.text("converted", converted.text);
        out.flag("lossy", converted.lossy);
        out.flag("cut", converted.cut);
    }

    void codes_name(const std::vector<std::uint8_t> &bytes,
                    tessa::dumper::NoteWriter &out) override {
        out.text("shown", tessa::dumper::shown_name(bytes.data(), bytes.size()));
        out.number("length", bytes.size());
    }
};

// The JSON printer writing into a string, with the page's notes.
struct PagePrinter {
    std::string json;
    std::uint8_t block[16 * 1024];
    tessa::MemoryOutput memory{json};
    tessa::ByteSink sink{memory, block, sizeof block};
    PageNotes notes;
    std::unique_ptr<tessa::dumper::Printer> printer =
        tessa::dumper::make_json_printer(sink, &notes);

    std::string finish() {
        printer->finish();
        (void)sink.flush();
        return std::move(json);
    }
};

// Hands a walk's events on to another sink, except the code lines of the
// cheats whose lines are not wanted.
class Lines final : public TreeSink {
  public:
    explicit Lines(TreeSink &out) : out_(out) {}
    bool wanted = true;

    void begin_record(Level level) override { out_.begin_record(level); }
    void name_unit(std::uint32_t u) override { out_.name_unit(u); }
    void name_byte(std::uint8_t b) override { out_.name_byte(b); }
    void end_name(std::int16_t count) override { out_.end_name(count); }
    void line(std::uint32_t w0, std::uint32_t w1) override {
        if (wanted) {
            out_.line(w0, w1);
        }
    }
    void end_record(Level level) override { out_.end_record(level); }

  private:
    TreeSink &out_;
};

// ---- search ----------------------------------------------------------------

// Units compared without regard to the case of ASCII letters.
std::uint16_t fold(std::uint32_t u) {
    const auto unit = static_cast<std::uint16_t>(u);
    return unit >= 'A' && unit <= 'Z' ? static_cast<std::uint16_t>(unit + 0x20) : unit;
}

// Finds the records whose name (its UTF-16 units, or a codes name's bytes),
// or the codes name a cheats-file name becomes, holds the query.
class Search final : public TreeSink {
  public:
    Search(const std::uint16_t *query, std::size_t n, bool codes)
        : query_(query, query + n), codes_(codes) {
        for (auto &u : query_) {
            u = fold(u);
            ascii_query_ = ascii_query_ && u >= 0x20 && u <= 0x7D && u != 0x7C;
        }
    }
    std::vector<std::uint32_t> found;  // pairs: group, cheat (or 0xFFFFFFFF for the group)

    void begin_record(Level level) override {
        level_ = level;
        if (level == Level::Group) {
            ++group_;
            cheat_ = UINT32_MAX;
        } else {
            ++cheat_;
        }
        units_.clear();
        raw_.clear();
    }
    void name_unit(std::uint32_t u) override {
        raw_.push_back(u);
        units_.push_back(fold(u));
    }
    void name_byte(std::uint8_t b) override { units_.push_back(fold(b)); }
    void end_name(std::int16_t) override {
        bool hit = holds(units_);
        // A converted name is made of 0x20..0x7B and 0x7D only.
        if (!hit && !codes_ && ascii_query_) {
            tessa::converter::convert_name(raw_.data(), raw_.size(), &converted_);
            units_.clear();
            for (const char c : converted_.text) {
                units_.push_back(fold(static_cast<unsigned char>(c)));
            }
            hit = holds(units_);
        }
        if (hit) {
            found.push_back(group_);
            found.push_back(level_ == Level::Group ? UINT32_MAX : cheat_);
        }
    }

  private:
    bool holds(const std::vector<std::uint16_t> &text) const {
        return std::search(text.begin(), text.end(), query_.begin(), query_.end()) != text.end();
    }

    std::vector<std::uint16_t> query_;
    bool ascii_query_ = true;  // the query could be part of a converted name
    bool codes_;
    Level level_ = Level::Group;
    std::uint32_t group_ = UINT32_MAX;  // index of the current group
    std::uint32_t cheat_ = UINT32_MAX;  // of the current cheat in it
    std::vector<std::uint16_t> units_;
    std::vector<std::uint32_t> raw_;
    tessa::converter::ConvertedName converted_;
};

// ---- saving ------------------------------------------------------------------

// A record's name, as the page hands it over.
enum class NameKind : int {
    Original = 0,  // the record's own, read from its file
    Units = 1,     // a cheats name typed in the page: UTF-16 units
    Bytes = 2,     // a codes name typed in the page
};

// Collects a record read again: its name, count and code lines.
class Record final : public TreeSink {
  public:
    std::vector<std::uint32_t> units;
    std::vector<std::uint8_t> bytes;
    std::int16_t count = 0;
    std::vector<std::uint32_t> lines;  // word0, word1, ...

    void begin_record(Level) override {
        units.clear();
        bytes.clear();
        lines.clear();
    }
    void name_unit(std::uint32_t u) override { units.push_back(u); }
    void name_byte(std::uint8_t b) override { bytes.push_back(b); }
    void end_name(std::int16_t c) override { count = c; }
    void line(std::uint32_t w0, std::uint32_t w1) override {
        lines.push_back(w0);
        lines.push_back(w1);
    }
};

// The edited tree as the events of the JSON tessapack reads, the records
// that are not edited read again from their files.
class Saver {
    using Key = tessa::json::Key;

  public:
    Saver(bool codes, const File *base) : codes_(codes), base_(base), events_(target_) {
        // Room for about the file the tree came from, grown only past it.
        saved_.bytes().reserve(base != nullptr ? base->size : 0);
        begin();
    }

    // A group: its name (see name()), then its cheats until end_group().
    // `src` is the file the group comes from (or null for a new one), and
    // `carry` asks for its stored count to be kept when that count is
    // negative (the group holds no cheats now).
    bool group(const File *src, std::uint32_t g, NameKind kind, const void *name, std::size_t n,
               const std::uint8_t *codes_name, int codes_length, bool carry) {
        if (!events_.begin_object() ||
            (src != nullptr && !read(src, Level::Group, src->groups[g].offset, false))) {
            return false;
        }
        return this->name(src, kind, name, n, codes_name, codes_length) &&
               count(Key::CheatCount, src != nullptr && carry) && key(Key::Cheats) &&
               events_.begin_array();
    }

    bool end_group() { return events_.end_array() && events_.end_object(); }

    // Cheats [from, to) of group g of src, as they are there.
    bool cheats(const File *src, std::uint32_t g, std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t c = from; c < to; ++c) {
            if (!events_.begin_object() ||
                !read(src, Level::Cheat, src->cheat_offset(g, c), true) ||
                !this->name(src, NameKind::Original, nullptr, 0, nullptr, -1) ||
                !count(Key::LineCount, true) ||
                !lines(record_.lines.data(), record_.lines.size() / 2) || !events_.end_object()) {
                return false;
            }
        }
        return true;
    }

    // A cheat of the page: its name, and its lines: `n_lines` pairs of
    // words, or (n_lines < 0) those of cheat c of group g of src. `src` (or
    // null for a new cheat) and `carry` as for a group.
    bool cheat(const File *src, std::uint32_t g, std::uint32_t c, NameKind kind, const void *name,
               std::size_t n, const std::uint8_t *codes_name, int codes_length, bool carry,
               const std::uint32_t *words, int n_lines) {
        if (!events_.begin_object() ||
            (src != nullptr && !read(src, Level::Cheat, src->cheat_offset(g, c), n_lines < 0))) {
            return false;
        }
        if (n_lines < 0) {
            words = record_.lines.data();
            n_lines = static_cast<int>(record_.lines.size() / 2);
        }
        return this->name(src, kind, name, n, codes_name, codes_length) &&
               count(Key::LineCount, src != nullptr && carry) &&
               lines(words, static_cast<std::size_t>(n_lines)) && events_.end_object();
    }

    // Ends the tree (with the bytes after a cheats file's end marker, when
    // the file saved is a cheats file like its base) and gives the file.
    tessa::packer::PackResult finish() {
        if (events_.end_array() && !codes_ && base_ != nullptr && !base_->codes) {
            const std::uint64_t end = base_->cheats_summary.end;
            if (end < base_->size) {
                (void)(key(Key::AfterEnd) && events_.begin_array());
                for (std::uint64_t at = end; at < base_->size; at += 32) {
                    const std::size_t n =
                        static_cast<std::size_t>(base_->size - at < 32 ? base_->size - at : 32);
                    put_hex(base_->bytes + at, n);
                    (void)events_.string(hex_);
                }
                (void)events_.end_array();
            }
        }
        (void)events_.end_object();
        return events_.finish();
    }

    std::string &bytes() { return saved_.bytes(); }

  private:
    void begin() {
        (void)(events_.begin_object() && key(Key::Format) &&
               events_.string(tessa::json::format_name(codes_ ? tessa::json::Format::Codes
                                                              : tessa::json::Format::Cheats)));
        if (!codes_ && base_ != nullptr && !base_->codes) {
            (void)(key(Key::Header) && events_.begin_object() && key(Key::Word0) &&
                   events_.string(word(base_->cheats_summary.header_word0)) && key(Key::Word1) &&
                   events_.string(word(base_->cheats_summary.header_word1)) &&
                   events_.end_object());
        }
        (void)(key(Key::Groups) && events_.begin_array());
    }

    bool read(const File *src, Level level, std::uint32_t offset, bool lines) {
        ByteSource source(src->bytes, src->size);
        return !tessa::web::read_record(source, src->codes, level, offset, record_, lines);
    }

    // The name as the file saved holds it: a codes file takes the codes name
    // given, else the converted name of a cheats-file name, else the bytes;
    // a cheats file takes a codes name's bytes one unit each, and its units
    // as text where text says them exactly (as tessadump prints them), else
    // as units.
    bool name(const File *src, NameKind kind, const void *name, std::size_t n,
              const std::uint8_t *codes_name, int codes_length) {
        const bool units = kind == NameKind::Units || (kind == NameKind::Original && !src->codes);
        const std::uint8_t *bytes = nullptr;
        std::size_t length = 0;
        if (kind == NameKind::Units) {
            const auto *u = static_cast<const std::uint16_t *>(name);
            wide_.assign(u, u + n);
        } else if (kind == NameKind::Original && !src->codes) {
            wide_.assign(record_.units.begin(), record_.units.end());
        } else if (kind == NameKind::Original) {
            bytes = record_.bytes.data();
            length = record_.bytes.size();
        } else {
            bytes = static_cast<const std::uint8_t *>(name);
            length = n;
        }
        if (codes_) {
            if (codes_length >= 0) {
                return name_bytes(codes_name, static_cast<std::size_t>(codes_length));
            }
            if (units) {
                tessa::converter::convert_name(wide_.data(), wide_.size(), &converted_);
                return name_bytes(reinterpret_cast<const std::uint8_t *>(converted_.text.data()),
                                  converted_.text.size());
            }
            return name_bytes(bytes, length);
        }
        if (!units) {
            wide_.assign(bytes, bytes + length);
        }
        text_.clear();
        if (tessa::utf16::append_utf8(wide_.data(), wide_.size(), &text_)) {
            return key(Key::Name) && events_.string(text_);
        }
        if (!key(Key::NameUnits) || !events_.begin_array()) {
            return false;
        }
        for (const std::uint32_t u : wide_) {
            if (!events_.string(word(u))) {
                return false;
            }
        }
        return events_.end_array();
    }

    bool key(Key k) { return events_.key(tessa::json::key_name(k)); }

    bool name_bytes(const std::uint8_t *bytes, std::size_t n) {
        put_hex(bytes, n);
        return key(Key::NameBytes) && events_.string(hex_);
    }

    // A word as its 8 digits, in word_.
    std::string_view word(std::uint32_t v) {
        tessa::write_hex_word(word_, v);
        return {word_, sizeof word_};
    }

    // hex_ becomes two digits per byte.
    void put_hex(const std::uint8_t *bytes, std::size_t n) {
        hex_.resize(2 * n);
        tessa::write_hex_bytes(hex_.data(), bytes, n);
    }

    // The count of the record read last, when asked to keep it and it says
    // that no records follow (negative).
    bool count(Key key, bool carry) {
        return !carry || record_.count >= 0 || (this->key(key) && events_.integer(record_.count));
    }

    bool lines(const std::uint32_t *words, std::size_t n) {
        if (!key(Key::Lines) || !events_.begin_array()) {
            return false;
        }
        char line[17];
        line[8] = ' ';
        for (std::size_t i = 0; i < n; ++i) {
            tessa::write_hex_word(line, words[2 * i]);
            tessa::write_hex_word(line + 9, words[2 * i + 1]);
            if (!events_.string(std::string_view(line, sizeof line))) {
                return false;
            }
        }
        return events_.end_array();
    }

    bool codes_;
    const File *base_;
    // The saved file, in the string the page's result hands over (no copy).
    tessa::MemoryOutput saved_;
    tessa::packer::FixedTarget target_{saved_};
    tessa::packer::PackEvents events_;
    Record record_;
    std::vector<std::uint32_t> wide_;
    tessa::converter::ConvertedName converted_;
    std::string text_;
    std::string hex_;
    char word_[8];
};

}  // namespace

extern "C" {

// Takes the file bytes[0 .. size) (from malloc) as a file of the given
// format (1 codes, 0 cheats), walks and indexes it. Status 1 and tessadump's
// finding when it is not one (the bytes stay the caller's); otherwise the
// file, which owns the bytes from now on and frees them when closed, and its
// facts in JSON on text.
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_file_open(std::uint8_t *bytes, std::size_t size,
                                                         int codes, File **opened) {
    auto *result = new tessa::web::Result;
    auto file = std::make_unique<File>();
    file->bytes = bytes;
    file->size = size;
    file->codes = codes != 0;
    ByteSource source(bytes, size);
    Indexer indexer(source, *file);
    Error walked = file->codes ? tessa::dumper::walk_codes(source, indexer, &file->codes_summary)
                               : tessa::dumper::walk_cheats(source, indexer, &file->cheats_summary);
    if (!walked && file->codes) {
        walked = tessa::dumper::payload_checksum(source, file->codes_summary.header.payload_size,
                                                 &file->computed);
    }
    if (walked) {
        result->status = 1;
        result->text = tessa::error_text(walked);
        file->bytes = nullptr;  // the caller's still
        return result;
    }
    const auto &t = file->totals();
    result->text =
        std::string("{\"format\":\"") + (file->codes ? "codes" : "cheats") +
        "\",\"groups\":" + std::to_string(t.groups) + ",\"cheats\":" + std::to_string(t.cheats) +
        ",\"lines\":" + std::to_string(t.lines) + ",\"lossy\":" + std::to_string(file->lossy) +
        ",\"cut\":" + std::to_string(file->cut) + "}";
    *opened = file.release();
    return result;
}

EMSCRIPTEN_KEEPALIVE void tessa_file_close(File *file) {
    delete file;
}

// The file's groups as the walk found them: for each, two 32-bit numbers,
// the cheat records it holds and its name's marks (File::LOSSY, File::CUT).
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_file_groups(const File *file) {
    auto *result = new tessa::web::Result;
    for (const File::Group &g : file->groups) {
        const std::uint32_t entry[2] = {g.cheats, g.marks};
        result->data.append(reinterpret_cast<const char *>(entry), sizeof entry);
    }
    return result;
}

// Totals of runs of the file's cheats: `request` holds triples (group,
// from, to), and data gets three 32-bit numbers for each: the code lines of
// cheats [from, to) of the group, and how many of their names the converter
// loses characters of, and cuts.
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_file_totals(const File *file,
                                                           const std::uint32_t *request,
                                                           std::size_t n) {
    auto *result = new tessa::web::Result;
    for (std::size_t i = 0; i + 2 < n; i += 3) {
        std::uint32_t sums[3] = {0, 0, 0};
        if (request[i] < file->groups.size()) {
            const File::Group &g = file->groups[request[i]];
            const std::uint32_t to = std::min(request[i + 2], g.cheats);
            for (std::uint32_t c = g.first + request[i + 1]; c < g.first + to; ++c) {
                sums[0] += file->cheat_lines[c];
                sums[1] += (file->cheat_marks[c] & File::LOSSY) != 0 ? 1 : 0;
                sums[2] += (file->cheat_marks[c] & File::CUT) != 0 ? 1 : 0;
            }
        }
        result->data.append(reinterpret_cast<const char *>(sums), sizeof sums);
    }
    return result;
}

// Records of the file as the page draws them: the JSON printer's tree of
// the groups and cheats asked for, with the page's notes. `request` holds,
// for each group: its index, the number k of its cheats asked for, then k
// pairs (cheat index, 1 when its code lines are wanted).
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_file_rows(const File *file,
                                                         const std::uint32_t *request,
                                                         std::size_t n) {
    auto *result = new tessa::web::Result;
    PagePrinter out;
    ByteSource source(file->bytes, file->size);
    Lines lines(*out.printer);
    if (file->codes) {
        out.printer->begin_codes(file->codes_summary, file->computed, nullptr);
    } else {
        out.printer->begin_cheats(file->cheats_summary, nullptr);
    }
    for (std::size_t i = 0; i + 1 < n;) {
        const std::uint32_t g = request[i];
        const std::uint32_t k = request[i + 1];
        i += 2;
        if (g >= file->groups.size() || n - i < 2 * std::size_t{k}) {
            break;  // not reached: the page asks for what the index holds
        }
        Error e = tessa::web::read_record(source, file->codes, Level::Group, file->groups[g].offset,
                                          lines, false);
        for (std::uint32_t j = 0; j < k && !e; ++j, i += 2) {
            if (request[i] >= file->groups[g].cheats) {
                break;
            }
            lines.wanted = request[i + 1] != 0;
            e = tessa::web::read_record(source, file->codes, Level::Cheat,
                                        file->cheat_offset(g, request[i]), lines, lines.wanted);
            lines.end_record(Level::Cheat);
        }
        lines.end_record(Level::Group);
    }
    result->text = out.finish();
    return result;
}

// The JSON printer's record for one name typed in the page (UTF-16 units
// for a cheats name, bytes for a codes name), with the page's notes: a tree
// of one group of that name.
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_name_notes(int codes, const void *name,
                                                          std::size_t n) {
    auto *result = new tessa::web::Result;
    PagePrinter out;
    if (codes != 0) {
        out.printer->begin_codes({}, 0, nullptr);
    } else {
        out.printer->begin_cheats({}, nullptr);
    }
    out.printer->begin_record(Level::Group);
    for (std::size_t i = 0; i < n; ++i) {
        if (codes != 0) {
            out.printer->name_byte(static_cast<const std::uint8_t *>(name)[i]);
        } else {
            out.printer->name_unit(static_cast<const std::uint16_t *>(name)[i]);
        }
    }
    out.printer->end_name(0);
    out.printer->end_record(Level::Group);
    result->text = out.finish();
    return result;
}

// The records whose names hold the query (UTF-16 units; ASCII letters in
// either case), on data: pairs of 32-bit group and cheat indexes, the cheat
// 0xFFFFFFFF for the group itself.
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_file_search(const File *file,
                                                           const std::uint16_t *query,
                                                           std::size_t n) {
    auto *result = new tessa::web::Result;
    Search search(query, n, file->codes);
    ByteSource source(file->bytes, file->size);
    if (file->codes) {
        tessa::dumper::CodesSummary summary;
        (void)tessa::dumper::walk_codes(source, search, &summary);
    } else {
        tessa::dumper::CheatsSummary summary;
        (void)tessa::dumper::walk_cheats(source, search, &summary);
    }
    result->data.assign(reinterpret_cast<const char *>(search.found.data()),
                        search.found.size() * sizeof search.found[0]);
    return result;
}

// ---- saving: the page walks its tree and calls these in its order ----

EMSCRIPTEN_KEEPALIVE Saver *tessa_save_begin(int codes, const File *base) {
    return new Saver(codes != 0, base);
}

EMSCRIPTEN_KEEPALIVE int tessa_save_group(Saver *saver, const File *src, std::uint32_t g, int kind,
                                          const void *name, std::size_t n,
                                          const std::uint8_t *codes_name, int codes_length,
                                          int carry) {
    return saver->group(src, g, static_cast<NameKind>(kind), name, n, codes_name, codes_length,
                        carry != 0)
               ? 1
               : 0;
}

EMSCRIPTEN_KEEPALIVE int tessa_save_end_group(Saver *saver) {
    return saver->end_group() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int tessa_save_cheats(Saver *saver, const File *src, std::uint32_t g,
                                           std::uint32_t from, std::uint32_t to) {
    return saver->cheats(src, g, from, to) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int tessa_save_cheat(Saver *saver, const File *src, std::uint32_t g,
                                          std::uint32_t c, int kind, const void *name,
                                          std::size_t n, const std::uint8_t *codes_name,
                                          int codes_length, int carry, const std::uint32_t *words,
                                          int n_lines) {
    return saver->cheat(src, g, c, static_cast<NameKind>(kind), name, n, codes_name, codes_length,
                        carry != 0, words, n_lines)
               ? 1
               : 0;
}

// Ends the save: the file on data, or status 1 and tessapack's message on
// text. With `dump` 1, the file is given as tessadump --json prints it; with
// 2, as tessadump prints it (its text).
EMSCRIPTEN_KEEPALIVE tessa::web::Result *tessa_save_finish(Saver *saver, int dump) {
    auto *result = new tessa::web::Result;
    const tessa::packer::PackResult packed = saver->finish();
    if (packed.error) {
        result->status = 1;
        result->text = tessa::error_text(packed.error);
    } else if (dump != 0) {
        const std::string &bytes = saver->bytes();
        const tessa::dumper::DumpOptions options{packed.format == tessa::packer::Format::Codes
                                                     ? tessa::dumper::FormatChoice::Codes
                                                     : tessa::dumper::FormatChoice::Cheats,
                                                 dump == 1};
        result->status = tessa::dumper::dump_memory(bytes.data(), bytes.size(), "", options,
                                                    &result->data, &result->text);
    } else {
        result->data = std::move(saver->bytes());
    }
    delete saver;
    return result;
}

}  // extern "C"
