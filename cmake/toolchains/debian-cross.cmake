# What the Debian cross toolchains have in common, included by the toolchain
# file of each target after it sets CMAKE_SYSTEM_PROCESSOR, TESSA_TARGET_TRIPLE
# (the GNU triple, also the name of the target's root under /usr) and
# TESSA_QEMU_CPU (the -cpu model for qemu, or empty for its default).
set(CMAKE_C_COMPILER ${TESSA_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TESSA_TARGET_TRIPLE}-g++)

# Libraries and headers of the target come from its own root only; programs
# run during the build (python3, sh) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSA_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs run through qemu-user with the target's libraries: CTest
# puts this in front of every test command that is a target program, and the
# end-to-end tests in front of the programs they start. A full path, since
# those tests execv() it.
string(REPLACE "-linux-gnu" "" _tessa_qemu_arch ${TESSA_TARGET_TRIPLE})
find_program(TESSA_QEMU qemu-${_tessa_qemu_arch}-static qemu-${_tessa_qemu_arch} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSA_QEMU} -L /usr/${TESSA_TARGET_TRIPLE})
if(TESSA_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${TESSA_QEMU_CPU})
endif()
