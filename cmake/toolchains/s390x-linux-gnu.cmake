# Cross build for 64-bit big-endian IBM Z with Debian's cross compiler; the
# programs and tests run under qemu-user. The files the programs read and
# write are little-endian, so a big-endian target shows any byte-order
# assumption in the code.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TESSA_TARGET_TRIPLE s390x-linux-gnu)
set(TESSA_QEMU_CPU "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
