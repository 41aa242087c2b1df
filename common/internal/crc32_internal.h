// The CRC kernels behind crc32_msb. Every kernel computes the same function;
// crc32.cpp picks one at start-up. Private to the library (common/internal/):
// only the dispatcher, the tests, the fuzz target and the benchmarks name
// individual kernels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tessa::crc {

inline constexpr std::uint32_t POLY = 0x04C11DB7;

// A kernel continues a CRC over a byte range.
using Kernel = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t *p, std::size_t n);

// T[i] is the CRC register after shifting the byte i through it from zero:
// i << 24, then eight shifts left, each one that pushes a 1 out of bit 31
// followed by XOR with the polynomial.
constexpr std::array<std::uint32_t, 256> make_byte_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) {
            r = (r & 0x80000000u) ? (r << 1) ^ POLY : (r << 1);
        }
        t[i] = r;
    }
    return t;
}

inline constexpr std::array<std::uint32_t, 256> BYTE_TABLE = make_byte_table();
static_assert(BYTE_TABLE[1] == POLY && BYTE_TABLE[255] == 0xB1F740B4);

// The reference: one table lookup per byte.
std::uint32_t crc32_bytewise(std::uint32_t crc, const std::uint8_t *p, std::size_t n);
// The portable kernel: sixteen bytes per step through sixteen derived tables.
std::uint32_t crc32_slice16(std::uint32_t crc, const std::uint8_t *p, std::size_t n);
// Carry-less-multiply folding on 128-bit registers; x86-64 builds only, and
// only for CPUs with PCLMULQDQ and SSE4.1.
std::uint32_t crc32_pclmul(std::uint32_t crc, const std::uint8_t *p, std::size_t n);
// The same on 512-bit registers; x86-64 builds only, and only for CPUs with
// VPCLMULQDQ, AVX512F, AVX512BW and AVX512VL.
std::uint32_t crc32_vpclmul512(std::uint32_t crc, const std::uint8_t *p, std::size_t n);
// Carry-less-multiply folding on 128-bit NEON registers; aarch64 builds whose
// compiler has the crypto extension's PMULL, and only for CPUs that have it.
std::uint32_t crc32_pmull(std::uint32_t crc, const std::uint8_t *p, std::size_t n);

struct KernelInfo {
    const char *name;
    Kernel fn;
    bool runs = true;  // this CPU has the kernel's instructions
};

// Every kernel this build contains, whether or not this CPU can run it
// (`runs` says), slowest first: the byte-wise reference, the portable
// kernel, then the carry-less ones.
const KernelInfo *built_kernels(std::size_t *count);

// The kernels of built_kernels that this CPU can run, in the same order.
const KernelInfo *available_kernels(std::size_t *count);

// The kernel crc32_msb uses, chosen at the first call: the last (fastest)
// available one. TESSA_CRC_KERNEL in the environment overrides the choice:
// "portable" forces the slice kernel, and any other available kernel's name
// picks that kernel; an unknown or unavailable name is ignored.
Kernel selected_kernel();

}  // namespace tessa::crc
