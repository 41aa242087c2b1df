// Chooses the CRC kernel once, at the first call, from what the CPU offers.
#include "common/crc32.h"

#include "common/internal/crc32_internal.h"
#include "common/platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace tessa::crc {

namespace {

struct KernelList {
    KernelInfo entries[5];
    std::size_t count = 0;

    void add(const char *name, Kernel fn, bool runs) {
        entries[count++] = KernelInfo{name, fn, runs};
    }
};

KernelList probe_kernels() {
    KernelList list;
    list.add("bytewise", crc32_bytewise, true);
    list.add("slice16", crc32_slice16, true);
#if TESSA_CRC_CLMUL || TESSA_CRC_PMULL
    const platform::CpuFeatures &cpu = platform::cpu_features();
#endif
#if TESSA_CRC_CLMUL
    list.add("pclmul", crc32_pclmul, cpu.pclmul);
    list.add("vpclmul512", crc32_vpclmul512, cpu.vpclmul512);
#endif
#if TESSA_CRC_PMULL
    list.add("pmull", crc32_pmull, cpu.pmull);
#endif
    return list;
}

const KernelList &built() {
    static const KernelList list = probe_kernels();
    return list;
}

const KernelList &kernels() {
    static const KernelList list = [] {
        KernelList runnable;
        for (std::size_t i = 0; i < built().count; ++i) {
            if (built().entries[i].runs) {
                runnable.entries[runnable.count++] = built().entries[i];
            }
        }
        return runnable;
    }();
    return list;
}

}  // namespace

const KernelInfo *built_kernels(std::size_t *count) {
    *count = built().count;
    return built().entries;
}

const KernelInfo *available_kernels(std::size_t *count) {
    *count = kernels().count;
    return kernels().entries;
}

Kernel selected_kernel() {
    static const Kernel chosen = [] {
        const KernelList &list = kernels();
        Kernel pick = list.entries[list.count - 1].fn;
        const char *force = std::getenv("TESSA_CRC_KERNEL");
        if (force == nullptr) {
            return pick;
        }
        if (std::strcmp(force, "portable") == 0) {
            return Kernel{crc32_slice16};
        }
        for (std::size_t i = 0; i < list.count; ++i) {
            if (std::strcmp(force, list.entries[i].name) == 0) {
                pick = list.entries[i].fn;
            }
        }
        return pick;
    }();
    return chosen;
}

}  // namespace tessa::crc

namespace tessa {

std::uint32_t crc32_msb(std::uint32_t initial, const void *bytes, std::size_t length) {
    return crc::selected_kernel()(initial, static_cast<const std::uint8_t *>(bytes), length);
}

namespace {

// a * b mod P for polynomials of degree below 32, the bit for x^31 on top.
std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r & 0x80000000u) ? (r << 1) ^ crc::POLY : (r << 1);
        if ((b >> i) & 1) {
            r ^= a;
        }
    }
    return r;
}

}  // namespace

std::uint32_t crc32_msb_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
    // Without a final XOR the CRC is linear: feeding b after a register value
    // c gives c * x^(8 * |b|) mod P, plus the CRC of b from 0. The power is
    // built by squaring x^8, once per bit of the length.
    std::uint32_t power = 1;
    for (std::uint32_t square = 0x100; length_b != 0; length_b >>= 1) {
        if (length_b & 1) {
            power = multiply_mod(power, square);
        }
        square = multiply_mod(square, square);
    }
    return multiply_mod(crc_a, power) ^ crc_b;
}

}  // namespace tessa
