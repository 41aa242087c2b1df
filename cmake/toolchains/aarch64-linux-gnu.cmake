# Cross build for 64-bit ARM with Debian's cross compiler; the programs and
# tests run under qemu-user. The emulated CPU is the most capable one qemu
# has, so that the crypto extension's PMULL, and with it the carry-less CRC
# kernel, is there to test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESSA_TARGET_TRIPLE aarch64-linux-gnu)
set(TESSA_QEMU_CPU max)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
