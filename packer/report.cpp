#include "packer/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessa::packer {

std::string error_line(const Error &error, std::string_view path) {
    const std::string file(path);
    switch (error.kind) {
        case ErrorKind::None:
            return file;
        case ErrorKind::System:
            return file + ": " +
                   (error.detail.empty() ? std::string(std::strerror(error.code)) : error.detail);
        case ErrorKind::Invalid:
            return file + ": " + std::string(INVALID_TEXT);
        case ErrorKind::NoMemory:
            return std::strerror(ENOMEM);
        case ErrorKind::Malformed:
            return file + ": " + error.detail + " at offset " + std::to_string(error.offset);
        case ErrorKind::Message:
            return file + ": " + error.detail;
    }
    return file;
}

int report(const Error &error, std::string_view path) {
    std::fprintf(stderr, "%s\n", packer::error_line(error, path).c_str());
    return 1;
}

}  // namespace tessa::packer
