/*
 * Turns Error values into the lines the tools print. printable_path escapes control characters and
 * stray bytes in a path. error_text picks each kind's text, and error_line puts the escaped path
 * and ": " in front of it. The report overloads write that line with a newline to stderr; the
 * Failure overload chooses which path names the error from the failure's side.
 */
#include "common/error.h"

#include "common/hex.h"
#include "common/platform/platform.h"
#include "common/utf16.h"

#include <cerrno>
#include <cstdio>

namespace tessa {

namespace {

// Every byte passed in is escaped. Newline, tab and carriage return get their backslash letter,
// and any other byte becomes \x followed by two hex digits.
void escape_bytes(std::string &out, std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                // The four chars have no terminator; write_hex fills positions 2 and 3, and all
                // four are appended.
                char escape[4] = {'\\', 'x'};
                write_hex(escape + 2, c, 2);
                out.append(escape, sizeof escape);
            }
        }
    }
}

}  // namespace

std::string printable_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t n = utf16::utf8_sequence_length(path.substr(i));
        const auto c = static_cast<unsigned char>(path[i]);
        // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
        const bool control =
            n == 1 ? (c < 0x20 || c == 0x7F)
                   : n == 2 && c == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0;
        // A length of 0 means no sequence starts here, so this single byte is escaped and the scan
        // resumes at the next.
        if (n == 0) {
            escape_bytes(out, path.substr(i, 1));
            i += 1;
        } else if (control) {
            escape_bytes(out, path.substr(i, n));
            i += n;
        } else {
            out.append(path.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string error_text(const Error &error) {
    switch (error.kind) {
        case ErrorKind::None:
            break;
        case ErrorKind::System:
            // A stored detail replaces the platform's text for the code.
            return error.detail.empty() ? platform::system_error_text(error.code) : error.detail;
        case ErrorKind::Invalid:
            return std::string(INVALID_TEXT);
        case ErrorKind::NoMemory:
            return platform::system_error_text(ENOMEM);
        case ErrorKind::Malformed:
            // For example, detail "codes file ends inside its payload" at offset 20 gives "codes
            // file ends inside its payload at offset 20".
            return error.detail + " at offset " + std::to_string(error.offset);
        case ErrorKind::Message:
            return error.detail;
    }
    return {};
}

std::string error_line(const Error &error, std::string_view path) {
    // These two kinds get no path in front; None gives an empty line.
    if (error.kind == ErrorKind::NoMemory || error.kind == ErrorKind::None) {
        return error_text(error);
    }
    std::string line = printable_path(path);
    line += ": ";
    line += error_text(error);
    return line;
}

int report(const Error &error, std::string_view path) {
    std::string line = error_line(error, path);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Always 1, whatever the error.
    return 1;
}

std::string temporary_label() {
    return "temporary file in " + platform::temp_directory();
}

int report(const Failure &failure, std::string_view input, std::string_view output) {
    switch (failure.side) {
        case Side::Input:
            break;
        case Side::Output:
            return report(failure.error, output);
        case Side::Temporary:
            return report(failure.error, temporary_label());
    }
    // Input, and any side not listed above, is named by the input path.
    return report(failure.error, input);
}

}  // namespace tessa
