// How a conversion stage reports failure: as a value, so that the stages can
// run inside tests and fuzzers; only the driver turns it into a message.
#pragma once

enum class FaultKind {
    None,      // the stage succeeded
    System,    // a system call failed; error holds its errno
    Invalid,   // the input ended early or breaks a limit of the format
    NoMemory,  // an allocation failed
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int error = 0;  // errno for System

    explicit operator bool() const { return kind != FaultKind::None; }
};

// The result of a stage that succeeded.
inline constexpr Fault NO_FAULT{};
