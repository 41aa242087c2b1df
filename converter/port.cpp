#include "converter/port.h"

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/platform/platform.h"
#include "converter/cheats_to_codes.h"

#include <memory>
#include <string>
#include <thread>

namespace tessa::converter {

namespace {

// Large enough that the system is called rarely, small enough to stay in the
// processor's caches.
constexpr std::size_t BUFFER_SIZE = 256 * 1024;
// From this size on, an input file is read and its output written on two
// more threads, each copy between the program and the system overlapping
// the conversion; a smaller one is converted sooner than they start.
constexpr std::uint64_t PARALLEL_MIN = 4 * 1024 * 1024;
// The input is read ahead in blocks of this size, four at a time: two the
// conversion holds, two on their way.
constexpr std::size_t READ_AHEAD_BLOCK = 1024 * 1024;
constexpr std::size_t READ_AHEAD_BLOCKS = 4;

}  // namespace

int run_tessaport(const char *input, const char *output) {
    platform::FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read(input, &file)) {
        return report(e, input);
    }
    platform::advise_sequential(file, 0, 0);
    // The program's only memory for data: the two buffers the conversion
    // streams through, whatever the size of the input. Static, so that a
    // small input costs no mapping and only the pages it touches.
    alignas(64) static std::uint8_t input_buffer[BUFFER_SIZE];
    alignas(64) static std::uint8_t output_buffer[BUFFER_SIZE];
    platform::FileInfo info;
    const bool parallel = !platform::file_info(file, &info) &&
                          info.kind == platform::FileKind::Regular && info.size >= PARALLEL_MIN &&
                          std::thread::hardware_concurrency() >= 2;
    std::unique_ptr<ReadAhead> ahead;
    if (parallel) {
        ahead = std::make_unique<ReadAhead>(file, info.size, READ_AHEAD_BLOCK, READ_AHEAD_BLOCKS);
    }
    ByteSource in = ahead && ahead->started() ? ByteSource(*ahead)
                                              : ByteSource(file, input_buffer, sizeof input_buffer);
    std::string report_as = output;
    const Failure e = convert_cheats_to_path(
        in, output, {output_buffer, sizeof output_buffer, parallel}, &report_as);
    ahead.reset();
    (void)platform::close_file(file);  // read-only: nothing the close could lose
    if (e) {
        return report(e, input, report_as);
    }
    return 0;
}

}  // namespace tessa::converter
