// Throughput of every CRC kernel this machine can run, on buffers that sit in
// L1 (4 KiB), L2 (64 KiB) and beyond the caches' fast levels (16 MiB).
// With ISA-L installed, its crc32_ieee runs alongside as the yardstick.
#include "common/internal/crc32_internal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#if TESSA_HAVE_ISAL
#include <isa-l/crc.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace {

constexpr std::size_t SIZES[] = {4 << 10, 64 << 10, 16 << 20};

// One page-aligned buffer of random bytes, large enough for every size.
const std::uint8_t *test_data() {
    static const std::uint8_t *data = [] {
        constexpr std::size_t largest = 16 << 20;
        auto *p = static_cast<std::uint8_t *>(std::aligned_alloc(4096, largest));
        std::mt19937_64 rng(1);
        for (std::size_t i = 0; i < largest; i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(p + i, &v, 8);
        }
        return p;
    }();
    return data;
}

void run_kernel(benchmark::State &state, tessa::crc::Kernel kernel) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t *data = test_data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel(0, data, n));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

#if TESSA_HAVE_ISAL
// ISA-L inverts the CRC register on the way in and out; undoing both gives
// our CRC from 0.
std::uint32_t isal_crc(std::uint32_t, const std::uint8_t *p, std::size_t n) {
    return ~crc32_ieee(0xFFFFFFFF, p, n);
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void zero_upper() {
    _mm256_zeroupper();
}
#endif

// ISA-L returns with the upper halves of the vector registers dirty. Code in
// the older SSE encoding (the pclmul kernel) then runs at half speed on some
// CPUs until they are cleared, so clear them before the next benchmark.
void clear_vector_state() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx")) {
        zero_upper();
    }
#endif
}

void run_isal(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t *data = test_data();
    if (isal_crc(0, data, n) != tessa::crc::crc32_bytewise(0, data, n)) {
        state.SkipWithError("ISA-L crc32_ieee disagrees with the reference CRC");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_ieee(0xFFFFFFFF, data, n));
    }
    clear_vector_state();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
#endif

}  // namespace

int main(int argc, char **argv) {
    std::size_t count = 0;
    const tessa::crc::KernelInfo *kernels = tessa::crc::available_kernels(&count);
    // Sizes outermost, so that each size's rows stand side by side.
    for (std::size_t size : SIZES) {
        for (std::size_t i = 0; i < count; ++i) {
            const tessa::crc::Kernel fn = kernels[i].fn;
            benchmark::RegisterBenchmark((std::string("crc32/") + kernels[i].name).c_str(),
                                         [fn](benchmark::State &s) { run_kernel(s, fn); })
                ->Arg(static_cast<std::int64_t>(size));
        }
#if TESSA_HAVE_ISAL
        benchmark::RegisterBenchmark("crc32/isal_crc32_ieee", run_isal)
            ->Arg(static_cast<std::int64_t>(size));
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
