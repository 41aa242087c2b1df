// The platform layer on POSIX systems: Linux, macOS and the BSDs (and
// Emscripten's emulation of them). Calls that only some of these systems have
// (O_CLOEXEC, O_TMPFILE, posix_fadvise, MADV_HUGEPAGE, getauxval...) are used
// behind tests of the macros that announce them. The layer is in one file per
// section of platform.h (platform_posix_*.cpp).
//
// What the parts share:
// the system's headers, the macros standing in for flags some systems lack,
// the small helpers every part calls, and the two signal helpers the views'
// fault handler borrows from the cleanup of a temporary file.
#pragma once

#include "common/error.h"
#include "common/platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace tessa::platform::posix {

inline int fd_of(FileHandle file) {
    return static_cast<int>(file);
}

inline Error last_error() {
    return Error::system(errno);
}

// Opens path with flags, retrying when a signal interrupts the open.
inline Error open_path(const char *path, int flags, FileHandle *out) {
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

inline FileKind kind_of(mode_t mode) {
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

inline FileInfo info_of(const struct stat &st) {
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

// The two below are defined with the cleanup of a temporary file
// (platform_posix_replace.cpp).

// Removes the pending temporary file, if any, and dies of `sig` as if no
// handler had been installed.
void remove_pending_and_reraise(int sig);
// The asynchronous signals that would end the process.
sigset_t cleanup_set();

}  // namespace tessa::platform::posix
