// Chooses the CRC kernel once, at the first call, from what the CPU offers.
#include "common/crc32.h"

#include "common/crc32_internal.h"

#include <cstdlib>
#include <cstring>

namespace tessa::crc {

namespace {

struct KernelList {
    KernelInfo entries[4];
    std::size_t count = 0;

    void add(const char *name, Kernel fn) { entries[count++] = KernelInfo{name, fn}; }
};

KernelList probe_kernels() {
    KernelList list;
    list.add("bytewise", crc32_bytewise);
    list.add("slice16", crc32_slice16);
#if TESSA_CRC_CLMUL
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1")) {
        list.add("pclmul", crc32_pclmul);
        if (__builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
            list.add("vpclmul512", crc32_vpclmul512);
        }
    }
#endif
    return list;
}

const KernelList &kernels() {
    static const KernelList list = probe_kernels();
    return list;
}

}  // namespace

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

std::uint32_t crc32_msb(std::uint32_t initial, const void *bytes, std::size_t length) {
    return tessa::crc::selected_kernel()(initial, static_cast<const std::uint8_t *>(bytes), length);
}
