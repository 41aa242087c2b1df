// The platform layer on POSIX systems, replacing a file: the steps OutputFile
// takes (internal/output_os.h) and the temporary files of the layer.
#include "common/platform/internal/output_os.h"
#include "common/platform/internal/posix.h"
#include "common/platform/temp_name.h"

#include <sys/file.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace tessa::platform {

using namespace posix;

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

}  // namespace

void posix::remove_pending_and_reraise(int sig) {
    if (pending) {
        ::unlinkat(pending_dir, pending_name, 0);
    }
    // Die of the signal as if no handler had been installed.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

sigset_t posix::cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

namespace {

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

}  // namespace tessa::platform
