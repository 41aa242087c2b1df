// What both packing fuzz targets share: running tessadump's JSON output and
// tessapack's reader in memory.
#pragma once

#include "dumper/dump.h"
#include "dumper/source.h"
#include "fuzz/fuzz_check.h"
#include "packer/pack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tessa::fuzz {

// Dumps `size` bytes as JSON in the given format choice. Returns false when
// tessadump does not take them as a file.
inline bool dump_json(const std::uint8_t *data, std::size_t size,
                      tessa::dumper::FormatChoice format, std::string *json) {
    char *out = nullptr;
    std::size_t out_size = 0;
    std::FILE *out_file = open_memstream(&out, &out_size);
    std::FILE *err_file = std::tmpfile();
    require_sys(out_file != nullptr && err_file != nullptr, "memstream");
    tessa::ByteSource source(data, size);
    tessa::dumper::DumpOptions options;
    options.format = format;
    options.json = true;
    const int status = tessa::dumper::dump_source(source, "in", options, out_file, err_file);
    std::fclose(out_file);
    std::fclose(err_file);
    json->assign(out, out_size);
    std::free(out);
    return status == 0;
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
