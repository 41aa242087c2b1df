// The platform layer on POSIX systems, the CPU: the instructions the CRC
// kernels need.
#include "common/platform/internal/posix.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif
#if defined(__aarch64__) && defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace tessa::platform {

using namespace posix;

// ---- the CPU ----------------------------------------------------------

namespace {

// Finds which carry-less multiply instructions the CPU offers: through compiler builtins on
// x86-64, the auxiliary vector on Linux AArch64 and sysctl on Apple AArch64. On any other target
// the flags stay as a default-constructed CpuFeatures leaves them. cpu_features() runs this probe
// once and hands every caller the same result.
CpuFeatures probe_cpu() {
    CpuFeatures f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    f.pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    // The 512-bit path is set only when the plain one is, so vpclmul512 implies pclmul.
    f.vpclmul512 = f.pclmul && __builtin_cpu_supports("vpclmulqdq") &&
                   __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#elif defined(__aarch64__) && defined(__linux__) && defined(HWCAP_PMULL)
    f.pmull = (::getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#elif defined(__aarch64__) && defined(__APPLE__)
    int value = 0;
    std::size_t length = sizeof value;
    // If the system does not know the name, the call fails, and that reads as no PMULL rather than
    // as an error.
    f.pmull = ::sysctlbyname("hw.optional.arm.FEAT_PMULL", &value, &length, nullptr, 0) == 0 &&
              value != 0;
#endif
    return f;
}

}  // namespace

const CpuFeatures &cpu_features() {
    // A function-local static is initialised once, even with concurrent first callers, so the
    // probe runs on the first call only.
    static const CpuFeatures features = probe_cpu();
    return features;
}

}  // namespace tessa::platform
