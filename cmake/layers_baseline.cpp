// What standard C++ itself asks of the C library beyond computing on memory,
// as this toolchain spells it: cmake/check_layers.cmake allows the layers
// above the platform the C-linkage symbols this file needs (besides the C
// library's computations on memory, which it names itself), and no other.
// Each use below stands for a facility those layers use: reporting on the
// standard streams, assertions, the environment, the locale, errno,
// exceptions, threads and their locks. A layer that needs another facility
// of the standard library adds a use of it here; the system's own calls
// (files, memory maps, signals...) never come here, they belong in
// common/platform/.
#include <atomic>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace {

struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    int value = 0;
};

}  // namespace

// Called by nothing: only the symbols it needs matter. Every result feeds the
// next, so that no call is folded away.
int tessa_layers_baseline(int argc, char **argv) {
    assert(argc > 2);
    static const std::string name(argv[0]);  // a guarded static
    const char *text = argv[1];
    int n = std::printf("%s\n", text);
    n += std::printf("%s: %d\n", name.c_str(), argc);
    n += std::puts(text);
    n += std::putchar('\n');
    n += std::fprintf(stderr, "%s: %d\n", text, n);
    n += std::fputs(text, stdout);
    n += std::fputc('\n', stderr);
    n += static_cast<int>(std::fwrite(text, 1, std::strlen(text), stdout));
    n += std::fflush(stdout) + std::ferror(stdout);

    n += std::getenv(argv[2]) != nullptr ? 1 : 0;
    n += std::localeconv()->decimal_point[0];
    n += errno == ERANGE ? 1 : 0;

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
            throw std::runtime_error(name);
        }
    } catch (const std::system_error &e) {
        n += e.code().value();
    } catch (const std::exception &e) {
        n += static_cast<int>(std::strlen(e.what()));
    }
    if (n == 9) {
        std::abort();
    }
    if (n == 10) {
        std::_Exit(1);
    }
    return n + seen.load();
}
