// The platform layer on POSIX systems: Linux, macOS and the BSDs (and
// Emscripten's emulation of them). Calls that only some of these systems have
// (O_CLOEXEC, O_TMPFILE, posix_fadvise, MADV_HUGEPAGE, getauxval...) are used
// behind tests of the macros that announce them.
#include "common/platform/platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

}  // namespace

// ---- files ------------------------------------------------------------

Error open_read(const char *path, FileHandle *out) {
    return open_path(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, out);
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
    const auto *p = static_cast<const unsigned char *>(buf);
    while (length > 0) {
        const ssize_t n = ::write(fd_of(file), p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error::system(ENOSPC);  // a file or device that accepts nothing is full
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return NO_ERROR;
}

Error pwrite_full(FileHandle file, const void *buf, std::size_t length, std::uint64_t offset) {
    const auto *p = static_cast<const unsigned char *>(buf);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_of(file), p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error::system(ENOSPC);
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return NO_ERROR;
}

Error write_gather(FileHandle file, const ConstBuffer *buffers, std::size_t count) {
#ifdef IOV_MAX
    constexpr std::size_t MAX_SPANS = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr std::size_t MAX_SPANS = 16;
#endif
    std::size_t first = 0;  // the buffer the next byte comes from
    std::size_t skip = 0;   // bytes of it already written
    while (first < count) {
        iovec spans[MAX_SPANS];
        int used = 0;
        for (std::size_t i = first; i < count && static_cast<std::size_t>(used) < MAX_SPANS; ++i) {
            const std::size_t from = i == first ? skip : 0;
            if (buffers[i].size > from) {
                spans[used++] =
                    iovec{const_cast<char *>(static_cast<const char *>(buffers[i].data)) + from,
                          buffers[i].size - from};
            }
        }
        if (used == 0) {
            break;
        }
        const ssize_t n = ::writev(fd_of(file), spans, used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error();
        }
        if (n == 0) {
            return Error::system(ENOSPC);
        }
        // Skip what was written, resuming partway through a buffer.
        auto left = static_cast<std::size_t>(n);
        while (first < count && left >= buffers[first].size - skip) {
            left -= buffers[first].size - skip;
            ++first;
            skip = 0;
        }
        skip += left;
    }
    return NO_ERROR;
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

// ---- replacing a file -------------------------------------------------

namespace {

// Signals that end the process by default and are worth cleaning up after.
constexpr int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};
constexpr int SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
// As the kernel allows when it resolves a path.
constexpr int MAX_LINK_HOPS = 40;
constexpr const char TEMP_PREFIX[] = "/.tessaport.";
constexpr std::size_t SUFFIX_LENGTH = 8;
constexpr int CREATE_ATTEMPTS = 100;

// The temporary file a signal handler must remove; only written with the
// cleanup signals blocked.
char pending_temp[PATH_MAX];
volatile std::sig_atomic_t pending = 0;
struct sigaction previous_actions[SIGNAL_COUNT];
struct sigaction previous_xfsz;

void remove_pending_and_reraise(int sig) {
    if (pending) {
        ::unlink(pending_temp);
    }
    // Die of the signal as if no handler had been installed.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Holds the cleanup signals off while the pending file changes.
class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) {
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

  private:
    sigset_t saved_;
};

void install_cleanup_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig : CLEANUP_SIGNALS) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(CLEANUP_SIGNALS[i], nullptr, &previous_actions[i]);
        // A signal the caller chose to ignore (nohup, background jobs) stays ignored.
        if (previous_actions[i].sa_handler != SIG_IGN) {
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

}  // namespace

// A regular target is written through `temp` (then renamed over `target`);
// anything else is opened directly and `temp` stays empty.
struct OutputFile::State {
    int fd = -1;
    bool seekable = false;
    std::string temp;           // the temporary file, empty when writing directly
    std::string target;         // what the temporary file replaces
    bool signals_set = false;   // cleanup handlers installed
    bool xfsz_ignored = false;  // SIGXFSZ ignored for the write

    Error open(const char *path);
    Error open_direct(const char *path);
    Error commit();
    void discard();
    void finish();
};

Error OutputFile::State::open_direct(const char *path) {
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

Error OutputFile::State::open(const char *path) {
    ignore_file_size_signal();
    xfsz_ignored = true;
    const std::size_t length = std::strlen(path);
    // Paths a plain open handles best: the empty path, and one that ends in
    // a slash (a directory, or an error).
    if (length == 0 || path[length - 1] == '/') {
        return open_direct(path);
    }
    struct stat st;
    bool exists = true;
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT) {
            const int error = errno;
            finish();
            return Error::system(error);
        }
        exists = false;
    } else if (!S_ISREG(st.st_mode)) {
        return open_direct(path);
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
            // A link the kernel resolves by itself (/dev/stdout, /proc/self/fd/N).
            return open_direct(path);
        }
        // The user must be allowed to write the file itself, as a plain open
        // would require; opening without truncation changes nothing.
        const int probe = ::open(resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) {
            const int error = errno;
            finish();
            return Error::system(error);
        }
        ::close(probe);
    }

    const std::string directory = directory_of(resolved);
    if (directory.size() + sizeof TEMP_PREFIX + SUFFIX_LENGTH > sizeof pending_temp) {
        finish();
        return Error::system(ENAMETOOLONG);
    }
    {
        SignalBlock block;  // a signal must not fall between create and record
        install_cleanup_handlers();
        signals_set = true;
        for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
            temp = directory + TEMP_PREFIX + random_suffix();
            // 0666 and O_CREAT: the umask and any default ACL of the directory
            // apply exactly as they would to a plain create.
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            const int error = errno;
            temp.clear();
            finish();
            return Error::system(error);
        }
        std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
        pending = 1;
    }
    target = resolved;
    seekable = true;

    if (exists) {
        // Keep the replaced file's owner where allowed, and its mode (set
        // after the owner, which may clear set-id bits).
        struct stat mine;
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Not permitted: the new file stays ours, as a copy would.
            }
        }
        if (::fchmod(fd, st.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            return Error::system(error);
        }
    }
    return NO_ERROR;
}

Error OutputFile::State::commit() {
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) {
        const int error = errno;
        discard();
        return Error::system(error);
    }
    if (!temp.empty()) {
        SignalBlock block;
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            pending = 0;
            temp.clear();
            finish();
            return Error::system(error);
        }
        pending = 0;
        temp.clear();
    }
    finish();
    return NO_ERROR;
}

void OutputFile::State::discard() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temp.empty()) {
        SignalBlock block;
        ::unlink(temp.c_str());
        pending = 0;
        temp.clear();
    }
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
    if (state_->fd >= 0 || !state_->temp.empty()) {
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
    std::string name = std::string(dir) + "/tessa.XXXXXX";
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

std::string system_error_text(int code) {
    return std::strerror(code);
}

// ---- memory -----------------------------------------------------------

#if defined(__EMSCRIPTEN__)

// Emscripten's mmap emulation cannot unmap part of a region, and its memory
// is never given back anyway: plain aligned allocations, freed whole.
void *map_region(std::size_t size, bool /*huge_pages*/) {
    constexpr std::size_t ALIGN = 4096;
    if (size > SIZE_MAX - ALIGN) {
        return nullptr;
    }
    const std::size_t rounded = (size + ALIGN - 1) / ALIGN * ALIGN;
    void *p = std::aligned_alloc(ALIGN, rounded);
    if (p != nullptr) {
        std::memset(p, 0, rounded);
    }
    return p;
}

void unmap_region(void *region, std::size_t /*size*/) {
    std::free(region);
}

#else

namespace {

void *map_anonymous(std::size_t size) {
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void *map_region(std::size_t size, bool huge_pages) {
#if defined(MADV_HUGEPAGE)
    // Transparent huge pages are this size and must be this aligned: map a
    // huge page more than asked, and give back the ends around the aligned
    // part (this system can unmap part of a mapping).
    constexpr std::size_t HUGE_PAGE = 2u << 20;
    if (huge_pages && size % HUGE_PAGE == 0 && size <= SIZE_MAX - HUGE_PAGE) {
        const std::size_t span = size + HUGE_PAGE;
        void *p = map_anonymous(span);
        if (p == nullptr) {
            return nullptr;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        if (aligned > start) {
            ::munmap(p, aligned - start);
        }
        const std::uintptr_t tail = aligned + size;
        if (start + span > tail) {
            ::munmap(reinterpret_cast<void *>(tail), start + span - tail);
        }
        void *region = reinterpret_cast<void *>(aligned);
        // Advisory only: without huge pages the arena is slower, not wrong.
        ::madvise(region, size, MADV_HUGEPAGE);
        return region;
    }
#else
    (void)huge_pages;
#endif
    return map_anonymous(size);
}

void unmap_region(void *region, std::size_t size) {
    ::munmap(region, size);
}

#endif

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
