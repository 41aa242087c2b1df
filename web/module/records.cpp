#include "web/module/records.h"

#include "common/cheats_walk.h"
#include "common/le.h"

namespace tessa::web {

namespace {

// A cheats record: units up to one that is 0 as a whole, the 16-bit count,
// and a cheat's code lines. A name the file ends inside is reported where
// the name starts.
Error read_cheats_record(ByteSource &source, RecordLevel level, std::uint64_t offset,
                         TreeSink &sink, bool lines) {
    const bool group = level == RecordLevel::Group;
    source.seek(offset);
    sink.begin_record(level);
    for (;;) {
        std::uint32_t unit = 0;
        if (!source.read_u32le(&unit)) {
            Error e = cheats::detail::ended(source, source.offset(),
                                            group ? "a group name" : "a cheat name");
            if (e.kind == ErrorKind::Malformed) {
                e.offset = offset;
            }
            return e;
        }
        if (unit == 0) {
            break;
        }
        sink.name_unit(unit);
    }
    std::uint64_t at = source.offset();
    std::uint16_t raw = 0;
    if (!source.read_u16le(&raw)) {
        return cheats::detail::ended(source, at, group ? "a cheat count" : "a line count");
    }
    const auto count = static_cast<std::int16_t>(raw);
    sink.end_name(count);
    for (std::int16_t i = 0; !group && lines && i < count; ++i) {
        at = source.offset();
        std::uint8_t b[cheats::CODE_LINE_BYTES];
        if (!source.read_bytes(b, sizeof b)) {
            return cheats::detail::ended(source, at, "a code line");
        }
        sink.line(load_u32le(b), load_u32le(b + 4));
    }
    return NO_ERROR;
}

}  // namespace

Error read_record(ByteSource &source, bool codes, RecordLevel level, std::uint64_t offset,
                  TreeSink &sink, bool lines) {
    return codes ? codes::walk_record(source, level, offset, sink, lines)
                 : read_cheats_record(source, level, offset, sink, lines);
}

}  // namespace tessa::web
