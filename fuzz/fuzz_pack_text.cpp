// Any bytes as tessapack's text, a list or tessadump's exact form: a
// one-line error, or a file whose own text (tessadump's) packs back into the
// same bytes and prints the same text again. Lists are packed as codes files
// or as cheats files, as the first byte says.
#include "fuzz/pack_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using tessa::fuzz::require;
    using tessa::packer::Format;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const Format list_format = size > 0 && (data[0] & 1) != 0 ? Format::Cheats : Format::Codes;
    std::vector<std::uint8_t> bytes;
    const tessa::packer::PackResult result = tessa::fuzz::pack_text(text, &bytes, list_format);
    if (result.error) {
        require(result.error.kind == tessa::ErrorKind::Message, "bad text is a message");
        require(!result.error.detail.empty() && result.error.detail.find('\n') == std::string::npos,
                "the message is one line");
        return 0;
    }
    const auto format = result.format == Format::Codes ? tessa::dumper::FormatChoice::Codes
                                                       : tessa::dumper::FormatChoice::Cheats;
    std::string dumped;
    require(tessa::fuzz::dump_text(bytes.data(), bytes.size(), format, &dumped),
            "a packed file dumps in its format");
    std::vector<std::uint8_t> repacked;
    require(!tessa::fuzz::pack_text(dumped, &repacked).error, "its text packs");
    require(repacked == bytes, "and gives the same bytes");
    std::string again;
    require(
        tessa::fuzz::dump_text(repacked.data(), repacked.size(), format, &again) && again == dumped,
        "whose text is the same");
    return 0;
}
