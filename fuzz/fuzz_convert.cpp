// Fuzz target for the converter the programs run. The input is the whole
// content of a cheats file. It is converted in memory (convert_cheats_memory)
// and held against the plain reading of cheats_reference.h: the same verdict,
// and for a valid file every byte of the codes file. The codes bytes are then
// walked on their own, so that a mistake shared by the reference and the
// converter still breaks a rule of the codes format. The same input is also
// converted from an in-memory file into another (convert_cheats_to_path),
// through buffers small enough that records cross their ends: the same
// verdict, the same bytes, and nothing written on failure.
#include "common/bytes_io.h"
#include "converter/stream.h"
#include "fuzz/cheats_reference.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/mem_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace tessa::converter;
using tessa::Error;
using tessa::ErrorKind;
using tessa::fuzz::CheatsVerdict;
using tessa::fuzz::require;

// The file path reads through a buffer that no part of a record divides
// evenly, and writes through the smallest output buffer.
constexpr std::size_t INPUT_BUFFER = 60;

std::uint32_t le32(const std::string &s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// A name byte of a codes file: what transliteration can make.
bool name_byte(unsigned char b) {
    return (b >= 0x20 && b <= 0x7B) || b == 0x7D;
}

// Checks the codes file on its own terms: the header's payload size is the
// number of bytes after it, its three counts are the records the payload
// holds, every name fits its size byte and ends with its only 0 byte.
void walk_codes(const std::string &codes) {
    require(codes.size() >= 20, "codes file shorter than its header");
    require(le32(codes, 0) == 0xDEADBEEF, "checksum field is not the placeholder");
    require(le32(codes, 4) == codes.size() - 20, "payload size disagrees with the bytes written");
    std::size_t at = 20;
    std::uint64_t cheats = 0;
    std::uint64_t lines = 0;
    // A record head: count, size byte, name; returns the count, signed.
    const auto head = [&]() -> int {
        require(codes.size() - at >= 3, "record head runs past the payload");
        const auto count = static_cast<std::int16_t>(
            static_cast<unsigned char>(codes[at]) | static_cast<unsigned char>(codes[at + 1]) << 8);
        const auto name_size = static_cast<unsigned char>(codes[at + 2]);
        at += 3;
        require(name_size >= 1, "name size byte 0");
        require(codes.size() - at >= name_size, "name runs past the payload");
        for (std::size_t i = 0; i + 1 < name_size; ++i) {
            require(name_byte(static_cast<unsigned char>(codes[at + i])),
                    "name byte outside 0x20..0x7B and 0x7D");
        }
        require(codes[at + name_size - 1] == '\0', "name does not end with a 0 byte");
        at += name_size;
        return count;
    };
    const std::uint32_t groups = le32(codes, 8);
    for (std::uint32_t g = 0; g < groups; ++g) {
        const int c = head();
        for (int i = 0; i < c; ++i) {
            const int l = head();
            if (l > 0) {
                const auto bytes = static_cast<std::size_t>(l) * 8;
                require(codes.size() - at >= bytes, "code lines run past the payload");
                at += bytes;
                lines += static_cast<std::uint64_t>(l);
            }
            ++cheats;
        }
    }
    require(at == codes.size(), "bytes after the last group record");
    require(le32(codes, 12) == cheats, "cheat count disagrees with the payload");
    require(le32(codes, 16) == lines, "line count disagrees with the payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static tessa::fuzz::MemFile input("cheats");
    static tessa::fuzz::MemFile output("codes");
    const tessa::fuzz::CheatsReference want = tessa::fuzz::read_cheats_reference(data, size);

    std::string got = "kept";
    const Error fault = convert_cheats_memory(data, size, got);
    require(fault.kind != ErrorKind::NoMemory, "out of memory");
    require(fault.kind != ErrorKind::System, "system error converting from memory");

    input.load(data, size);
    output.load(nullptr, 0);
    std::uint8_t in_buffer[INPUT_BUFFER];
    static std::uint8_t out_buffer[MIN_OUTPUT_BUFFER];
    tessa::ByteSource in(input.fd(), in_buffer, sizeof in_buffer);
    const std::string output_path = output.path();
    const ConvertError file_fault =
        convert_cheats_to_path(in, output_path.c_str(), {out_buffer, sizeof out_buffer});

    if (want.verdict != CheatsVerdict::Valid) {
        require(fault.kind == ErrorKind::Invalid,
                "accepted a truncated file or one of 1025 groups");
        require(got == "kept", "a failed conversion changed its output");
        require(file_fault.error.kind == ErrorKind::Invalid && !file_fault.output,
                "files: accepted an invalid file, or blamed the output");
        require(output.contents().empty(), "files: a failed conversion wrote to its output");
        return 0;
    }
    require(!fault, "rejected a valid file");
    // The payload is never larger than the input, so it always fits the format.
    require(got.compare(0, 4, "kept") == 0, "the conversion changed what its output held");
    const std::string codes = got.substr(4);
    require(codes == want.codes, "codes bytes differ from the reference");
    walk_codes(codes);
    require(!file_fault, "files: rejected a valid file");
    require(output.contents() == codes, "files: other bytes than in memory");
    return 0;
}
