#include "common/error.h"

#include "common/platform/platform.h"

#include <cerrno>
#include <cstdio>

namespace tessa {

Error Error::no_memory() {
    return Error{ErrorKind::NoMemory, ENOMEM, 0, {}};
}

std::string error_line(const Error &error, std::string_view path) {
    std::string line;
    if (error.kind != ErrorKind::NoMemory && error.kind != ErrorKind::None) {
        line.append(path);
        line += ": ";
    }
    switch (error.kind) {
        case ErrorKind::None:
            break;
        case ErrorKind::System:
            line += error.detail.empty() ? platform::system_error_text(error.code) : error.detail;
            break;
        case ErrorKind::Invalid:
            line += INVALID_TEXT;
            break;
        case ErrorKind::NoMemory:
            line += platform::system_error_text(ENOMEM);
            break;
        case ErrorKind::Malformed:
            line += error.detail;
            line += " at offset ";
            line += std::to_string(error.offset);
            break;
        case ErrorKind::Message:
            line += error.detail;
            break;
    }
    return line;
}

int report(const Error &error, std::string_view path) {
    std::string line = error_line(error, path);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace tessa
