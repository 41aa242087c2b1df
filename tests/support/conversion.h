// The converter the programs run, called in-process on the bytes of a cheats
// file: in memory, and from a file into a file as tessaport does, through
// buffers small enough that records cross their ends. For the test suites
// that link the converter's library.
#pragma once

#include "common/bytes_io.h"
#include "common/error.h"
#include "common/platform/platform.h"
#include "converter/cheats_to_codes.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessa::test {

struct Conversion {
    Error error;        // why the input was refused, or NO_ERROR
    std::string codes;  // the codes file made; empty after a failure
};

// convert_cheats_memory, appending to a string that must come back as it was
// on failure.
inline Conversion convert_in_memory(const std::string &cheats) {
    const std::string before = "kept";
    std::string out = before;
    Conversion c;
    c.error = converter::convert_cheats_memory(cheats.data(), cheats.size(), out);
    if (c.error) {
        EXPECT_EQ(out, before) << "a failed conversion changed its output";
    } else if (out.compare(0, before.size(), before) != 0) {
        ADD_FAILURE() << "the conversion changed what its output held before";
    } else {
        c.codes = out.substr(before.size());
    }
    return c;
}

// An input buffer that no part of a record divides evenly (the header is 8
// bytes, a unit 4, a count 2, a code line 8), so that its end falls inside
// every kind of value somewhere.
inline constexpr std::size_t SMALL_INPUT_BUFFER = 60;

// convert_cheats_to_path from a file read through `input_buffer` bytes into a
// new file. A failure must be the input's and leave no file behind.
inline Conversion convert_through_files(const std::string &cheats,
                                        std::size_t input_buffer = SMALL_INPUT_BUFFER,
                                        std::size_t output_buffer = converter::MIN_OUTPUT_BUFFER) {
    TempDir dir;
    const std::string input = dir.file("in.cheats");
    const std::string output = dir.file("out.codes");
    write_file(input, cheats);
    Conversion c;
    platform::FileHandle file = platform::NO_FILE;
    if (Error e = platform::open_read(input.c_str(), &file)) {
        ADD_FAILURE() << error_line(e, input.c_str());
        c.error = e;
        return c;
    }
    std::vector<std::uint8_t> in_buffer(input_buffer);
    std::vector<std::uint8_t> out_buffer(output_buffer);
    ByteSource in(file, in_buffer.data(), in_buffer.size());
    const Failure e = converter::convert_cheats_to_path(in, output.c_str(),
                                                        {out_buffer.data(), out_buffer.size()});
    EXPECT_FALSE(platform::close_file(file));
    c.error = e.error;
    if (!e) {
        c.codes = read_file(output);
        return c;
    }
    EXPECT_EQ(e.side, Side::Input) << "an output failure: " << error_line(e.error, output.c_str());
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"in.cheats"}) << "a failed conversion left files";
    return c;
}

}  // namespace tessa::test
