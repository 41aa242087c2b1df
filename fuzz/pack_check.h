// What the packing fuzz targets share: running tessadump's JSON and text
// outputs and tessapack's readers in memory.
#pragma once

#include "dumper/dump.h"
#include "fuzz/fuzz_check.h"
#include "packer/pack.h"
#include "packer/text_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessa::fuzz {

// Dumps `size` bytes as JSON in the given format choice, as a file of the
// given name. Returns false when tessadump does not take them as a file.
inline bool dump_json(const std::uint8_t *data, std::size_t size,
                      tessa::dumper::FormatChoice format, std::string *json,
                      const char *name = "in", bool as_json = true) {
    tessa::dumper::DumpOptions options;
    options.format = format;
    options.json = as_json;
    std::string err;
    json->clear();
    return tessa::dumper::dump_memory(data, size, name, options, json, &err) == 0;
}

// Packs JSON text into memory.
inline tessa::packer::PackResult pack_json(const std::string &json,
                                           std::vector<std::uint8_t> *bytes) {
    tessa::packer::JsonInput input(json.data(), json.size());
    tessa::MemoryOutput sink;
    tessa::packer::FixedTarget target(sink);
    tessa::packer::PackResult result = tessa::packer::pack(input, target);
    bytes->assign(sink.bytes().begin(), sink.bytes().end());
    return result;
}

// Dumps `size` bytes as text, as dump_json does as JSON.
inline bool dump_text(const std::uint8_t *data, std::size_t size,
                      tessa::dumper::FormatChoice format, std::string *text,
                      const char *name = "in") {
    return dump_json(data, size, format, text, name, false);
}

// Packs text (tessadump's, or a list made into a file of `list_format`)
// into memory.
inline tessa::packer::PackResult pack_text(
    const std::string &text, std::vector<std::uint8_t> *bytes,
    tessa::packer::Format list_format = tessa::packer::Format::Codes) {
    tessa::packer::JsonText input(text.data(), text.size());
    tessa::MemoryOutput sink;
    tessa::packer::FixedTarget target(sink);
    tessa::packer::PackResult result = tessa::packer::pack_text(input, target, list_format);
    bytes->assign(sink.bytes().begin(), sink.bytes().end());
    return result;
}

}  // namespace tessa::fuzz
