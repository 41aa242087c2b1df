// The platform layer on POSIX systems: Linux, macOS and the BSDs (and
// Emscripten's emulation of them). Calls that only some of these systems have
// (O_CLOEXEC, O_TMPFILE, posix_fadvise, MADV_HUGEPAGE, getauxval...) are used
// behind tests of the macros that announce them.
#include "common/platform/platform.h"
#include "common/platform/temp_name.h"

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
// Three ways to the target, chosen by OutputFile::open:
//
// Replace  A regular file (or a name not taken yet) whose replacement by
//          rename keeps everything a user sees of it: one link, an owner and
//          group the new file can be given, its mode, a directory the user
//          may write and may rename in. The new contents go to a temporary
//          file in the target's directory, unnamed (O_TMPFILE) where the
//          file system allows, so that no signal, crash or SIGKILL can leave
//          it behind; it gets a name only at the commit, and is renamed over
//          the target at once. Without O_TMPFILE it is named from the start
//          and every signal that would end the process removes it first.
// InPlace  Any other regular file the user may write (shared owner, hard
//          links, a directory the user cannot write, a sticky directory, a
//          bind mount, no room for two copies): written over its old
//          contents from offset 0, then cut to the new length. The caller
//          writes only once the whole output is ready, and reserve() makes
//          sure the room is there before any byte changes.
// Stream   Devices, pipes, terminals, and the standard streams named as paths
//          (/dev/stdout, /dev/fd/N, /proc/self/fd/N), which are written through
//          the descriptor the process already has, so that `>>` appends and a
//          closed stream is an error.
//
// Everything is done relative to the directory's descriptor (openat, linkat,
// renameat), so a temporary name never makes a path longer than the target's.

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
constexpr std::size_t SUFFIX_LENGTH = 8;
constexpr int CREATE_ATTEMPTS = 100;

// The named temporary file a signal handler must remove, relative to its
// directory's descriptor; only written with the cleanup signals blocked.
char pending_name[TEMP_PREFIX_MAX + SUFFIX_LENGTH];
volatile int pending_dir = -1;
volatile std::sig_atomic_t pending = 0;
struct sigaction previous_actions[SIGNAL_COUNT];
struct sigaction previous_xfsz;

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
    ~SignalBlock() {
        if (!kept_) {
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
        }
    }
    // Leaves the signals blocked for the rest of the process.
    void keep() { kept_ = true; }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

  private:
    sigset_t saved_;
    bool kept_ = false;
};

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

// Without this a write past RLIMIT_FSIZE kills the process with SIGXFSZ;
// ignored, the write fails with EFBIG and is reported like any other.
void ignore_file_size_signal() {
#ifdef SIGXFSZ
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_xfsz);
#endif
}

void restore_file_size_signal() {
#ifdef SIGXFSZ
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
#endif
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

// Eight letters or digits that make the temporary name unlikely to be taken.
std::string random_suffix() {
    static std::uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (++counter << 56);
    // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < SUFFIX_LENGTH; ++i) {
        s += ALPHABET[x % (sizeof ALPHABET - 1)];
        x /= sizeof ALPHABET - 1;
    }
    return s;
}

// The descriptor a path such as /dev/stdout or /proc/self/fd/3 stands for,
// or -1 for any other path.
int named_descriptor(const char *path) {
    if (std::strcmp(path, "/dev/stdout") == 0) {
        return STDOUT_FILENO;
    }
    if (std::strcmp(path, "/dev/stderr") == 0) {
        return STDERR_FILENO;
    }
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t n = std::strlen(prefix);
        if (std::strncmp(path, prefix, n) != 0) {
            continue;
        }
        const char *digits = path + n;
        if (*digits == '\0' || std::strlen(digits) > 9) {
            return -1;
        }
        int fd = 0;
        for (const char *d = digits; *d != '\0'; ++d) {
            if (*d < '0' || *d > '9') {
                return -1;
            }
            fd = fd * 10 + (*d - '0');
        }
        return fd;
    }
    return -1;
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

std::string sync_requested() {
    const char *v = std::getenv("TESSA_SYNC");
    return v == nullptr ? std::string() : std::string(v);
}

// TESSA_SYNC=1 makes every commit wait until the data is on the disk.
bool wants_sync() {
    const std::string v = sync_requested();
    return !v.empty() && v != "0";
}

}  // namespace

struct OutputFile::State {
    OutputMethod method = OutputMethod::Stream;
    int fd = -1;  // where the caller writes
    bool seekable = false;
    std::string label;  // the name failures are reported under
    // Replace and InPlace:
    int dir_fd = -1;      // the target's directory
    std::string name;     // the target's name in it
    bool exists = false;  // the target exists (Replace: it is replaced)
    int target_fd = -1;   // InPlace, and Replace of an existing file: the target, writable
    // Replace:
    bool unnamed = false;      // fd is an O_TMPFILE, named only at the commit
    std::string temp_name;     // the named temporary file, while it has a name
    bool signals_set = false;  // cleanup handlers installed
    bool xfsz_ignored = false;

    Error open(const char *path);
    Error open_stream(const char *path);
    Error open_descriptor(int which);
    Error create_temp();
    bool keeps_everything(const struct stat &dir, const struct stat &target);
    void go_in_place();
    Error reserve(std::uint64_t size);
    Error commit();
    Error copy_in_place();
    Error finish_in_place();
    Error close_after_commit();
    int close_descriptors();
    Error link_temp(const std::string &as);
    void drop_temp();
    void discard();
    void finish();
};

Error OutputFile::State::open_stream(const char *path) {
    method = OutputMethod::Stream;
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int error = errno;
        finish();
        return Error::system(error);
    }
    struct stat st;
    seekable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return NO_ERROR;
}

Error OutputFile::State::open_descriptor(int which) {
    method = OutputMethod::Stream;
    if (which == STDOUT_FILENO) {
        label = "standard output";
    } else if (which == STDERR_FILENO) {
        label = "standard error";
    }
    // A copy, so that closing the output leaves the stream itself open.
    fd = ::fcntl(which, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        const int error = errno;
        finish();
        return Error::system(error);
    }
    // Written as it stands: at its position, or appended with O_APPEND.
    seekable = false;
    return NO_ERROR;
}

Error OutputFile::State::create_temp() {
#if defined(O_TMPFILE)
    // 0666 and a create: the umask and any default ACL of the directory apply
    // as they would to a plain create.
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        unnamed = true;
        return NO_ERROR;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return last_error();
    }
#endif
    SignalBlock block;  // a signal must not fall between create and record
    if (!signals_set) {
        install_cleanup_handlers();
        signals_set = true;
    }
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        temp_name = std::string(temp_prefix()) + random_suffix();
        fd = ::openat(dir_fd, temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      0666);
        if (fd >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        temp_name.clear();
        return Error::system(error);
    }
    std::memcpy(pending_name, temp_name.c_str(), temp_name.size() + 1);
    pending_dir = dir_fd;
    pending = 1;
    return NO_ERROR;
}

// Gives the new file the owner, group and mode of the one it replaces, and
// says whether it now matches on all three.
bool OutputFile::State::keeps_everything(const struct stat &dir, const struct stat &target) {
    if (target.st_nlink != 1 || !may_replace_in(dir, target)) {
        return false;
    }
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

// From here on the target itself is the output.
void OutputFile::State::go_in_place() {
    drop_temp();
    method = OutputMethod::InPlace;
    fd = target_fd;
    target_fd = -1;
    seekable = true;
    // Another of the programs (tessamend) takes the same lock before it
    // rewrites part of the file, so it never works on half-written contents.
    (void)::flock(fd, LOCK_EX);
}

Error OutputFile::State::open(const char *path) {
    ignore_file_size_signal();
    xfsz_ignored = true;
    label = path;
    if (const int which = named_descriptor(path); which >= 0) {
        return open_descriptor(which);
    }
    const std::size_t length = std::strlen(path);
    // Paths a plain open handles best: the empty path, and one that ends in
    // a slash (a directory, or an error).
    if (length == 0 || path[length - 1] == '/') {
        return open_stream(path);
    }
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT) {
            const int error = errno;
            finish();
            return Error::system(error);
        }
    } else if (!S_ISREG(st.st_mode)) {
        return open_stream(path);
    } else {
        exists = true;
    }

    std::string resolved;
    if (Error e = resolve_links(path, resolved)) {
        finish();
        return e;
    }
    if (exists) {
        struct stat at;
        if (::lstat(resolved.c_str(), &at) != 0 || at.st_dev != st.st_dev ||
            at.st_ino != st.st_ino) {
            // A link the kernel resolves by itself (/proc/<pid>/fd/N).
            return open_stream(path);
        }
    }
#ifdef O_PATH
    dir_fd = ::open(directory_of(resolved).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    dir_fd = ::open(directory_of(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dir_fd < 0) {
        const int error = errno;
        finish();
        return Error::system(error);
    }
    name = name_of(resolved);
    struct stat dir_st;
    if (::fstat(dir_fd, &dir_st) != 0) {
        const int error = errno;
        discard();
        return Error::system(error);
    }

    if (exists) {
        // The user must be allowed to write the file itself, as a plain open
        // would require; opening without truncation changes nothing.
        target_fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (target_fd < 0 || ::fstat(target_fd, &st) != 0 || ::fcntl(target_fd, F_SETFL, 0) != 0) {
            const int error = errno;
            discard();
            return Error::system(error);
        }
    }
    method = OutputMethod::Replace;
    seekable = true;
    if (Error e = create_temp()) {
        if (!exists) {
            discard();
            return e;
        }
        // No temporary file in that directory (not writable, full...): the
        // file itself is written.
        go_in_place();
        return NO_ERROR;
    }
    if (exists && !keeps_everything(dir_st, st)) {
        go_in_place();
    }
    return NO_ERROR;
}

Error OutputFile::State::reserve(std::uint64_t size) {
    if (method == OutputMethod::Stream) {
        return NO_ERROR;
    }
    if (method == OutputMethod::Replace) {
        const int r = reserve_range(fd, size);
        if (r == 0) {
            return NO_ERROR;
        }
        if (!exists || (r != ENOSPC && r != EDQUOT)) {
            return Error::system(r);
        }
        // Room for the new file, perhaps, but not beside the old one.
        go_in_place();
    }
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

// Gives the unnamed or named temporary file the name `as` in the directory.
Error OutputFile::State::link_temp(const std::string &as) {
    if (!unnamed) {
        if (::renameat(dir_fd, temp_name.c_str(), dir_fd, as.c_str()) != 0) {
            return last_error();
        }
        temp_name = as;
        return NO_ERROR;
    }
#if defined(O_TMPFILE)
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, as.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return NO_ERROR;
    }
    const int error = errno;
    if (error == EEXIST) {
        return Error::system(EEXIST);
    }
#ifdef AT_EMPTY_PATH
    if (::linkat(fd, "", dir_fd, as.c_str(), AT_EMPTY_PATH) == 0) {
        return NO_ERROR;
    }
#endif
    return Error::system(error);
#else
    return Error::system(ENOTSUP);
#endif
}

Error OutputFile::State::commit() {
    if (method == OutputMethod::Stream) {
        const int closing = fd;
        fd = -1;
        const bool synced = !wants_sync() || !seekable || ::fsync(closing) == 0;
        const int error = errno;
        if (::close(closing) != 0 || !synced) {
            const int e = synced ? errno : error;
            finish();
            return Error::system(e);
        }
        finish();
        return NO_ERROR;
    }
    if (method == OutputMethod::InPlace) {
        return finish_in_place();
    }
    if (wants_sync() && ::fsync(fd) != 0) {
        const int error = errno;
        discard();
        return Error::system(error);
    }
    // From here the signals that end the process are held; once the target
    // is replaced they stay held, so that the process reports the
    // replacement it made instead of dying of a signal that came meanwhile.
    SignalBlock block;
    if (!exists) {
        // A new name: linked straight in, unless someone created it meanwhile.
        Error e = unnamed ? link_temp(name) : Error::system(EEXIST);
        if (!e) {
            temp_name.clear();
            unnamed = false;
            block.keep();
            return close_after_commit();
        }
        if (e.code != EEXIST) {
            discard();
            return e;
        }
    }
    // A visible name beside the target for the moment of the rename.
    if (unnamed) {
        Error e;
        for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
            const std::string as = std::string(temp_prefix()) + random_suffix();
            e = link_temp(as);
            if (!e) {
                temp_name = as;
                std::memcpy(pending_name, as.c_str(), as.size() + 1);
                pending_dir = dir_fd;
                pending = 1;
                break;
            }
            if (e.code != EEXIST) {
                break;
            }
        }
        if (e) {
            discard();
            return e;
        }
    }
    if (::renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) == 0) {
        pending = 0;
        temp_name.clear();
        block.keep();
        return close_after_commit();
    }
    const int error = errno;
    ::unlinkat(dir_fd, temp_name.c_str(), 0);
    pending = 0;
    temp_name.clear();
    if (exists && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES)) {
        // A bind mount, or a directory that refuses the rename after all:
        // the complete new contents are copied over the file itself.
        return copy_in_place();
    }
    discard();
    return Error::system(error);
}

// The replacement is in place: only descriptors are left to close.
Error OutputFile::State::close_after_commit() {
    const int error = close_descriptors();
    finish();
    // A failed close of a file already renamed into place still says that
    // its data may not have reached the disk.
    return error == 0 ? NO_ERROR : Error::system(error);
}

// Closes the output, the target and the directory, whichever are open;
// returns the errno of a failed close of the output, or 0. Closing the other
// two cannot lose data: nothing was written through them.
int OutputFile::State::close_descriptors() {
    int error = 0;
    if (fd >= 0 && ::close(fd) != 0) {
        error = errno;
    }
    fd = -1;
    if (target_fd >= 0) {
        ::close(target_fd);
        target_fd = -1;
    }
    if (dir_fd >= 0) {
        ::close(dir_fd);
        dir_fd = -1;
    }
    return error;
}

// The caller has written the new contents from offset 0: cut off what is
// left of the old ones.
Error OutputFile::State::finish_in_place() {
    const off_t length = ::lseek(fd, 0, SEEK_CUR);
    if (length < 0 || ::ftruncate(fd, length) != 0 || (wants_sync() && ::fsync(fd) != 0)) {
        const int error = errno;
        discard();
        return Error::system(error);
    }
    return close_after_commit();
}

// Copies the complete temporary file over the target, which keeps its
// identity, owner, group, mode and links.
Error OutputFile::State::copy_in_place() {
    const int source = fd;
    fd = -1;
    drop_temp();
    go_in_place();
    struct stat st;
    Error result;
    if (::fstat(source, &st) != 0) {
        result = last_error();
    } else {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        result = reserve(size);
        static char block[256 * 1024];
        for (std::uint64_t at = 0; !result && at < size;) {
            std::size_t got = 0;
            const std::size_t want =
                size - at < sizeof block ? static_cast<std::size_t>(size - at) : sizeof block;
            result = pread_full(source, block, want, at, &got);
            if (!result && got != want) {
                result = Error::system(EIO);  // the temporary file shrank
            }
            if (!result) {
                result = pwrite_full(fd, block, got, at);
            }
            at += got;
        }
        if (!result && ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
            result = last_error();
        }
    }
    ::close(source);
    if (result) {
        discard();
        return result;
    }
    return finish_in_place();
}

void OutputFile::State::drop_temp() {
    if (method == OutputMethod::Replace && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temp_name.empty()) {
        SignalBlock block;
        ::unlinkat(dir_fd, temp_name.c_str(), 0);
        pending = 0;
        temp_name.clear();
    }
    unnamed = false;
}

void OutputFile::State::discard() {
    drop_temp();
    (void)close_descriptors();
    finish();
}

void OutputFile::State::finish() {
    if (signals_set) {
        restore_cleanup_handlers();
        signals_set = false;
    }
    if (xfsz_ignored) {
        restore_file_size_signal();
        xfsz_ignored = false;
    }
}

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
    if (state_->fd >= 0 || state_->dir_fd >= 0 || !state_->temp_name.empty()) {
        state_->discard();
    }
}

Error OutputFile::open(const char *path) {
    return state_->open(path);
}

FileHandle OutputFile::handle() const {
    return state_->fd;
}

bool OutputFile::seekable() const {
    return state_->seekable;
}

OutputMethod OutputFile::method() const {
    return state_->method;
}

bool OutputFile::staged() const {
    return state_->method == OutputMethod::Replace && state_->fd >= 0;
}

const std::string &OutputFile::label() const {
    return state_->label;
}

Error OutputFile::reserve(std::uint64_t size) {
    return state_->reserve(size);
}

Error OutputFile::commit() {
    return state_->commit();
}

void OutputFile::discard() {
    state_->discard();
}

Error open_anonymous_temp(FileHandle *out) {
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') {
        dir = "/tmp";
    }
#ifdef O_TMPFILE
    // Never has a name: nothing to remove, however the process ends.
    const int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        *out = fd;
        return NO_ERROR;
    }
    // Not every file system supports it; fall back to a named file.
#endif
    std::string name = std::string(dir) + "/" + temp_prefix() + "XXXXXX";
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
