// What standard C++ itself asks of the C library and the compiler's runtime,
// as this toolchain spells it: cmake/check_layers.cmake allows the layers
// above the platform exactly the C-linkage symbols this file needs, and no
// other. Each call below stands for a facility those layers use: reporting
// on the standard streams, the environment, numbers parsed from text,
// allocation, exceptions, threads and their locks. A layer that needs
// another facility of the standard library adds a use of it here; the
// system's own calls (files, memory maps, signals...) never come here, they
// belong in common/platform/.
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

int format(char *out, std::size_t size, const char *pattern, ...) {
    std::va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(out, size, pattern, args);
    va_end(args);
    return n;
}

struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    int value = 0;
};

}  // namespace

// Called by nothing: only the symbols it needs matter. Every result feeds the
// next, so that no call is folded away.
int tessa_layers_baseline(int argc, char **argv) {
    static const std::string name(argv[0]);  // a guarded static
    char text[64];
    int n = format(text, sizeof text, "%s %d", name.c_str(), argc);
    n += std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(n));
    n += std::printf("%s\n", text);
    n += std::printf("%s: %s\n", argv[0], text);
    n += std::puts(text);
    n += std::putchar('\n');
    n += std::fprintf(stderr, "%s: %d\n", text, n);
    n += std::fputs(text, stdout);
    n += std::fputc('\n', stderr);
    n += static_cast<int>(std::fwrite(text, 1, std::strlen(text), stdout));
    n += std::fflush(stdout) + std::ferror(stdout);

    n += std::getenv(argv[1]) != nullptr ? 1 : 0;
    n += static_cast<int>(std::strtod(argv[1], nullptr) + std::strtoll(argv[1], nullptr, 10) +
                          static_cast<long long>(std::strtoull(argv[1], nullptr, 16)));
    n += std::localeconv()->decimal_point[0];
    n += errno == ERANGE ? 1 : 0;
    n += std::strcmp(argv[0], argv[1]) + std::strncmp(argv[0], argv[1], 2);
    const auto length = static_cast<std::size_t>(argc);
    n += std::memcmp(argv[0], argv[1], length);
    n += std::memchr(argv[0], 'x', length) != nullptr ? 1 : 0;
    n += std::strchr(argv[0], 'x') != nullptr ? 1 : 0;

    void *block = std::malloc(static_cast<std::size_t>(n));
    if (block == nullptr) {
        std::abort();
    }
    std::memset(block, n, length);
    std::memcpy(text, block, length);
    std::memmove(text + 1, text, length);
    std::free(block);

    std::vector<std::unique_ptr<std::string>> list;
    list.push_back(std::make_unique<std::string>(text));
    std::unique_ptr<char[]> spare(new (std::nothrow) char[length]);
    n += spare ? 1 : 0;

    Counter counter;
    std::atomic<int> seen{0};
    try {
        std::thread worker([&] {
            const std::lock_guard<std::mutex> hold(counter.lock);
            counter.value = n;
            seen.fetch_add(1);
            counter.changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(counter.lock);
            counter.changed.wait(hold, [&] { return counter.value != 0; });
        }
        worker.join();
        n += static_cast<int>(std::thread::hardware_concurrency());
        if (n == 7) {
            throw std::runtime_error(*list.front());
        }
    } catch (const std::system_error &e) {
        n += e.code().value();
    } catch (const std::exception &e) {
        n += static_cast<int>(std::strlen(e.what()));
    }
    if (n == 9) {
        std::_Exit(1);
    }
    return n + seen.load();
}
