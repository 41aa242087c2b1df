// The platform layer on POSIX systems: Linux, macOS and the BSDs (and
// Emscripten's emulation of them). Calls that only some of these systems have
// (O_CLOEXEC, O_TMPFILE, posix_fadvise, MADV_HUGEPAGE, getauxval...) are used
// behind tests of the macros that announce them.
#include "common/platform/platform.h"
#include "common/platform/temp_name.h"

#include "common/platform/internal/output_os.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#if __has_include(<asm/hwcap.h>)
#include <asm/hwcap.h>
#endif
#endif
#if defined(__aarch64__) && defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace tessa::platform {

namespace {

int fd_of(FileHandle file) {
    return static_cast<int>(file);
}

Error last_error() {
    return Error::system(errno);
}

// Opens path with flags, retrying when a signal interrupts the open.
Error open_path(const char *path, int flags, FileHandle *out) {
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return last_error();
    }
    *out = fd;
    return NO_ERROR;
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::Directory;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return FileKind::Device;
    }
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
        return FileKind::Pipe;
    }
    return FileKind::Other;
}

FileInfo info_of(const struct stat &st) {
    FileInfo info;
    info.kind = kind_of(st.st_mode);
    info.size = info.kind == FileKind::Regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.file = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

// Calls transfer(p, n, done) until `length` bytes are in buf or it returns 0
// (end of file); retries on EINTR.
template <class Transfer>
Error fill(void *buf, std::size_t length, std::size_t *got, Transfer transfer) {
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = transfer(p + done, length - done, done);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *got = done;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return NO_ERROR;
}

// Calls transfer(p, n, done) until all `length` bytes of buf are written;
// retries on EINTR.
template <class Transfer>
Error drain(const void *buf, std::size_t length, Transfer transfer) {
    const auto *p = static_cast<const unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = transfer(p + done, length - done, done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error::system(ENOSPC);  // a file or device that accepts nothing is full
        }
        done += static_cast<std::size_t>(n);
    }
    return NO_ERROR;
}

}  // namespace

// ---- files ------------------------------------------------------------

Error open_read(const char *path, FileHandle *out) {
    return open_path(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, out);
}

Error open_read_now(const char *path, FileHandle *out) {
    if (Error e = open_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, out)) {
        return e;
    }
    // Reads block again, as they would after a plain open.
    (void)::fcntl(fd_of(*out), F_SETFL, 0);
    return NO_ERROR;
}

Error open_read_write(const char *path, FileHandle *out) {
    return open_path(path, O_RDWR | O_CLOEXEC | O_NOCTTY, out);
}

Error open_write(const char *path, FileHandle *out) {
    return open_path(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, out);
}

Error close_file(FileHandle file) {
    // Not retried on EINTR: the descriptor is released either way.
    if (::close(fd_of(file)) != 0) {
        return last_error();
    }
    return NO_ERROR;
}

Error lock_file(FileHandle file) {
    while (::flock(fd_of(file), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return last_error();
        }
    }
    return NO_ERROR;
}

Error file_info(FileHandle file, FileInfo *out) {
    struct stat st;
    if (::fstat(fd_of(file), &st) != 0) {
        return last_error();
    }
    *out = info_of(st);
    return NO_ERROR;
}

Error path_info(const char *path, FileInfo *out) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        return last_error();
    }
    *out = info_of(st);
    return NO_ERROR;
}

// ---- block I/O --------------------------------------------------------

Error read_full(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    const int fd = fd_of(file);
    return fill(buf, length, got,
                [fd](unsigned char *p, std::size_t n, std::size_t) { return ::read(fd, p, n); });
}

Error read_some(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    for (;;) {
        const ssize_t n = ::read(fd_of(file), buf, length);
        if (n >= 0) {
            *got = static_cast<std::size_t>(n);
            return NO_ERROR;
        }
        if (errno != EINTR) {
            *got = 0;
            return last_error();
        }
    }
}

Error pread_full(FileHandle file, void *buf, std::size_t length, std::uint64_t offset,
                 std::size_t *got) {
    const int fd = fd_of(file);
    return fill(buf, length, got, [fd, offset](unsigned char *p, std::size_t n, std::size_t done) {
        return ::pread(fd, p, n, static_cast<off_t>(offset + done));
    });
}

Error write_full(FileHandle file, const void *buf, std::size_t length) {
    const int fd = fd_of(file);
    return drain(buf, length, [fd](const unsigned char *p, std::size_t n, std::size_t) {
        return ::write(fd, p, n);
    });
}

Error pwrite_full(FileHandle file, const void *buf, std::size_t length, std::uint64_t offset) {
    const int fd = fd_of(file);
    return drain(buf, length,
                 [fd, offset](const unsigned char *p, std::size_t n, std::size_t done) {
                     return ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
                 });
}

Error seek(FileHandle file, std::uint64_t offset) {
    if (::lseek(fd_of(file), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return last_error();
    }
    return NO_ERROR;
}

void advise_sequential(FileHandle file, std::uint64_t offset, std::uint64_t length) {
#if defined(POSIX_FADV_SEQUENTIAL) && !defined(__EMSCRIPTEN__)
    // A larger read-ahead for a file not yet in the page cache; it may fail
    // harmlessly on files that are not regular.
    (void)::posix_fadvise(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_SEQUENTIAL);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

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

void remove_pending_and_reraise(int sig);
sigset_t cleanup_set();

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

// ---- replacing a file -------------------------------------------------
//
// The steps OutputFile (output_file.cpp) takes, as POSIX systems take them.
// The temporary file is unnamed (O_TMPFILE) where the file system allows, so
// that no signal, crash or SIGKILL can leave it behind; it gets a name only
// at the commit, and is renamed over the target at once. Without O_TMPFILE it
// is named from the start and every signal that would end the process
// removes it first. Everything is done relative to the directory's
// descriptor (openat, linkat, renameat), so a temporary name never makes a
// path longer than the target's.

namespace {

// Signals whose default action ends the process (SIGKILL and SIGSTOP aside,
// which cannot be caught). Only a named temporary file needs them handled.
constexpr int CLEANUP_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGSEGV,
    SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
// As the kernel allows when it resolves a path.
constexpr int MAX_LINK_HOPS = 40;

// The named temporary file a signal handler must remove, relative to its
// directory's descriptor; only written with the cleanup signals blocked.
char pending_name[TEMP_PREFIX_MAX + output_os::TEMP_SUFFIX_LENGTH];
volatile int pending_dir = -1;
volatile std::sig_atomic_t pending = 0;
struct sigaction previous_actions[SIGNAL_COUNT];
struct sigaction previous_xfsz;
// The signal mask before the last hold_signals(), and whether it is still to
// be given back.
sigset_t mask_before_hold;
bool holding = false;

void remove_pending_and_reraise(int sig) {
    if (pending) {
        ::unlinkat(pending_dir, pending_name, 0);
    }
    // Die of the signal as if no handler had been installed.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

// Holds the asynchronous cleanup signals off while the pending file changes.
class SignalBlock {
  public:
    SignalBlock() {
        const sigset_t set = cleanup_set();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

  private:
    sigset_t saved_;
};

// Records the named temporary file for the signal handlers; with the
// signals blocked.
void set_pending(int dir_fd, const std::string &name) {
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending_dir = dir_fd;
    pending = 1;
}

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    action.sa_mask = cleanup_set();
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(CLEANUP_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal the caller chose to ignore (nohup, background jobs) stays
        // ignored, and one it handles stays its own.
        if (previous_actions[i].sa_handler == SIG_DFL) {
            sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
        }
    }
}

void restore_cleanup_handlers() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(CLEANUP_SIGNALS[i], &previous_actions[i], nullptr);
    }
}

std::string directory_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the symbolic links at the end of path to the name they finally
// denote, which may not exist yet (a dangling link names the file to create).
Error resolve_links(const std::string &path, std::string &resolved) {
    resolved = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return NO_ERROR;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(resolved.c_str(), link, sizeof link);
        if (n < 0) {
            return last_error();
        }
        if (static_cast<std::size_t>(n) == sizeof link) {
            return Error::system(ENAMETOOLONG);
        }
        const std::string target(link, static_cast<std::size_t>(n));
        resolved = target[0] == '/' ? target : directory_of(resolved) + "/" + target;
    }
    return Error::system(ELOOP);
}

// Whether the user may rename or remove `target` in `dir`: a sticky
// directory (such as /tmp) lets only the owners of the file or the directory
// do so (and the superuser, who is assumed to hold the capability).
bool may_replace_in(const struct stat &dir, const struct stat &target) {
    if ((dir.st_mode & S_ISVTX) == 0) {
        return true;
    }
    const uid_t me = ::geteuid();
    return me == 0 || me == target.st_uid || me == dir.st_uid;
}

// posix_fallocate, with "the file system cannot reserve" taken as success:
// the write that follows then finds out about the room itself.
int reserve_range(int fd, std::uint64_t size) {
    if (size == 0) {
        return 0;
    }
    const int r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return r == EINVAL || r == EOPNOTSUPP || r == ENOSYS ? 0 : r;
}

}  // namespace

struct output_os::Place {
    int dir_fd = -1;            // the target's directory
    std::string name;           // the target's name in it
    int target_fd = -1;         // an existing target, open for writing
    struct stat target_st;      // its status when probed
    bool unnamed = false;       // the temporary file is an O_TMPFILE without a name yet
    std::string temp_name;      // the temporary file's name, while it has one
    bool handlers_set = false;  // cleanup handlers installed for it

    Place() = default;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    ~Place() {
        remove_temp(*this);
        if (target_fd >= 0) {
            ::close(target_fd);
        }
        if (dir_fd >= 0) {
            ::close(dir_fd);
        }
        if (handlers_set) {
            restore_cleanup_handlers();
        }
    }
};

void output_os::PlaceDeleter::operator()(Place *place) const {
    delete place;
}

std::uint64_t output_os::name_seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(::getpid()) << 40) ^
           static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
}

std::string output_os::environment(const char *name) {
    const char *v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

// Without this a write past RLIMIT_FSIZE kills the process with SIGXFSZ;
// ignored, the write fails with EFBIG and is reported like any other.
void output_os::begin_output() {
    // The signals held since an earlier commit come back: that replacement
    // has been reported by the time the process moves on to its next output,
    // whose temporary file they must be able to remove.
    release_signals();
#ifdef SIGXFSZ
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_xfsz);
#endif
}

void output_os::end_output() {
#ifdef SIGXFSZ
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
#endif
}

Error output_os::duplicate_descriptor(int fd, FileHandle *out) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        return last_error();
    }
    *out = copy;
    return NO_ERROR;
}

// Device names are paths like any other here: /dev/null is a file of /dev.
Error output_os::open_device_name(const char *, FileHandle *, bool *device) {
    *device = false;
    return NO_ERROR;
}

Error output_os::open_stream(const char *path, FileHandle *out, bool *seekable) {
    if (Error e = open_write(path, out)) {
        return e;
    }
    struct stat st;
    *seekable = ::fstat(fd_of(*out), &st) == 0 && S_ISREG(st.st_mode);
    return NO_ERROR;
}

Error output_os::probe(const char *path, Probe *out) {
    struct stat st;
    bool exists = false;
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT) {
            return last_error();
        }
    } else if (!S_ISREG(st.st_mode)) {
        out->found = Found::Other;
        return NO_ERROR;
    } else {
        exists = true;
    }
    std::string resolved;
    if (Error e = resolve_links(path, resolved)) {
        return e;
    }
    if (exists) {
        struct stat at;
        if (::lstat(resolved.c_str(), &at) != 0 || at.st_dev != st.st_dev ||
            at.st_ino != st.st_ino) {
            // A link the kernel resolves by itself (/proc/<pid>/fd/N).
            out->found = Found::Other;
            return NO_ERROR;
        }
    }
    PlacePtr place(new (std::nothrow) Place);
    if (!place) {
        return Error::no_memory();
    }
#ifdef O_PATH
    place->dir_fd = ::open(directory_of(resolved).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    place->dir_fd = ::open(directory_of(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (place->dir_fd < 0) {
        return last_error();
    }
    place->name = name_of(resolved);
    struct stat dir_st;
    if (::fstat(place->dir_fd, &dir_st) != 0) {
        return last_error();
    }
    if (exists) {
        // The user must be allowed to write the file itself, as a plain open
        // would require; opening without truncation changes nothing.
        place->target_fd = ::openat(place->dir_fd, place->name.c_str(),
                                    O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (place->target_fd < 0 || ::fstat(place->target_fd, &place->target_st) != 0 ||
            ::fcntl(place->target_fd, F_SETFL, 0) != 0) {
            return last_error();
        }
        out->replaceable =
            place->target_st.st_nlink == 1 && may_replace_in(dir_st, place->target_st);
    }
    out->found = exists ? Found::Regular : Found::Nothing;
    out->place = std::move(place);
    return NO_ERROR;
}

Error output_os::open_in_place(Place &place, FileHandle *out) {
    if (place.target_fd < 0) {
        return Error::system(EBADF);
    }
    *out = place.target_fd;
    place.target_fd = -1;
    // Another of the programs (tessamend) takes the same lock before it
    // rewrites part of the file, so it never works on half-written contents.
    (void)::flock(fd_of(*out), LOCK_EX);
    return NO_ERROR;
}

Error output_os::create_unnamed_temp(Place &place, FileHandle *out) {
#if defined(O_TMPFILE)
    // 0666 and a create: the umask and any default ACL of the directory
    // apply as they would to a plain create.
    const int fd = ::openat(place.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        place.unnamed = true;
        *out = fd;
        return NO_ERROR;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return last_error();
    }
#else
    (void)place;
    (void)out;
#endif
    return Error::system(ENOSYS);
}

Error output_os::create_temp(Place &place, const std::string &name, FileHandle *out) {
    if (name.size() >= sizeof pending_name) {
        return Error::system(ENAMETOOLONG);
    }
    SignalBlock block;  // a signal must not fall between create and record
    if (!place.handlers_set) {
        install_cleanup_handlers();
        place.handlers_set = true;
    }
    const int fd = ::openat(place.dir_fd, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return last_error();
    }
    place.temp_name = name;
    set_pending(place.dir_fd, name);
    *out = fd;
    return NO_ERROR;
}

bool output_os::temp_unnamed(const Place &place) {
    return place.unnamed;
}

bool output_os::take_on_target(Place &place, FileHandle temp) {
    const struct stat &target = place.target_st;
    const int fd = fd_of(temp);
    struct stat mine;
    if (::fstat(fd, &mine) != 0) {
        return false;
    }
    if (mine.st_uid != target.st_uid || mine.st_gid != target.st_gid) {
        // The owner only the superuser may give; the group any member of it.
        if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
        }
    }
    // The mode after the owner, whose change may clear set-id bits.
    if (::fchmod(fd, target.st_mode & 07777) != 0 || ::fstat(fd, &mine) != 0) {
        return false;
    }
    return mine.st_uid == target.st_uid && mine.st_gid == target.st_gid &&
           (mine.st_mode & 07777) == (target.st_mode & 07777);
}

Error output_os::name_temp(Place &place, FileHandle temp, const std::string *name) {
    const std::string &as = name != nullptr ? *name : place.name;
    if (!place.unnamed) {
        return Error::system(EINVAL);
    }
    if (name != nullptr && name->size() >= sizeof pending_name) {
        return Error::system(ENAMETOOLONG);
    }
#if defined(O_TMPFILE)
    const std::string self = "/proc/self/fd/" + std::to_string(fd_of(temp));
    int error = 0;
    if (::linkat(AT_FDCWD, self.c_str(), place.dir_fd, as.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        error = errno;
#ifdef AT_EMPTY_PATH
        if (error != EEXIST &&
            ::linkat(fd_of(temp), "", place.dir_fd, as.c_str(), AT_EMPTY_PATH) == 0) {
            error = 0;
        }
#endif
    }
    if (error != 0) {
        return Error::system(error);
    }
    place.unnamed = false;
    if (name != nullptr) {
        place.temp_name = as;
        set_pending(place.dir_fd, as);
    }
    return NO_ERROR;
#else
    (void)temp;
    return Error::system(ENOTSUP);
#endif
}

// The data was synced before, and the rename needs no handle.
Error output_os::rename_temp(Place &place, FileHandle *, bool exists, bool, bool *refused) {
    *refused = false;
    if (::renameat(place.dir_fd, place.temp_name.c_str(), place.dir_fd, place.name.c_str()) == 0) {
        pending = 0;
        place.temp_name.clear();
        return NO_ERROR;
    }
    const int error = errno;
    remove_temp(place);
    // A bind mount, or a directory that refuses the rename after all: the
    // file itself may still be written. The contents stay readable through
    // the temporary file's descriptor.
    *refused = exists && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES);
    return Error::system(error);
}

Error output_os::temp_for_copy(Place &, FileHandle *temp) {
    return *temp == NO_FILE ? Error::system(EBADF) : NO_ERROR;
}

void output_os::remove_temp(Place &place) {
    if (!place.temp_name.empty()) {
        SignalBlock block;
        ::unlinkat(place.dir_fd, place.temp_name.c_str(), 0);
        pending = 0;
        place.temp_name.clear();
    }
    place.unnamed = false;
}

// A commit that succeeded leaves the signals held without a word: the next
// commit's hold then saves a mask that holds them already, and keeps it so.
void output_os::hold_signals() {
    const sigset_t set = cleanup_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    // Under a hold already (kept since an earlier commit), the mask to give
    // back is still the one from before that hold.
    if (!holding) {
        mask_before_hold = before;
        holding = true;
    }
}

void output_os::release_signals() {
    if (holding) {
        sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
        holding = false;
    }
}

Error output_os::reserve(FileHandle file, std::uint64_t size) {
    const int fd = fd_of(file);
    struct stat before;
    if (::fstat(fd, &before) != 0) {
        return last_error();
    }
    const int r = reserve_range(fd, size);
    if (r != 0) {
        // Nothing changed: a reservation that failed part way is given back.
        struct stat after;
        if (::fstat(fd, &after) == 0 && after.st_size != before.st_size) {
            (void)::ftruncate(fd, before.st_size);
        }
        return Error::system(r);
    }
    return NO_ERROR;
}

Error output_os::cut_here(FileHandle file) {
    const off_t length = ::lseek(fd_of(file), 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(fd_of(file), length) != 0) {
        return last_error();
    }
    return NO_ERROR;
}

Error output_os::flush_to_disk(FileHandle file) {
    if (::fsync(fd_of(file)) != 0) {
        return last_error();
    }
    return NO_ERROR;
}

std::string temp_directory() {
    const char *dir = std::getenv("TMPDIR");
    return dir == nullptr || *dir == '\0' ? std::string("/tmp") : std::string(dir);
}

Error open_anonymous_temp(FileHandle *out) {
    const std::string dir = temp_directory();
#ifdef O_TMPFILE
    // Never has a name: nothing to remove, however the process ends.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *out = fd;
        return NO_ERROR;
    }
    // Not every file system supports it; fall back to a named file.
#endif
    std::string name = dir + "/" + temp_prefix() + "XXXXXX";
    const int named = ::mkstemp(name.data());
    if (named < 0) {
        return last_error();
    }
    ::unlink(name.c_str());
    (void)::fcntl(named, F_SETFD, FD_CLOEXEC);
    *out = named;
    return NO_ERROR;
}

// ---- the process ------------------------------------------------------

FileHandle standard_input() {
    return STDIN_FILENO;
}

FileHandle standard_output() {
    return STDOUT_FILENO;
}

void ignore_broken_pipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

std::thread start_quiet_thread(std::function<void()> body) {
    // A thread starts with its creator's signal mask: every signal is blocked
    // around the creation, so the new thread never has a moment without.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    struct Restore {
        const sigset_t *mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
    } restore{&saved};
    return std::thread(std::move(body));
}

Error stdio_error(int code) {
    return Error::system(code);
}

std::string system_error_text(int code) {
    return std::strerror(code);
}

// ---- the CPU ----------------------------------------------------------

namespace {

CpuFeatures probe_cpu() {
    CpuFeatures f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    f.pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    f.vpclmul512 = f.pclmul && __builtin_cpu_supports("vpclmulqdq") &&
                   __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#elif defined(__aarch64__) && defined(__linux__) && defined(HWCAP_PMULL)
    f.pmull = (::getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#elif defined(__aarch64__) && defined(__APPLE__)
    int value = 0;
    std::size_t length = sizeof value;
    f.pmull = ::sysctlbyname("hw.optional.arm.FEAT_PMULL", &value, &length, nullptr, 0) == 0 &&
              value != 0;
#endif
    return f;
}

}  // namespace

const CpuFeatures &cpu_features() {
    static const CpuFeatures features = probe_cpu();
    return features;
}

}  // namespace tessa::platform
