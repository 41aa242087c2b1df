#include "dumper/walk.h"

#include "common/le.h"

namespace tessa::dumper {

namespace {

// Hands the shared cheats walk's runs on to a TreeSink: names as runs, code
// lines one at a time.
class CheatsToTree {
  public:
    explicit CheatsToTree(TreeSink &sink) : sink_(sink) {}

    bool begin_record(Level level) {
        sink_.begin_record(level);
        return true;
    }
    void name_units(const std::uint8_t *units, std::size_t count) {
        sink_.name_units(units, count);
    }
    bool end_name(std::int16_t count) {
        sink_.end_name(count);
        return true;
    }
    bool lines(const std::uint8_t *bytes, std::size_t size) {
        for (std::size_t at = 0; at < size; at += CODES_LINE_BYTES) {
            sink_.line(load_u32le(bytes + at), load_u32le(bytes + at + 4));
        }
        return true;
    }
    void end_record(Level level) { sink_.end_record(level); }
    Error error() const { return NO_ERROR; }

  private:
    TreeSink &sink_;
};

}  // namespace

Error walk_cheats(ByteSource &source, TreeSink &sink, CheatsSummary *summary) {
    source.seek(0);
    CheatsToTree tree(sink);
    return cheats::walk(source, tree, summary);
}

}  // namespace tessa::dumper
