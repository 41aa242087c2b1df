// The one line that reports a failed packing.
//
// Stands in for tessa::error_line() and tessa::report() of common/error.h
// until their shared implementation exists; it prints the same forms, so
// callers switch over by dropping the `packer::` qualifier.
#pragma once

#include "common/error.h"

#include <string>
#include <string_view>

namespace tessa::packer {

// The line (without its newline) that reports `error` about the file `path`.
std::string error_line(const Error &error, std::string_view path);

// Prints error_line() and a newline on standard error. Returns 1.
int report(const Error &error, std::string_view path);

}  // namespace tessa::packer
