// How an output reaches its target, decided once for every system, and the
// one loop that copies a file's bytes to another. The steps that differ
// between systems are in internal/output_os.h.
//
// Three ways to the target, chosen by OutputFile::open:
//
// Replace  A regular file (or a name not taken yet) whose replacement by
//          rename keeps everything a user sees of it: one name, an owner,
//          group and mode (or attributes) the new file can be given, a
//          directory the user may write and may rename in. The new contents
//          go to a temporary file in the target's directory, unnamed where
//          the system allows (so that no signal, crash or kill can leave it
//          behind), which is renamed over the target at the commit.
// InPlace  Any other regular file the user may write (shared owner, several
//          names, a directory the user cannot write, a sticky directory, a
//          bind mount, no room for two copies): written over its old contents
//          from offset 0, then cut to the new length. The caller writes only
//          once its whole output is ready, and reserve() makes sure the room
//          is there before any byte changes.
// Stream   Devices, pipes, terminals, and the standard streams named as paths
//          (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, on every
//          system), which are written through the descriptor the process
//          already has, so that `>>` appends and a closed stream is an error.
#include "common/platform/internal/output_os.h"
#include "common/platform/platform.h"
#include "common/platform/temp_name.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace tessa::platform {

namespace {

namespace os = output_os;

// Names tried for a temporary file before giving up: each is taken only by a
// file of the same name, which a random suffix makes unlikely.
constexpr int CREATE_ATTEMPTS = 100;
// The block a copy goes through when the caller lends none.
constexpr std::size_t COPY_BLOCK = 256 * 1024;

// The descriptor a path such as /dev/stdout or /proc/self/fd/3 stands for,
// or -1 for any other path. Windows has no such files, but scripts written
// for both systems use the names, so they mean the process's own streams
// there too.
int named_descriptor(const char *path) {
    if (std::strcmp(path, "/dev/stdout") == 0) {
        return 1;
    }
    if (std::strcmp(path, "/dev/stderr") == 0) {
        return 2;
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

// TESSA_SYNC=1 (any value but empty and 0): every commit waits until the
// data, and the new name, are on the disk.
bool wants_sync() {
    const std::string v = os::environment("TESSA_SYNC");
    return !v.empty() && v != "0";
}

}  // namespace

std::string output_os::temp_suffix() {
    static std::uint64_t counter = 0;
    std::uint64_t x = os::name_seed() ^ (++counter << 56);
    // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (std::size_t i = 0; i < os::TEMP_SUFFIX_LENGTH; ++i) {
        s += ALPHABET[x % (sizeof ALPHABET - 1)];
        x /= sizeof ALPHABET - 1;
    }
    return s;
}

struct OutputFile::State {
    OutputMethod method = OutputMethod::Stream;
    FileHandle handle = NO_FILE;  // where the caller writes
    bool seekable = false;
    std::string label;    // the name failures are reported under
    bool exists = false;  // Replace, InPlace: the target exists (Replace: it is replaced)
    os::PlacePtr place;   // Replace, InPlace: the target's directory and name
    bool begun = false;   // os::begin_output() was called

    Error open(const char *path);
    Error open_stream(const char *path);
    Error open_descriptor(int fd);
    Error create_temp();
    Error go_in_place();
    Error reserve(std::uint64_t size);
    Error commit();
    Error commit_replace();
    Error copy_in_place();
    Error finish_in_place();
    Error close_after_commit();
    Error fail(Error e);
    void discard();
    void finish();
};

Error OutputFile::State::open(const char *path) {
    os::begin_output();
    begun = true;
    label = path;
    if (const int fd = named_descriptor(path); fd >= 0) {
        return open_descriptor(fd);
    }
    bool device = false;
    if (Error e = os::open_device_name(path, &handle, &device); device) {
        method = OutputMethod::Stream;
        seekable = false;
        return e ? fail(std::move(e)) : NO_ERROR;
    }
    const std::size_t length = std::strlen(path);
    // Paths a plain open handles best: the empty path, and one that ends in
    // a slash (a directory, or an error).
    if (length == 0 || path[length - 1] == '/') {
        return open_stream(path);
    }
    os::Probe probe;
    if (Error e = os::probe(path, &probe)) {
        return fail(std::move(e));
    }
    if (probe.found == os::Found::Other) {
        return open_stream(path);
    }
    // Replacing a read-only file would defeat the attribute; Linux refuses a
    // file the user may not write, and so do we.
    if (probe.read_only) {
        return fail(Error::system(EACCES));
    }
    exists = probe.found == os::Found::Regular;
    place = std::move(probe.place);
    method = OutputMethod::Replace;
    seekable = true;
    if (exists && !probe.replaceable) {
        return go_in_place();
    }
    if (Error e = create_temp()) {
        if (!exists) {
            return fail(std::move(e));
        }
        // No temporary file in that directory (not writable, full...): the
        // file itself is written.
        return go_in_place();
    }
    if (exists && !os::take_on_target(*place, handle)) {
        return go_in_place();
    }
    return NO_ERROR;
}

Error OutputFile::State::open_stream(const char *path) {
    method = OutputMethod::Stream;
    if (Error e = os::open_stream(path, &handle, &seekable)) {
        return fail(std::move(e));
    }
    return NO_ERROR;
}

Error OutputFile::State::open_descriptor(int fd) {
    method = OutputMethod::Stream;
    if (fd == 1) {
        label = "standard output";
    } else if (fd == 2) {
        label = "standard error";
    }
    // Written as it stands: at its position, or appended.
    seekable = false;
    if (Error e = os::duplicate_descriptor(fd, &handle)) {
        return fail(std::move(e));
    }
    return NO_ERROR;
}

Error OutputFile::State::create_temp() {
    Error e = os::create_unnamed_temp(*place, &handle);
    if (e.kind != ErrorKind::System || e.code != ENOSYS) {
        return e;
    }
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        e = os::create_temp(*place, temp_prefix() + os::temp_suffix(), &handle);
        if (!e || e.kind != ErrorKind::System || e.code != EEXIST) {
            break;
        }
    }
    return e;
}

// From here on the target itself is the output.
Error OutputFile::State::go_in_place() {
    if (handle != NO_FILE) {
        (void)close_file(handle);  // the temporary file: nothing of it is kept
        handle = NO_FILE;
    }
    os::remove_temp(*place);
    method = OutputMethod::InPlace;
    seekable = true;
    if (Error e = os::open_in_place(*place, &handle)) {
        return fail(std::move(e));
    }
    return NO_ERROR;
}

Error OutputFile::State::reserve(std::uint64_t size) {
    if (method == OutputMethod::Stream || handle == NO_FILE) {
        return NO_ERROR;
    }
    return os::reserve(handle, size);
}

Error OutputFile::State::commit() {
    if (handle == NO_FILE) {
        return Error::system(EBADF);
    }
    if (method == OutputMethod::InPlace) {
        return finish_in_place();
    }
    if (method == OutputMethod::Replace) {
        return commit_replace();
    }
    const FileHandle closing = handle;
    handle = NO_FILE;
    Error synced = seekable && wants_sync() ? os::flush_to_disk(closing) : NO_ERROR;
    Error closed = close_file(closing);
    finish();
    return synced ? synced : closed;
}

Error OutputFile::State::commit_replace() {
    const bool sync = wants_sync();
    if (sync) {
        if (Error e = os::flush_to_disk(handle)) {
            return fail(std::move(e));
        }
    }
    // From here the signals that end the process are held; once the target
    // is replaced they stay held, so that the process reports the
    // replacement it made instead of dying of a signal that came meanwhile.
    os::hold_signals();
    if (!exists && os::temp_unnamed(*place)) {
        // A new name: linked straight in, unless someone created it meanwhile.
        Error e = os::name_temp(*place, handle, nullptr);
        if (!e) {
            return close_after_commit();
        }
        if (e.kind != ErrorKind::System || e.code != EEXIST) {
            os::release_signals();
            return fail(std::move(e));
        }
    }
    // A visible name beside the target for the moment of the rename.
    if (os::temp_unnamed(*place)) {
        Error e;
        for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
            const std::string name = temp_prefix() + os::temp_suffix();
            e = os::name_temp(*place, handle, &name);
            if (!e || e.kind != ErrorKind::System || e.code != EEXIST) {
                break;
            }
        }
        if (e) {
            os::release_signals();
            return fail(std::move(e));
        }
    }
    bool refused = false;
    Error e = os::rename_temp(*place, &handle, exists, sync, &refused);
    if (!e) {
        return close_after_commit();
    }
    if (refused) {
        // A bind mount, or a directory that refuses the rename after all:
        // the complete new contents are copied over the file itself.
        Error copied = copy_in_place();
        os::release_signals();
        return copied;
    }
    os::release_signals();
    return fail(std::move(e));
}

// The replacement is in place: only handles are left to close.
Error OutputFile::State::close_after_commit() {
    Error e;
    if (handle != NO_FILE) {
        // A failed close of a file already renamed into place still says
        // that its data may not have reached the disk.
        e = close_file(handle);
        handle = NO_FILE;
    }
    place.reset();
    finish();
    return e;
}

// The caller has written the new contents from offset 0: cut off what is
// left of the old ones.
Error OutputFile::State::finish_in_place() {
    if (Error e = os::cut_here(handle)) {
        return fail(std::move(e));
    }
    if (wants_sync()) {
        if (Error e = os::flush_to_disk(handle)) {
            return fail(std::move(e));
        }
    }
    return close_after_commit();
}

// Copies the complete temporary file over the target, which keeps its
// identity, owner, group, mode (attributes, security) and links.
Error OutputFile::State::copy_in_place() {
    FileHandle source = handle;
    handle = NO_FILE;
    Error e = os::temp_for_copy(*place, &source);
    FileInfo info;
    if (!e) {
        e = file_info(source, &info);
    }
    if (!e) {
        e = go_in_place();  // also removes the temporary file's name
    }
    if (!e) {
        e = reserve(info.size);
    }
    if (!e) {
        e = copy_range(source, 0, handle, 0, info.size);
    }
    if (!e) {
        e = seek(handle, info.size);
    }
    if (source != NO_FILE) {
        (void)close_file(source);
    }
    if (e) {
        return fail(std::move(e));
    }
    return finish_in_place();
}

// Gives everything up and returns the failure e.
Error OutputFile::State::fail(Error e) {
    discard();
    return e;
}

void OutputFile::State::discard() {
    if (handle != NO_FILE) {
        (void)close_file(handle);
        handle = NO_FILE;
    }
    place.reset();  // removes a named temporary file
    finish();
}

void OutputFile::State::finish() {
    if (begun) {
        os::end_output();
        begun = false;
    }
}

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
    state_->discard();
}

Error OutputFile::open(const char *path) {
    state_->discard();
    *state_ = State{};
    return state_->open(path);
}

Error OutputFile::reserve(std::uint64_t size) {
    return state_->reserve(size);
}

bool OutputFile::replaces_existing() const {
    return state_->method == OutputMethod::Replace && state_->exists && state_->handle != NO_FILE;
}

Error OutputFile::write_in_place() {
    return state_->go_in_place();
}

FileHandle OutputFile::handle() const {
    return state_->handle;
}

bool OutputFile::seekable() const {
    return state_->handle != NO_FILE && state_->seekable;
}

OutputMethod OutputFile::method() const {
    return state_->method;
}

bool OutputFile::staged() const {
    return state_->method == OutputMethod::Replace && state_->handle != NO_FILE;
}

const std::string &OutputFile::label() const {
    return state_->label;
}

Error OutputFile::commit() {
    return state_->commit();
}

void OutputFile::discard() {
    state_->discard();
}

// ---- copying ----------------------------------------------------------

Error copy_range(FileHandle from, std::uint64_t from_offset, FileHandle to, std::uint64_t to_offset,
                 std::uint64_t size, void *buffer, std::size_t capacity, CopyProgress *progress) {
    CopyProgress local;
    CopyProgress &done = progress != nullptr ? *progress : local;
    done = CopyProgress{};
    std::unique_ptr<std::uint8_t[]> own;
    if (buffer == nullptr || capacity == 0) {
        if (size == 0) {
            return NO_ERROR;
        }
        own.reset(new (std::nothrow) std::uint8_t[COPY_BLOCK]);
        if (!own) {
            return Error::no_memory();
        }
        buffer = own.get();
        capacity = COPY_BLOCK;
    }
    auto *block = static_cast<std::uint8_t *>(buffer);
    while (done.written < size) {
        const std::uint64_t left = size - done.written;
        const std::size_t want = left < capacity ? static_cast<std::size_t>(left) : capacity;
        std::size_t got = 0;
        Error e = pread_full(from, block, want, from_offset + done.written, &got);
        if (!e && got != want) {
            e = Error::system(EIO);  // the file shrank under us
        }
        if (e) {
            done.failed_reading = true;
            return e;
        }
        if (Error w = to_offset == AT_POSITION
                          ? write_full(to, block, got)
                          : pwrite_full(to, block, got, to_offset + done.written)) {
            return w;
        }
        done.written += got;
    }
    return NO_ERROR;
}

}  // namespace tessa::platform
