#include "common/platform/temp_name.h"

#include <cstring>

namespace tessa::platform {

namespace {

constexpr std::string_view FALLBACK = "tessa";

bool kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_exe(std::string_view name) {
    constexpr std::string_view EXE = ".exe";
    if (name.size() < EXE.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - EXE.size());
    for (std::size_t i = 0; i < EXE.size(); ++i) {
        if (lower(tail[i]) != EXE[i]) {
            return false;
        }
    }
    return true;
}

// Written once by the entry point, before any other thread starts; read as a
// plain string afterwards, signal handlers included.
char program_prefix[TEMP_PREFIX_MAX] = ".tessa.";

}  // namespace

std::string temp_prefix_for(std::string_view argv0) {
    const std::size_t slash = argv0.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    if (ends_with_exe(name)) {
        name.remove_suffix(4);
    }
    std::string program;
    for (char c : name) {
        if (kept(c) && program.size() < TEMP_PROGRAM_MAX) {
            program += c;
        }
    }
    if (program.empty()) {
        program = FALLBACK;
    }
    return "." + program + ".";
}

void set_program_name(const char *argv0) {
    const std::string prefix = temp_prefix_for(argv0 != nullptr ? argv0 : "");
    std::memcpy(program_prefix, prefix.c_str(), prefix.size() + 1);
}

const char *temp_prefix() {
    return program_prefix;
}

}  // namespace tessa::platform
