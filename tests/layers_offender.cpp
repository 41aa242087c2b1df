// A library that calls the system itself, as no layer above common/platform/
// may: the check of the layers (cmake/check_layers.cmake) must name the call.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

unsigned long tessa_layers_offender() {
    return GetCurrentProcessId();
}
#else
#include <unistd.h>

long tessa_layers_offender() {
    return static_cast<long>(getpid());
}
#endif
