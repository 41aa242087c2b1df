// What the programs need of an operating system, and nothing else.
//
// Everything above this header is plain C++: no module outside
// common/platform/ includes a system header. One implementation per system
// stands behind it (platform_posix_*.cpp for Linux, macOS and the BSDs, one
// file per section below; platform_win32.cpp for Windows), chosen by the
// build.
//
// Paths are UTF-8 everywhere; an implementation converts them where the
// system wants something else. Every call that can fail returns an Error
// (common/error.h) whose `code` is an errno value, so messages read the same
// on every system. File offsets and sizes are 64-bit everywhere.
#pragma once

#include "common/error.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tessa::platform {

// ---- files ------------------------------------------------------------

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

enum class FileKind : std::uint8_t { Regular, Directory, Device, Pipe, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;         // bytes, for a regular file
    std::uint32_t permissions = 0;  // POSIX mode bits (07777); Windows: 0444 or 0666
    std::uint64_t device = 0;       // with `file`, names the file: two handles
    std::uint64_t file = 0;         // with equal pairs are the same file
};

// Opens an existing file for reading.
Error open_read(const char *path, FileHandle *out);
// As open_read, without waiting for anything (a FIFO without a writer opens
// at once): for a file that must be a regular one, which is checked after.
Error open_read_now(const char *path, FileHandle *out);
// Opens an existing file for reading and writing, without truncating it.
Error open_read_write(const char *path, FileHandle *out);
// Opens a file for writing, creating it (0666 less the umask) or truncating
// it: for devices, pipes and terminals, which are written directly.
Error open_write(const char *path, FileHandle *out);
// Closes the file; a failure reports a write the system deferred.
Error close_file(FileHandle file);

// Takes an exclusive advisory lock on the whole open file, waiting for one
// another process holds; released when the file is closed. The programs take
// it on a file they rewrite in place, so two of them never interleave.
Error lock_file(FileHandle file);

// The kind, size, permissions and identity of an open file.
Error file_info(FileHandle file, FileInfo *out);
// The same for a path, following symbolic links.
Error path_info(const char *path, FileInfo *out);

// ---- block I/O --------------------------------------------------------
// Interrupted calls are retried; `*got` is the number of bytes transferred.

// Reads until `length` bytes are in buf or the file ends (*got short only at
// end of file).
Error read_full(FileHandle file, void *buf, std::size_t length, std::size_t *got);
// One read: whatever a pipe or terminal has now (at least one byte), 0 at the
// end of the input. Never waits for more than the first byte.
Error read_some(FileHandle file, void *buf, std::size_t length, std::size_t *got);
// read_full at an absolute offset, leaving the file position alone.
Error pread_full(FileHandle file, void *buf, std::size_t length, std::uint64_t offset,
                 std::size_t *got);
// Writes all `length` bytes, resuming after short writes. A file or device
// that accepts nothing is full (ENOSPC).
Error write_full(FileHandle file, const void *buf, std::size_t length);
// write_full at an absolute offset, leaving the file position alone.
Error pwrite_full(FileHandle file, const void *buf, std::size_t length, std::uint64_t offset);

// Moves the file position to an absolute offset (ESPIPE on a pipe).
Error seek(FileHandle file, std::uint64_t offset);
// A hint that [offset, offset + length) will be read once, in order. May do nothing.
void advise_sequential(FileHandle file, std::uint64_t offset, std::uint64_t length);

// ---- reading a file through memory ------------------------------------

// Bytes of a regular file seen in place, in the system's cache, without a
// copy.
struct FileView {
    const std::uint8_t *data = nullptr;  // the byte at the view's offset
    std::size_t size = 0;                // bytes mapped from data: the length asked
                                         // for, rounded up to a whole page
};

// What a view's offset must be a multiple of.
std::size_t view_alignment();

// Maps [offset, offset + length) of `file` read-only; offset is a multiple of
// view_alignment(), length is not 0. With `populate`, the pages are made
// present now, on the calling thread, where the system can. Fails (ENOSYS
// where the system has no such views) and leaves the caller to read.
//
// The pages of a file that shrinks while it is mapped, or whose device fails
// to read them, cannot be read; where that would end the process, such a page
// reads as zeros instead, and view_read_failed() tells.
Error map_view(FileHandle file, std::uint64_t offset, std::size_t length, bool populate,
               FileView *out);
// Whether a page of the view (mapped now) has failed to read since it was
// mapped: what was read of it may then be zeros that are not the file's.
bool view_read_failed(const FileView &view);
// Unmaps a view from map_view.
void unmap_view(const FileView &view);

// ---- replacing a file -------------------------------------------------

// How an OutputFile reaches its target (see OutputFile).
enum class OutputMethod : std::uint8_t {
    Replace,  // a temporary file beside the target, put in its place at commit()
    InPlace,  // the target itself, overwritten from offset 0 and cut to length at commit()
    Stream,   // a device, pipe or terminal, or a standard stream named as a path
};

// An output that puts its contents in place only once they are complete.
//
// A regular file is replaced (Replace) only when that keeps everything a user
// sees of it: a single link, the same owner and group (the group whenever the
// user belongs to it), the same mode, a directory the user may write and
// rename in, one file system. The new contents then go to a temporary file in
// the target's directory that has no name until commit() where the system
// allows it (so that no signal, crash or kill can leave it behind; where it
// must have one, every signal that ends the process removes it first), and
// that is renamed over the target at commit(): after any failure the
// previous file is unchanged. Once commit() has begun, the signals that end
// the process are held; after a successful commit they stay held until the
// process exits or opens its next output, so that it reports the replacement
// it made. A symbolic link
// is followed, so it stays a link to the new file (on Windows the target is
// the file the open reached, whether or not the file system reports the
// link as one).
//
// Any other regular file the user may write is written in place (InPlace):
// the caller writes only once its whole output is ready, and calls reserve()
// first, which fails without changing anything when the room is not there;
// commit() cuts the file to the new length. A replacement for which reserve()
// finds no room beside the old file, or whose rename the system refuses (a
// bind mount), is written in place too.
//
// A device, pipe or terminal is opened and written directly (Stream), and
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N (on every system)
// are written through the descriptor the process already has, at its
// position, so that an appending redirection appends and a closed stream is
// an error. With TESSA_SYNC=1 in the environment commit() waits until the
// data is on the disk; by default it does not.
class OutputFile {
  public:
    OutputFile();
    // Discards the output unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Prepares the output at path and chooses its method, discarding any
    // output this object had. Fails with the error a plain open for writing
    // would give (EACCES for a file the user may not write, ENOENT for a
    // missing directory...).
    Error open(const char *path);

    // Makes sure `size` bytes of output will fit, before anything is written:
    // for InPlace, a failure (ENOSPC) leaves the target as it was. Does
    // nothing for Stream, or where the file system cannot reserve.
    Error reserve(std::uint64_t size);

    // A Replace of a file that exists, still open: write_in_place() may
    // take its place.
    bool replaces_existing() const;
    // Gives up the temporary file of a Replace for writing the existing
    // target itself (InPlace): for a replacement without room beside the
    // old file (SafeOutput decides). Fails as opening the target would.
    Error write_in_place();

    // Where the new contents go; NO_FILE once committed or discarded.
    FileHandle handle() const;

    // True when the output is a regular file, still open, that can be
    // written at any offset (pwrite_full); false for a device, pipe,
    // terminal or stream.
    bool seekable() const;

    // The method open() (or write_in_place()) chose.
    OutputMethod method() const;

    // True when the contents go to a temporary file that takes the target's
    // place only at commit() (Replace): whatever is written before is never
    // seen, even if the output is then discarded. False when the target
    // itself is written (InPlace, Stream), where a writer that may still
    // fail must hold its bytes back until it knows the whole output.
    bool staged() const;

    // The name to report the output's failures under: the path as given, or
    // "standard output" / "standard error" for those streams named as paths.
    const std::string &label() const;

    // Puts the new contents in place (see the class comment); on failure the
    // target stays as it was, except for an InPlace write that failed after
    // it began.
    Error commit();

    // Closes and removes the temporary file; a Replace target stays as it was.
    void discard();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// An unnamed temporary file (in temp_directory()) that disappears when
// closed, or when the process ends however it ends wherever the system
// allows that.
Error open_anonymous_temp(FileHandle *out);

// The directory open_anonymous_temp() makes its files in: TMPDIR, or the
// system's temporary folder; as a message names it.
std::string temp_directory();

// A full disk or an exhausted quota: a failure that a replacement may still
// escape by writing the target in place, which needs no room for a second
// copy.
inline bool no_room(const Error &e) {
#ifdef EDQUOT
    if (e.kind == ErrorKind::System && e.code == EDQUOT) {
        return true;
    }
#endif
    return e.kind == ErrorKind::System && e.code == ENOSPC;
}

// ---- copying ----------------------------------------------------------

// copy_range's destination offset for "at the file position, in order".
inline constexpr std::uint64_t AT_POSITION = ~std::uint64_t{0};

// What copy_range did before it stopped.
struct CopyProgress {
    std::uint64_t written = 0;    // bytes written to the destination
    bool failed_reading = false;  // the failure was the source's, not the destination's
};

// Copies `size` bytes of `from`, from `from_offset` on, to `to`: at
// `to_offset`, or at its position when that is AT_POSITION. Goes through
// buffer[0 .. capacity), or through a block of its own when buffer is null.
// A source that ends early has shrunk under the copy: EIO.
Error copy_range(FileHandle from, std::uint64_t from_offset, FileHandle to, std::uint64_t to_offset,
                 std::uint64_t size, void *buffer = nullptr, std::size_t capacity = 0,
                 CopyProgress *progress = nullptr);

// ---- the process ------------------------------------------------------

// The standard streams as files.
FileHandle standard_input();
FileHandle standard_output();

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE
// instead of ending the process, so that the program can finish what it was
// doing and report it.
void ignore_broken_pipe();

// The error behind a failed C stdio call on a standard stream, given the
// errno it left: where the C runtime files the system's reason under a vaguer
// errno (a pipe whose reader has gone is EINVAL to Windows' runtime), the
// system's own reason.
Error stdio_error(int code);

// The system's text for an errno value, e.g. "No such file or directory".
std::string system_error_text(int code);

// Starts `body` on a new thread that never takes the asynchronous signals
// (interrupt, hang-up, termination...): they stay with the main thread, whose
// handlers and held signals (see OutputFile) assume they arrive there. Throws
// std::system_error, as std::thread does, when no thread can be started.
std::thread start_quiet_thread(std::function<void()> body);

// ---- the CPU ----------------------------------------------------------

// The instructions the CRC kernels need, as this CPU and system report them.
struct CpuFeatures {
    bool pclmul = false;      // x86-64: PCLMULQDQ and SSE4.1
    bool vpclmul512 = false;  // x86-64: VPCLMULQDQ, AVX512F, AVX512BW, AVX512VL
    bool pmull = false;       // aarch64: PMULL/PMULL2 (the crypto extension)
};
const CpuFeatures &cpu_features();

}  // namespace tessa::platform

// Each program defines this instead of main(): the platform's entry point
// reserves the standard descriptors (so a file opened later never takes the
// place of a closed standard stream), puts standard output in binary mode
// where the system has text modes, hands over the arguments in UTF-8, and
// calls it. Its return value is the exit status.
int tessa_main(int argc, char **argv);
