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
#include "converter/cheats_to_codes.h"
#include "fuzz/cheats_reference.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/mem_file.h"
#include "tests/support/codes_bytes.h"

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
    const tessa::Failure file_fault =
        convert_cheats_to_path(in, output_path.c_str(), {out_buffer, sizeof out_buffer});

    if (want.verdict != CheatsVerdict::Valid) {
        require(fault.kind == ErrorKind::Invalid,
                "accepted a truncated file or one of 1025 groups");
        require(got == "kept", "a failed conversion changed its output");
        require(
            file_fault.error.kind == ErrorKind::Invalid && file_fault.side == tessa::Side::Input,
            "files: accepted an invalid file, or blamed the output");
        require(output.contents().empty(), "files: a failed conversion wrote to its output");
        return 0;
    }
    require(!fault, "rejected a valid file");
    // The payload is never larger than the input, so it always fits the format.
    require(got.compare(0, 4, "kept") == 0, "the conversion changed what its output held");
    const std::string codes = got.substr(4);
    require(codes == want.codes, "codes bytes differ from the reference");
    const tessa::test::CodesWalk walk = tessa::test::walk_converted_codes(codes);
    require(walk.fault == nullptr, walk.fault);
    require(!file_fault, "files: rejected a valid file");
    require(output.contents() == codes, "files: other bytes than in memory");
    return 0;
}
