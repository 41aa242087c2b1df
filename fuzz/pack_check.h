// What both packing fuzz targets share: running tessadump's JSON output and
// tessapack's reader in memory.
#pragma once

#include "dumper/dump.h"
#include "fuzz/fuzz_check.h"
#include "packer/pack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessa::fuzz {

// Dumps `size` bytes as JSON in the given format choice, as a file of the
// given name. Returns false when tessadump does not take them as a file.
inline bool dump_json(const std::uint8_t *data, std::size_t size,
                      tessa::dumper::FormatChoice format, std::string *json,
                      const char *name = "in") {
    tessa::dumper::DumpOptions options;
    options.format = format;
    options.json = true;
    std::string err;
    json->clear();
    return tessa::dumper::dump_memory(data, size, name, options, json, &err) == 0;
}

// Packs JSON text into memory.
inline tessa::packer::PackResult pack_json(const std::string &json,
                                           std::vector<std::uint8_t> *bytes) {
    tessa::packer::JsonInput input(json.data(), json.size());
    tessa::packer::MemorySink sink;
    tessa::packer::SinkTarget target(sink);
    tessa::packer::PackResult result = tessa::packer::pack(input, target);
    *bytes = sink.bytes();
    return result;
}

}  // namespace tessa::fuzz
