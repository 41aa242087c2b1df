#include "common/platform/device_name.h"

#include <string>

namespace tessa::platform {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The number of a COM or LPT port: one digit from 1 to 9, or a superscript
// ¹, ² or ³ in UTF-8.
bool is_port_number(std::string_view rest) {
    if (rest.size() == 1) {
        return rest[0] >= '1' && rest[0] <= '9';
    }
    return rest.size() == 2 && rest[0] == '\xC2' &&
           (rest[1] == '\xB9' || rest[1] == '\xB2' || rest[1] == '\xB3');
}

}  // namespace

WindowsDevice windows_device_name(std::string_view path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        return WindowsDevice::None;  // \\.\COM1, \\?\C:\aux.codes, \\server\share\nul
    }
    std::string_view name = path;
    if (const std::size_t slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
        name = path.substr(slash + 1);
    } else if (path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        name = path.substr(2);  // "C:nul": NUL in drive C's current folder
    }
    // The device is named by what comes before the first dot or colon, less
    // the spaces at its end: "nul.codes", "NUL .x", "con:" and "prn:.txt".
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    std::string upper(name);
    for (char &c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (upper == "CON" || upper == "CONOUT$") {
        return WindowsDevice::Console;
    }
    if (upper == "NUL") {
        return WindowsDevice::Null;
    }
    if (upper == "AUX" || upper == "PRN" || upper == "CONIN$") {
        return WindowsDevice::Reserved;
    }
    if ((upper.starts_with("COM") || upper.starts_with("LPT")) &&
        is_port_number(std::string_view(upper).substr(3))) {
        return WindowsDevice::Reserved;
    }
    return WindowsDevice::None;
}

}  // namespace tessa::platform
