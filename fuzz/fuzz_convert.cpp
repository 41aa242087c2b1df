// Fuzz target for the converter's stages. The input is the whole content of a
// cheats file. It goes through read_cheats_memory, build_codes and
// encode_codes, and the result is held against the plain reading of
// cheats_reference.h: the same verdict, and for a valid file every byte of the
// codes file. The codes bytes are then walked on their own, so that a mistake
// shared by the reference and the converter still breaks a rule of the codes
// format. The same input also goes through read_cheats_handle and
// write_codes_handle on in-memory files, which must give the same bytes.
#include "converter/arena.h"
#include "converter/cheats_reader.h"
#include "converter/codes_builder.h"
#include "converter/codes_writer.h"
#include "converter/stream.h"
#include "fuzz/cheats_reference.h"
#include "fuzz/fuzz_check.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace tessa::converter;
using tessa::Error;
using tessa::ErrorKind;
using tessa::fuzz::CheatsVerdict;
using tessa::fuzz::require;
using tessa::fuzz::require_sys;

// Far more than any input the fuzzer makes can back (the model takes a few
// bytes per input byte), yet small enough that counts claimed by a hostile
// header fail cheaply instead of mapping gigabytes.
constexpr std::size_t ARENA_LIMIT = 64u << 20;
// Inputs up to this size must convert within ARENA_LIMIT.
constexpr std::size_t ALWAYS_FITS = 4u << 20;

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

// An in-memory file for the descriptor paths.
struct MemFile {
    int fd;
    MemFile() : fd(memfd_create("fuzz_convert", MFD_CLOEXEC)) { require_sys(fd >= 0, "memfd"); }

    void load(const std::uint8_t *data, std::size_t size) {
        require_sys(ftruncate(fd, 0) == 0, "ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            require_sys(n > 0, "pwrite");
            done += static_cast<std::size_t>(n);
        }
        require_sys(lseek(fd, 0, SEEK_SET) == 0, "lseek");
    }

    std::string contents() {
        const off_t end = lseek(fd, 0, SEEK_END);
        require_sys(end >= 0, "lseek");
        std::string s(static_cast<std::size_t>(end), '\0');
        const ssize_t n = pread(fd, s.data(), s.size(), 0);
        require_sys(n == end, "pread");
        return s;
    }
};

// One run of the reader and the builder, from memory or from fd; the model
// lives as long as the object.
struct Conversion {
    Arena arena{ARENA_LIMIT};
    std::unique_ptr<CheatsFile> cheats = std::make_unique<CheatsFile>();
    CodesFile codes{};
    Error fault;

    Conversion(const std::uint8_t *data, std::size_t size, int fd) {
        fault = fd < 0 ? read_cheats_memory(*cheats, data, size, arena)
                       : read_cheats_handle(*cheats, fd, arena);
        if (!fault) {
            require(cheats->group_count >= 0 &&
                        static_cast<std::size_t>(cheats->group_count) <= MAX_GROUPS,
                    "group count out of range");
            fault = build_codes(*cheats, codes, arena);
        }
    }

    std::string encoded() const {
        std::string out;
        require(!encode_codes(codes, out), "encode_codes failed");
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static MemFile file;
    const tessa::fuzz::CheatsReference want = tessa::fuzz::read_cheats_reference(data, size);

    const Conversion got(data, size, -1);
    if (got.fault.kind == ErrorKind::NoMemory && size > ALWAYS_FITS) {
        return 0;
    }
    require(got.fault.kind != ErrorKind::NoMemory, "out of memory on a small input");
    require(got.fault.kind != ErrorKind::System, "system error reading from memory");
    // The one-pass conversion the program uses, into memory.
    std::string streamed = "kept";
    const Error stream_fault = convert_cheats_memory(data, size, streamed);
    if (want.verdict != CheatsVerdict::Valid) {
        require(got.fault.kind == ErrorKind::Invalid,
                "accepted a truncated file or one of 1025 groups");
        require(stream_fault.kind == ErrorKind::Invalid && streamed == "kept",
                "the one-pass conversion accepted an invalid file or changed its output");
        return 0;
    }
    require(!got.fault, "rejected a valid file");
    // The payload is never larger than the input, so it always fits the format.
    const std::string codes = got.encoded();
    require(codes == want.codes, "codes bytes differ from the reference");
    walk_codes(codes);
    require(!stream_fault && streamed == "kept" + codes,
            "the one-pass conversion made other bytes than the model");

    // The file paths: the reader through its buffer, the writer through
    // gathered writes.
    file.load(data, size);
    const Conversion from_fd(data, size, file.fd);
    require(!from_fd.fault, "read_cheats_handle failed where memory passed");
    require(from_fd.encoded() == codes, "read_cheats_handle read other records than memory");
    require_sys(ftruncate(file.fd, 0) == 0 && lseek(file.fd, 0, SEEK_SET) == 0, "truncate");
    require(!write_codes_handle(got.codes, file.fd),
            "write_codes_handle failed on an in-memory file");
    require(file.contents() == codes, "write_codes_handle wrote other bytes than encode_codes");
    return 0;
}
