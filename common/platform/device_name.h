// Names that Windows takes for devices instead of files.
//
// Windows keeps the device names of DOS: a path whose last part is CON, NUL,
// AUX, PRN, COM1 to COM9, LPT1 to LPT9 (COM and LPT also with the digits ¹, ²
// and ³), CONIN$ or CONOUT$, in any case, opens that device in whatever folder
// it seems to lie, and so does the same name with any extension ("nul.codes",
// "aux.tar.gz") or with spaces before the dot. A program that takes such a
// path for a file writes to a serial port or a printer and reports success.
//
// Windows 11 no longer reads most of these names as devices when they carry an
// extension or a folder, but earlier versions do, and file shares refuse the
// names on every version: the rule here is the wider, older one, so that a
// name means the same thing on every Windows. The function is plain C++, built
// on every system, so that its rule is tested everywhere; only the Windows
// platform layer acts on it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessa::platform {

enum class WindowsDevice : std::uint8_t {
    None,      // a file name like any other
    Console,   // CON, CONOUT$: the console's screen
    Null,      // NUL: accepts everything and keeps nothing
    Reserved,  // AUX, PRN, COMn, LPTn, CONIN$: a port, a printer, the keyboard
};

// What Windows makes of the last part of `path` (UTF-8, either slash). A path
// in the device namespaces (\\.\ and \\?\) is taken as spelled, and a share
// (\\server\share\...) as the server takes it: neither is a DOS device name.
WindowsDevice windows_device_name(std::string_view path);

}  // namespace tessa::platform
