// The converter in one pass: cheats records in, codes records out, as the
// shared cheats walk meets them, through two fixed buffers.
//
// Every count comes before its records in both formats and a name's
// converted length is known once its units are read, so each codes record
// can be written as soon as its cheats record is read. Only the 20-byte header
// (payload size and three totals) waits for the end marker. A file output
// gets the payload at offset 20 and the header last; an output that cannot
// seek gets the header, then the payload, which waits in an unnamed temporary
// file once it outgrows the output buffer. Memory stays the two buffers
// whatever the size of the input.
#pragma once

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/output.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessa::converter {

// Buffers the caller lends a conversion; `output` must hold at least
// MIN_OUTPUT_BUFFER bytes. With `write_behind`, the payload is written on a
// second thread (where one can be started) through buffers of output_size
// bytes of its own, while the conversion goes on: for a large input.
struct ConvertBuffers {
    std::uint8_t *output;
    std::size_t output_size;
    bool write_behind = false;
};
inline constexpr std::size_t MIN_OUTPUT_BUFFER = 4096;

// Converts the cheats file read from `in` into `out`, and commits it. The
// output is not touched before the output buffer first fills. A failure is
// the input's (a read error, Invalid for a cut file or one of more than
// MAX_GROUPS groups) or the output's (Side::Output, whichever file of the
// output's it was about: see PositionalOutput::failed_side(); System EFBIG
// when the payload passed CODES_MAX_PAYLOAD_SIZE bytes).
Failure convert_cheats(ByteSource &in, PositionalOutput &out, ConvertBuffers buffers);

// Converts the cheats file read from `in` into the codes file at `path`
// (platform::OutputFile: a regular file is replaced only once complete). The
// output is not touched before the output buffer first fills, so a small
// input is wholly read and checked before the output is opened. On failure
// nothing is written: the temporary file or the spooled payload is dropped.
// A failure is the input's (a read error, Invalid for a cut file or one of
// more than MAX_GROUPS groups), the output's (it cannot be created or
// written, or System EFBIG: the payload passed CODES_MAX_PAYLOAD_SIZE bytes),
// or that of the temporary file the payload waits in. On an output failure,
// *report_as (when given) becomes the name to report it under where the
// output has one of its own (SafeOutput::label()).
Failure convert_cheats_to_path(ByteSource &in, const char *path, ConvertBuffers buffers,
                               std::string *report_as = nullptr);

// Converts the cheats file's bytes [data, data + size) and appends the codes
// file's bytes to `out` (on failure `out` is as it was). Invalid, or System
// EFBIG; NoMemory when `out` cannot grow.
Error convert_cheats_memory(const void *data, std::size_t size, std::string &out);

}  // namespace tessa::converter
