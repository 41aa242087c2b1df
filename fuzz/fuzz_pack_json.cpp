// Any bytes as tessapack's JSON: a one-line error, or a file that tessadump
// reads in the format the JSON named and that packs back from its own dump
// into the same bytes (a codes checksum is always right).
#include "fuzz/pack_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using tessa::fuzz::require;
    const std::string json(reinterpret_cast<const char *>(data), size);
    std::vector<std::uint8_t> bytes;
    const tessa::packer::PackResult result = tessa::fuzz::pack_json(json, &bytes);
    if (result.error) {
        require(result.error.kind == tessa::ErrorKind::Message, "bad JSON is a message");
        require(!result.error.detail.empty() && result.error.detail.find('\n') == std::string::npos,
                "the message is one line");
        return 0;
    }
    const auto format = result.format == tessa::packer::Format::Codes
                            ? tessa::dumper::FormatChoice::Codes
                            : tessa::dumper::FormatChoice::Cheats;
    std::string again;
    require(tessa::fuzz::dump_json(bytes.data(), bytes.size(), format, &again),
            "a packed file dumps in its format");
    std::vector<std::uint8_t> repacked;
    require(!tessa::fuzz::pack_json(again, &repacked).error, "its dump packs");
    require(repacked == bytes, "and gives the same bytes");
    return 0;
}
