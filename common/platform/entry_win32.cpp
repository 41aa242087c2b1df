// The programs' entry point on Windows.
//
// wmain receives the command line in UTF-16 (linked with -municode), so a
// file name in any script reaches the program intact; it is handed on in
// UTF-8, which the platform layer converts back at each system call.
#include "common/platform/platform.h"
#include "common/platform/temp_name.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();  // the terminating zero
    return out;
}

UINT saved_console_cp = 0;

void restore_console_cp() {
    SetConsoleOutputCP(saved_console_cp);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    // Nothing to reserve: a handle the system gives a file never equals a
    // standard one, and a stream the parent did not provide stays absent, so
    // writing to it fails with EBADF as on a closed descriptor elsewhere.
    //
    // The C runtime's streams (the error line goes through stderr) in binary
    // mode: a text-mode stream would write "\r\n" for every "\n".
    for (FILE *stream : {stdin, stdout, stderr}) {
        if (_fileno(stream) >= 0) {
            _setmode(_fileno(stream), _O_BINARY);
        }
    }
    // A console shows the UTF-8 of a message (a Japanese file name) as text,
    // not as bytes of the console's code page; put back when the program ends.
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0) {
        saved_console_cp = GetConsoleOutputCP();
        if (saved_console_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
            std::atexit(restore_console_cp);
        }
    }

    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(narrow(argv[i]));
    }
    std::vector<char *> pointers;
    for (std::string &a : arguments) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    // Temporary files are named after the program.
    tessa::platform::set_program_name(argc > 0 ? pointers[0] : nullptr);
    return tessa_main(argc, pointers.data());
}
