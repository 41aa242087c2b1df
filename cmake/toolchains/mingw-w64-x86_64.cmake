# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix-threads
# flavour, which std::thread needs), tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TESSA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run on a clean Windows: the C++ runtime, libgcc and
# winpthread linked in, so the executables import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through wine, quietly, in a wine prefix of the build directory's
# own so that a run depends on nothing in the user's home. The 64-bit loader
# is used directly: the `wine` wrapper wants 32-bit wine as well.
find_program(TESSA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TESSA_WINE)
    find_program(TESSA_WINE NAMES wine64 wine)
endif()
if(TESSA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
        WINEDLLOVERRIDES=mscoree,mshtml= ${TESSA_WINE})
endif()
