// Chooses the CRC kernel once, at the first call, from what the CPU offers.
#include "common/crc32.h"

#include "common/crc32_internal.h"

#include <cstdlib>
#include <cstring>

namespace tessa::crc {

namespace {

const KernelInfo KERNELS[] = {
    {"bytewise", crc32_bytewise},
};

}  // namespace

const KernelInfo *available_kernels(std::size_t *count) {
    *count = sizeof(KERNELS) / sizeof(KERNELS[0]);
    return KERNELS;
}

Kernel selected_kernel() {
    static const Kernel chosen = [] {
        std::size_t count = 0;
        const KernelInfo *k = available_kernels(&count);
        const char *force = std::getenv("TESSA_CRC_KERNEL");
        if (force != nullptr && std::strcmp(force, "portable") == 0) {
            return k[0].fn;
        }
        return k[count - 1].fn;
    }();
    return chosen;
}

}  // namespace tessa::crc

std::uint32_t crc32_msb(std::uint32_t initial, const void *bytes, std::size_t length) {
    return tessa::crc::selected_kernel()(initial, static_cast<const std::uint8_t *>(bytes), length);
}
