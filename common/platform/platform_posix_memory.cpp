// The platform layer on POSIX systems, reading a file through memory: mapped
// views, and the SIGBUS handler that turns a page the file no longer has
// into zeros and a failed read.
#include "common/platform/internal/posix.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tessa::platform {

using namespace posix;

// ---- reading a file through memory ------------------------------------

namespace {

// The views mapped now, for the handler of SIGBUS: a fault inside one of
// them is a page the file no longer has (it shrank) or the device could not
// read; anywhere else it is no business of the views'.
struct ViewRange {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<int> failed{0};  // a page of it read as zeros
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler reads and writes these");
constexpr int VIEW_SLOTS = 16;
ViewRange view_ranges[VIEW_SLOTS];
std::size_t page_size = 4096;
std::once_flag view_handler_installed;

// Maps a page of zeros over the faulting page and returns, so that the read
// is made again and finds zeros; the reader is told by view_read_failed().
// mmap is not on POSIX's list of calls safe in a handler, but it is one
// system call wherever this runs. A fault outside every view ends the
// process as SIGBUS would have, removing a named temporary file first.
void on_view_fault(int sig, siginfo_t *info, void *) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (ViewRange &range : view_ranges) {
        if (at >= range.start.load(std::memory_order_relaxed) &&
            at < range.end.load(std::memory_order_relaxed)) {
            void *page = reinterpret_cast<void *>(at & ~(page_size - 1));
            if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                       0) != MAP_FAILED) {
                range.failed.store(1, std::memory_order_relaxed);
                return;
            }
        }
    }
    remove_pending_and_reraise(sig);
}

void install_view_handler() {
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) {
        page_size = static_cast<std::size_t>(size);
    }
    struct sigaction action {};
    action.sa_sigaction = on_view_fault;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = cleanup_set();
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

std::size_t view_alignment() {
    std::call_once(view_handler_installed, install_view_handler);
    return page_size;
}

Error map_view(FileHandle file, std::uint64_t offset, std::size_t length, bool populate,
               FileView *out) {
#if defined(__EMSCRIPTEN__)
    (void)file, (void)offset, (void)length, (void)populate, (void)out;
    return Error::system(ENOSYS);  // an emulation that copies the file
#else
    const std::size_t page = view_alignment();  // installs the handler first
    if (length == 0 || offset % page != 0 || length > SIZE_MAX - page ||
        offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return Error::system(EINVAL);
    }
    const std::size_t size = (length + page - 1) / page * page;
    int flags = MAP_SHARED;
#ifdef MAP_POPULATE
    if (populate) {
        flags |= MAP_POPULATE;
    }
#else
    (void)populate;
#endif
    void *p = ::mmap(nullptr, size, PROT_READ, flags, fd_of(file), static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        return last_error();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    for (ViewRange &range : view_ranges) {
        std::uintptr_t free = 0;
        if (range.start.compare_exchange_strong(free, start)) {
            range.failed.store(0);
            range.end.store(start + size);
            *out = FileView{static_cast<const std::uint8_t *>(p), size};
            return NO_ERROR;
        }
    }
    ::munmap(p, size);
    return Error::system(ENOMEM);  // more views at once than the handler knows
#endif
}

namespace {

ViewRange *range_of(const FileView &view) {
    const auto start = reinterpret_cast<std::uintptr_t>(view.data);
    for (ViewRange &range : view_ranges) {
        if (view.data != nullptr && range.start.load() == start) {
            return &range;
        }
    }
    return nullptr;
}

}  // namespace

bool view_read_failed(const FileView &view) {
    const ViewRange *range = range_of(view);
    return range != nullptr && range->failed.load() != 0;
}

void unmap_view(const FileView &view) {
    if (view.data == nullptr) {
        return;
    }
    if (ViewRange *range = range_of(view)) {
        range->end.store(0);
        range->start.store(0);
    }
    ::munmap(const_cast<std::uint8_t *>(view.data), view.size);
}

}  // namespace tessa::platform
