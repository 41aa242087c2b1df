#include "converter/codes_writer.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessa::converter {

namespace {

// Small records are gathered into the sink's block; runs of code lines of at
// least this size are written straight from the model instead of being
// copied into it.
constexpr std::size_t DIRECT_LINES_BYTES = 4096;

// A count, the size byte, and the name with its 0 byte: 3 + name_size bytes.
bool write_record_head(ByteSink &out, std::int16_t count, std::uint8_t name_size,
                       const char *name) {
    assert(name_size >= 1 && std::strlen(name) + 1 == name_size);
    // The size byte decides how many bytes follow, so the two always agree.
    const std::size_t length = name_size > 0 ? name_size - 1u : 0;
    return out.write_u16le(static_cast<std::uint16_t>(count)) && out.write_u8(name_size) &&
           out.write_bytes(name, length) && out.write_u8(0);
}

bool write_lines(ByteSink &out, const CodeLine *lines, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        // A CodeLine array has the file's byte layout on this host.
        const std::size_t size = n * CODE_LINE_BYTES;
        return size >= DIRECT_LINES_BYTES ? out.write_reference(lines, size)
                                          : out.write_bytes(lines, size);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (!out.write_u32le(lines[i].word0) || !out.write_u32le(lines[i].word1)) {
                return false;
            }
        }
        return true;
    }
}

bool write_records(const CodesFile &codes, ByteSink &out) {
    std::uint8_t header[CODES_HEADER_SIZE];
    encode_codes_header(codes.header, header);
    if (!out.write_bytes(header, sizeof header)) {
        return false;
    }
    for (std::uint32_t g = 0; g < codes.header.group_count; ++g) {
        const CodesGroup &group = codes.groups[g];
        if (!write_record_head(out, group.cheat_count, group.name_size, group.name)) {
            return false;
        }
        for (std::int16_t c = 0; c < group.cheat_count; ++c) {
            const CodesCheat &cheat = group.cheats[c];
            if (!write_record_head(out, cheat.line_count, cheat.name_size, cheat.name)) {
                return false;
            }
            if (cheat.line_count > 0 &&
                !write_lines(out, cheat.lines, static_cast<std::size_t>(cheat.line_count))) {
                return false;
            }
        }
    }
    return true;
}

// The sink's block, from the heap: allocation failure is NoMemory, not an exception.
struct Block {
    std::uint8_t *bytes = static_cast<std::uint8_t *>(std::malloc(ByteSink::DEFAULT_CAPACITY));
    ~Block() { std::free(bytes); }
};

}  // namespace

Error write_codes(const CodesFile &codes, ByteSink &out) {
    write_records(codes, out);
    return out.flush();
}

Error write_codes_handle(const CodesFile &codes, platform::FileHandle file) {
    Block block;
    if (block.bytes == nullptr) {
        return Error::no_memory();
    }
    ByteSink out(file, block.bytes, ByteSink::DEFAULT_CAPACITY);
    return write_codes(codes, out);
}

Error encode_codes(const CodesFile &codes, std::string &out) {
    Block block;
    if (block.bytes == nullptr) {
        return Error::no_memory();
    }
    ByteSink sink(out, block.bytes, ByteSink::DEFAULT_CAPACITY);
    return write_codes(codes, sink);
}

Error write_codes_file(const CodesFile &codes, const char *path, std::string *report_as) {
    platform::OutputFile file;
    const auto fail = [&](Error e) {
        if (report_as != nullptr && !file.label().empty()) {
            *report_as = file.label();
        }
        return e;
    };
    if (Error e = file.open(path)) {
        return fail(std::move(e));
    }
    // The whole output is ready in the model: its room is reserved before a
    // byte is written, so that a file written in place is never left cut short
    // by a full disk.
    if (Error e = file.reserve(std::uint64_t{CODES_HEADER_SIZE} + codes.header.payload_size)) {
        return fail(std::move(e));
    }
    if (Error e = write_codes_handle(codes, file.handle())) {
        file.discard();
        return fail(std::move(e));
    }
    if (Error e = file.commit()) {
        return fail(std::move(e));
    }
    return NO_ERROR;
}

}  // namespace tessa::converter
