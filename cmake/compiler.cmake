# What the project asks of each compiler family, in one place: the warning
# policy of its own targets and the instruction-set kernels the compiler can
# build. A new family (MSVC, another vendor's) is added here, not per target.
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

# Warning policy for the project's own targets only (never imposed on
# third-party code): link tessa_warnings.
add_library(tessa_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
    target_compile_options(tessa_warnings INTERFACE -Wall -Wextra -Wpedantic
                           $<$<BOOL:${TESSA_WERROR}>:-Werror>)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
    target_compile_options(tessa_warnings INTERFACE /W4 /permissive-
                           $<$<BOOL:${TESSA_WERROR}>:/WX>)
else()
    message(WARNING "No warning flags known for ${CMAKE_CXX_COMPILER_ID}")
endif()

# CRC kernels: each is built when the compiler can build it, which is asked
# of the compiler itself (the processor name says nothing about a
# cross-compiler or an Emscripten build). The kernels carry their own
# instruction-set target attributes, so the rest of the library keeps the
# baseline flags; the dispatcher offers a kernel only when the CPU reports
# its instructions.
#
# TESSA_CRC_X86_CLMUL: PCLMULQDQ on 128-bit registers, and VPCLMULQDQ with
# AVX-512 on 512-bit ones, through GCC-style target attributes.
check_cxx_source_compiles([[
#include <immintrin.h>
__attribute__((target("pclmul,sse4.1"))) static int f128(const void *p) {
    const __m128i a = _mm_loadu_si128(static_cast<const __m128i *>(p));
    return _mm_cvtsi128_si32(_mm_clmulepi64_si128(a, a, 0x11));
}
__attribute__((target("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")))
static int f512(const void *p) {
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i t = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, a, 0x11), a, a, 0x96);
    return _mm_cvtsi128_si32(_mm512_castsi512_si128(t));
}
int main() {
    char bytes[64] = {};
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") ? f512(bytes) : f128(bytes);
}
]] TESSA_CRC_X86_CLMUL)
#
# TESSA_CRC_ARM_PMULL: PMULL/PMULL2 of the aarch64 crypto extension, for a
# function of its own (the extension as a target attribute), on a
# little-endian target (the kernel's lane order assumes it).
check_cxx_source_compiles([=[
#include <arm_neon.h>
#if defined(__ARM_BIG_ENDIAN)
#error "the kernel assumes little-endian lanes"
#endif
#if defined(__clang__)
__attribute__((target("crypto")))
#else
__attribute__((target("+crypto")))
#endif
poly128_t product(poly64_t a, poly64_t b) { return vmull_p64(a, b); }
int main() { return 0; }
]=] TESSA_CRC_ARM_PMULL)

# TESSA_STATIC_RUNTIME: the C++ runtime and libgcc linked into the programs
# (tessa_entry's consumers) rather than loaded at start, where the toolchain
# has the static archives; asked of the linker, since MSVC, Apple's linker,
# Emscripten or a toolchain without libstdc++.a cannot.
if(TESSA_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT APPLE
   AND NOT EMSCRIPTEN)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
    check_cxx_source_compiles([[
#include <string>
int main(int argc, char **) { return static_cast<int>(std::string(argc, 'x').size()); }
]] TESSA_CAN_LINK_STATIC_RUNTIME)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TESSA_CAN_LINK_STATIC_RUNTIME)
        set(TESSA_STATIC_RUNTIME_OPTIONS -static-libstdc++ -static-libgcc)
    else()
        message(STATUS "TESSA_STATIC_RUNTIME: the linker cannot link the C++ runtime statically")
    endif()
endif()

# TESSA_STATIC_PROGRAMS: the programs (tessa_entry's consumers) linked with
# every library, the C library included, as static position-independent
# executables (still loaded at a random address). Most of a run on a small
# file is the start, and most of a dynamic start is the loader finding,
# mapping and relocating the C library: a static program starts in about
# four fifths of the time. The objects are position-independent already (the
# tests link them too). Asked of the toolchain with a program that starts a
# thread, as tessamend does, and run where the build can run it: with
# -static-libgcc added, g++ 12 links a static program that crashes at start,
# so the static link replaces TESSA_STATIC_RUNTIME's options. Where it cannot
# (no static C library, a system without such programs) the programs stay
# dynamic.
if(TESSA_STATIC_PROGRAMS AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT APPLE
   AND NOT EMSCRIPTEN AND NOT WIN32)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    set(tessa_static_probe [[
#include <string>
#include <thread>
int main(int argc, char **) {
    std::size_t n = 0;
    std::thread t([&] { n = std::string(static_cast<std::size_t>(argc), 'x').size(); });
    t.join();
    return n == 1 ? 0 : 1;
}
]])
    if(CMAKE_CROSSCOMPILING)
        check_cxx_source_compiles("${tessa_static_probe}" TESSA_CAN_LINK_STATIC_PIE)
    else()
        check_cxx_source_runs("${tessa_static_probe}" TESSA_CAN_LINK_STATIC_PIE)
    endif()
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TESSA_CAN_LINK_STATIC_PIE)
        set(TESSA_STATIC_PROGRAM_OPTIONS -static-pie)
        set(TESSA_STATIC_RUNTIME_OPTIONS "")
    else()
        message(STATUS "TESSA_STATIC_PROGRAMS: the toolchain cannot link static programs")
    endif()
endif()
