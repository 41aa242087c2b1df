// One way to say that something failed, for every layer of every program.
//
// Stages return an Error as a value and never print: tests and fuzzers call
// every stage and look at what it returned. Only a program's driver turns an
// Error into its one line on standard error, through report().
//
// The line takes one of the programs' fixed forms:
//   System     "<path>: <system error text>"    e.g. "in.cheats: No such file or directory"
//   Invalid    "<path>: Not a cheats file or invalid"
//   NoMemory   "<system error text>"             the path is not part of it
//   Malformed  "<path>: <detail> at offset N"   tessadump's and tessapack's findings
//   Message    "<path>: <detail>"                a finding without an offset
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tessa {

enum class ErrorKind : std::uint8_t {
    None,       // success
    System,     // the system failed a call; `code` holds its error number
    Invalid,    // the input ended early or breaks a limit of its format
    NoMemory,   // an allocation failed
    Malformed,  // a described finding at a file offset (`detail`, `offset`)
    Message,    // a described finding without an offset (`detail`)
};

// The text every program prints for an input that is not a valid file.
inline constexpr std::string_view INVALID_TEXT = "Not a cheats file or invalid";

struct Error {
    ErrorKind kind = ErrorKind::None;
    // System: the error number, as the C library's errno values spell them
    // on every system (the platform layer maps native codes onto them).
    int code = 0;
    // Malformed: where in the file it went wrong.
    std::uint64_t offset = 0;
    // Malformed and Message: what went wrong. System: the system's own text
    // when `code` has no portable name (empty otherwise).
    std::string detail;

    explicit operator bool() const { return kind != ErrorKind::None; }

    static Error system(int code) { return Error{ErrorKind::System, code, 0, {}}; }
    static Error invalid() { return Error{ErrorKind::Invalid, 0, 0, {}}; }
    static Error no_memory() { return Error{ErrorKind::NoMemory, ENOMEM, 0, {}}; }
    static Error malformed(std::string what, std::uint64_t offset) {
        return Error{ErrorKind::Malformed, 0, offset, std::move(what)};
    }
    static Error message(std::string what) {
        return Error{ErrorKind::Message, 0, 0, std::move(what)};
    }
};

// The result of a stage that succeeded.
inline const Error NO_ERROR{};

// A path as a message shows it: as given, unless it holds control characters
// (C0, DEL, C1) or bytes that are not UTF-8; those are escaped (\n, \t, \r,
// \xNN for the others), so that a message is always one line and never drives
// the terminal. Backslashes are left alone.
std::string printable_path(std::string_view path);

// What the line says after "<path>: " (the whole line for NoMemory), e.g.
// "cheats file ends inside a cheat name at offset 12".
std::string error_text(const Error &error);

// The one line (without its newline) that reports `error` about the file
// `path` (shown through printable_path), in the forms above.
std::string error_line(const Error &error, std::string_view path);

// Prints error_line() and a newline on standard error. Returns 1, the exit
// status of every failure.
int report(const Error &error, std::string_view path);

}  // namespace tessa
