// Any file tessadump reads, dumped as JSON or as text and packed, must come
// back byte for byte; a codes file with its checksum made right. Both programs apply
// the formats' limits alike, so no file tessadump reads is refused. The
// format is detected, under a name that says neither and under each format's
// ending: the JSON says which reading was taken, and that is the file packed.
#include "common/codes_format.h"
#include "common/le.h"
#include "fuzz/pack_check.h"

#include <cstring>

namespace {

void round_trip(const std::uint8_t *data, std::size_t size, const char *name) {
    using tessa::fuzz::require;
    std::string json;
    if (!tessa::fuzz::dump_json(data, size, tessa::dumper::FormatChoice::Detect, &json, name)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    const tessa::packer::PackResult result = tessa::fuzz::pack_json(json, &bytes);
    require(!result.error, "a dumped file packs");
    std::vector<std::uint8_t> expected(data, data + size);
    if (result.format == tessa::packer::Format::Codes) {
        require(size >= tessa::CODES_HEADER_SIZE, "a codes file has its header");
        tessa::store_u32le(expected.data(), tessa::codes_checksum(data + tessa::CODES_HEADER_SIZE,
                                                                  size - tessa::CODES_HEADER_SIZE));
    }
    require(bytes == expected, "packing a dump gives the file back");

    std::string text;
    require(tessa::fuzz::dump_text(data, size, tessa::dumper::FormatChoice::Detect, &text, name),
            "a file dumped as JSON dumps as text");
    std::vector<std::uint8_t> from_text;
    const tessa::packer::PackResult text_result = tessa::fuzz::pack_text(text, &from_text);
    require(!text_result.error, "a file's text packs");
    require(text_result.format == result.format, "the text names the format the JSON does");
    require(from_text == expected, "packing a file's text gives the file back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    for (const char *name : {"in", "in.cheats", "in.codes"}) {
        round_trip(data, size, name);
    }
    return 0;
}
