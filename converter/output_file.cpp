#include "converter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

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

extern "C" void remove_pending_and_reraise(int sig) {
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
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_xfsz);
}

Fault system_fault(int error) {
    return Fault{FaultKind::System, error};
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
Fault resolve_links(const std::string &path, std::string &resolved) {
    resolved = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return NO_FAULT;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(resolved.c_str(), link, sizeof link);
        if (n < 0) {
            return system_fault(errno);
        }
        if (static_cast<std::size_t>(n) == sizeof link) {
            return system_fault(ENAMETOOLONG);
        }
        const std::string target(link, static_cast<std::size_t>(n));
        resolved = target[0] == '/' ? target : directory_of(resolved) + "/" + target;
    }
    return system_fault(ELOOP);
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

OutputFile::~OutputFile() {
    if (fd_ >= 0 || !temp_.empty()) {
        discard();
    }
}

Fault OutputFile::open_direct(const char *path) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) {
        const int error = errno;
        finish();
        return system_fault(error);
    }
    return NO_FAULT;
}

Fault OutputFile::open(const char *path) {
    ignore_file_size_signal();
    xfsz_ignored_ = true;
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
            return system_fault(error);
        }
        exists = false;
    } else if (!S_ISREG(st.st_mode)) {
        return open_direct(path);
    }

    std::string target;
    if (Fault f = resolve_links(path, target)) {
        finish();
        return f;
    }
    if (exists) {
        struct stat at;
        if (::lstat(target.c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) {
            // A link the kernel resolves by itself (/dev/stdout, /proc/self/fd/N).
            return open_direct(path);
        }
        // The user must be allowed to write the file itself, as a plain open
        // would require; opening without truncation changes nothing.
        const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) {
            const int error = errno;
            finish();
            return system_fault(error);
        }
        ::close(probe);
    }

    const std::string directory = directory_of(target);
    if (directory.size() + sizeof TEMP_PREFIX + SUFFIX_LENGTH > sizeof pending_temp) {
        finish();
        return system_fault(ENAMETOOLONG);
    }
    {
        SignalBlock block;  // a signal must not fall between create and record
        install_cleanup_handlers();
        signals_set_ = true;
        for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
            temp_ = directory + TEMP_PREFIX + random_suffix();
            // 0666 and O_CREAT: the umask and any default ACL of the directory
            // apply exactly as they would to a plain create.
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ >= 0 || errno != EEXIST) {
                break;
            }
        }
        if (fd_ < 0) {
            const int error = errno;
            temp_.clear();
            finish();
            return system_fault(error);
        }
        std::memcpy(pending_temp, temp_.c_str(), temp_.size() + 1);
        pending = 1;
    }
    target_ = target;

    if (exists) {
        // Keep the replaced file's owner where allowed, and its mode (set
        // after the owner, which may clear set-id bits).
        struct stat mine;
        if (::fstat(fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
            if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
                // Not permitted: the new file stays ours, as a copy would.
            }
        }
        if (::fchmod(fd_, st.st_mode & 07777) != 0) {
            const int error = errno;
            discard();
            return system_fault(error);
        }
    }
    return NO_FAULT;
}

Fault OutputFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        return system_fault(error);
    }
    if (!temp_.empty()) {
        SignalBlock block;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp_.c_str());
            pending = 0;
            temp_.clear();
            finish();
            return system_fault(error);
        }
        pending = 0;
        temp_.clear();
    }
    finish();
    return NO_FAULT;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        SignalBlock block;
        ::unlink(temp_.c_str());
        pending = 0;
        temp_.clear();
    }
    finish();
}

void OutputFile::finish() {
    if (signals_set_) {
        restore_cleanup_handlers();
        signals_set_ = false;
    }
    if (xfsz_ignored_) {
        sigaction(SIGXFSZ, &previous_xfsz, nullptr);
        xfsz_ignored_ = false;
    }
}
