#include "common/error.h"

#include "common/platform/platform.h"

#include <cerrno>
#include <cstdio>

namespace tessa {

Error Error::no_memory() {
    return Error{ErrorKind::NoMemory, ENOMEM, 0, {}};
}

std::string error_text(const Error &error) {
    switch (error.kind) {
        case ErrorKind::None:
            break;
        case ErrorKind::System:
            return error.detail.empty() ? platform::system_error_text(error.code) : error.detail;
        case ErrorKind::Invalid:
            return std::string(INVALID_TEXT);
        case ErrorKind::NoMemory:
            return platform::system_error_text(ENOMEM);
        case ErrorKind::Malformed:
            return error.detail + " at offset " + std::to_string(error.offset);
        case ErrorKind::Message:
            return error.detail;
    }
    return {};
}

std::string error_line(const Error &error, std::string_view path) {
    if (error.kind == ErrorKind::NoMemory || error.kind == ErrorKind::None) {
        return error_text(error);
    }
    std::string line(path);
    line += ": ";
    line += error_text(error);
    return line;
}

int report(const Error &error, std::string_view path) {
    std::string line = error_line(error, path);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace tessa
