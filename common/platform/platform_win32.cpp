// The platform layer on the wide-character Win32 API.
//
// Every file is opened in binary: the Win32 calls never translate line ends,
// only the C runtime's text mode does, and nothing here goes through it.
// Paths arrive in UTF-8 and are converted to UTF-16; both forward and back
// slashes separate their parts. Windows error codes are mapped onto the errno
// values the rest of the programs speak, and system_error_text() spells those
// exactly as the GNU C library does, so that a failure prints the same line
// on Windows as on Linux.
#include "common/platform/platform.h"

#include "common/platform/device_name.h"
#include "common/platform/internal/output_os.h"
#include "common/platform/temp_name.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
// winerror.h names success NO_ERROR, as error.h does; Windows' own codes are
// spelled ERROR_SUCCESS here.
#undef NO_ERROR

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tessa::platform {

namespace {

// The text Windows itself shows for a sharing violation. Spelled out here
// rather than asked of FormatMessageW so that it reads the same on every
// Windows language and version.
constexpr const char IN_USE_TEXT[] =
    "The process cannot access the file because it is being used by another process";

// ReadFile and WriteFile take 32-bit lengths; larger requests go in pieces.
constexpr std::size_t MAX_CHUNK = std::size_t{1} << 30;

HANDLE to_handle(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

FileHandle from_handle(HANDLE handle) {
    return reinterpret_cast<FileHandle>(handle);
}

// The system's own message for a code, without the line end and final period
// FormatMessageW adds, so that it fits the "<path>: <text>" line.
std::string format_message(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size,
                                nullptr, nullptr);
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    if (out.empty()) {
        out = "Windows error " + std::to_string(code);
    }
    return out;
}

// The errno value for a Windows error code, or 0 when it has none that
// says the same thing.
int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME:  // a name Windows cannot hold cannot exist
        case ERROR_DIRECTORY:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:             // writing to a pipe whose reader has gone
        case ERROR_PIPE_NOT_CONNECTED:  // the same, as wine reports it
            return EPIPE;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
            return EIO;
        default:
            return 0;
    }
}

// An Error for a Windows error code. A file held open by another program
// (the one failure Linux has no counterpart for) keeps Windows' own wording,
// which says what to do about it; so does every code without an errno value.
Error win32_error(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
        code == ERROR_UNABLE_TO_REMOVE_REPLACED) {
        return Error{ErrorKind::System, EBUSY, 0, IN_USE_TEXT};
    }
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) {
        return Error::no_memory();
    }
    const int mapped = errno_of(code);
    if (mapped != 0) {
        return Error::system(mapped);
    }
    return Error{ErrorKind::System, EIO, 0, format_message(code)};
}

Error last_error() {
    return win32_error(GetLastError());
}

// UTF-8 to UTF-16. A path that is not UTF-8 cannot name a Windows file.
Error widen(const char *text, std::wstring *out) {
    out->clear();
    const std::size_t length = std::strlen(text);
    if (length == 0) {
        return NO_ERROR;
    }
    if (length > 0x7fffffff) {
        return Error::system(ENAMETOOLONG);
    }
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text,
                                         static_cast<int>(length), nullptr, 0);
    if (size <= 0) {
        return Error::system(EILSEQ);
    }
    out->resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out->data(),
                        size);
    return NO_ERROR;
}

bool is_directory(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An open that failed for want of a folder, as Linux says it: "Not a
// directory" when a component of the path is a file, where Windows says only
// that the path was not found.
Error open_error(DWORD code, const std::wstring &path) {
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
        std::wstring prefix = path;
        for (;;) {
            const std::size_t slash = prefix.find_last_of(L"/\\");
            if (slash == std::wstring::npos || slash == 0) {
                break;
            }
            prefix.resize(slash);
            const DWORD attributes = GetFileAttributesW(prefix.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    return Error::system(ENOTDIR);
                }
                break;
            }
        }
    }
    return win32_error(code);
}

bool handle_is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW with the errors a POSIX open would give: Windows refuses to
// open a directory for writing with "access denied" where Linux says EISDIR.
Error create_file(const char *path, DWORD access, DWORD disposition, DWORD flags, FileHandle *out) {
    *out = NO_FILE;
    std::wstring wide;
    if (Error e = widen(path, &wide)) {
        return e;
    }
    if (wide.empty()) {
        return Error::system(ENOENT);
    }
    const HANDLE handle = CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && is_directory(wide)) {
            return Error::system(EISDIR);
        }
        return open_error(code, wide);
    }
    *out = from_handle(handle);
    return NO_ERROR;
}

// A failed read or write, as Linux would report it: a directory opened for
// reading cannot be read (EISDIR), and a pipe whose other end has gone is the
// end of the input when reading.
Error io_error(HANDLE handle) {
    const DWORD code = GetLastError();
    if ((code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED) &&
        handle_is_directory(handle)) {
        return Error::system(EISDIR);
    }
    return win32_error(code);
}

bool is_disk_file(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_DISK;
}

// One call of ReadFile or WriteFile (`call`) on at most MAX_CHUNK bytes of buf,
// at the file position (offset == nullptr) or at *offset; *moved is the count
// it transferred.
template <typename Call, typename Buffer>
BOOL transfer_once(Call call, HANDLE handle, Buffer buf, std::size_t length,
                   const std::uint64_t *offset, DWORD *moved) {
    const DWORD want = static_cast<DWORD>(std::min(length, MAX_CHUNK));
    if (offset == nullptr) {
        return call(handle, buf, want, moved, nullptr);
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
    return call(handle, buf, want, moved, &at);
}

// Reads into buf at the file position (offset == nullptr) or at *offset.
// End of a pipe's input counts as end of file.
Error read_once(HANDLE handle, void *buf, std::size_t length, const std::uint64_t *offset,
                std::size_t *got) {
    *got = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return Error::system(EBADF);  // a standard stream the process was not given
    }
    DWORD n = 0;
    if (!transfer_once(ReadFile, handle, buf, length, offset, &n)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            return NO_ERROR;
        }
        SetLastError(code);
        return io_error(handle);
    }
    *got = n;
    return NO_ERROR;
}

// Writes from buf at the file position (offset == nullptr) or at *offset.
// A write that succeeds without taking a byte is reported as a full disk.
Error write_once(HANDLE handle, const void *buf, std::size_t length, const std::uint64_t *offset,
                 std::size_t *put) {
    *put = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return Error::system(EBADF);
    }
    DWORD n = 0;
    if (!transfer_once(WriteFile, handle, buf, length, offset, &n)) {
        return io_error(handle);
    }
    if (n == 0) {
        return Error::system(ENOSPC);
    }
    *put = n;
    return NO_ERROR;
}

// ReadFile and WriteFile at an offset move the file position of a handle
// opened for synchronous I/O; the positioned calls put it back. The lock keeps
// two threads reading one handle at offsets from restoring each other's
// positions (Windows serialises I/O on such a handle anyway).
SRWLOCK position_lock = SRWLOCK_INIT;

class PositionKeeper {
  public:
    explicit PositionKeeper(HANDLE handle) : handle_(handle) {
        AcquireSRWLockExclusive(&position_lock);
        LARGE_INTEGER zero{};
        kept_ = SetFilePointerEx(handle_, zero, &saved_, FILE_CURRENT) != 0;
    }
    ~PositionKeeper() {
        if (kept_) {
            SetFilePointerEx(handle_, saved_, nullptr, FILE_BEGIN);
        }
        ReleaseSRWLockExclusive(&position_lock);
    }
    PositionKeeper(const PositionKeeper &) = delete;
    PositionKeeper &operator=(const PositionKeeper &) = delete;

  private:
    HANDLE handle_;
    LARGE_INTEGER saved_{};
    bool kept_ = false;
};

Error fill(HANDLE handle, void *buf, std::size_t length, const std::uint64_t *offset,
           std::size_t *got) {
    auto *p = static_cast<unsigned char *>(buf);
    *got = 0;
    while (*got < length) {
        std::size_t n = 0;
        std::uint64_t at = offset != nullptr ? *offset + *got : 0;
        if (Error e = read_once(handle, p + *got, length - *got, offset ? &at : nullptr, &n)) {
            return e;
        }
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return NO_ERROR;
}

Error drain(HANDLE handle, const void *buf, std::size_t length, const std::uint64_t *offset) {
    const auto *p = static_cast<const unsigned char *>(buf);
    std::size_t done = 0;
    while (done < length) {
        std::size_t n = 0;
        std::uint64_t at = offset != nullptr ? *offset + done : 0;
        if (Error e = write_once(handle, p + done, length - done, offset ? &at : nullptr, &n)) {
            return e;
        }
        done += n;
    }
    return NO_ERROR;
}

}  // namespace

// ---- files ------------------------------------------------------------

Error open_read(const char *path, FileHandle *out) {
    // Backup semantics lets a directory be opened, as on Linux; reading it
    // then fails with EISDIR.
    return create_file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, out);
}

// Windows opens a named pipe without waiting for its other end.
Error open_read_now(const char *path, FileHandle *out) {
    return open_read(path, out);
}

Error open_read_write(const char *path, FileHandle *out) {
    if (Error e = create_file(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, out)) {
        return e;
    }
    // Windows refuses to write a read-only file, even to an administrator;
    // asked here as well because wine, run as root, lets the open through.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(to_handle(*out), &info) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(to_handle(*out));
        *out = NO_FILE;
        return Error::system(EACCES);
    }
    return NO_ERROR;
}

Error open_write(const char *path, FileHandle *out) {
    return create_file(path, GENERIC_WRITE, CREATE_ALWAYS, 0, out);
}

Error close_file(FileHandle file) {
    if (CloseHandle(to_handle(file)) == 0) {
        return last_error();
    }
    return NO_ERROR;
}

// Windows' byte-range locks are mandatory: a lock on the file's contents
// would make every other handle's write fail, the writing handle of the very
// process that took it included. The lock is taken on the last byte of the
// 64-bit offset range instead, which no data ever occupies: it keeps out only
// others that lock the same way, as an advisory lock would.
Error lock_file(FileHandle file) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0xFFFFFFFFu;
    if (LockFileEx(to_handle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) == 0) {
        return last_error();
    }
    return NO_ERROR;
}

Error file_info(FileHandle file, FileInfo *out) {
    *out = FileInfo{};
    const HANDLE handle = to_handle(file);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) {
        return last_error();
    }
    if (type == FILE_TYPE_CHAR) {
        out->kind = FileKind::Device;
        out->permissions = 0666;
        return NO_ERROR;
    }
    if (type == FILE_TYPE_PIPE) {
        out->kind = FileKind::Pipe;
        out->permissions = 0666;
        return NO_ERROR;
    }
    if (type != FILE_TYPE_DISK) {
        out->kind = FileKind::Other;
        return NO_ERROR;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return last_error();
    }
    out->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                        : FileKind::Regular;
    out->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out->permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    out->device = info.dwVolumeSerialNumber;
    out->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return NO_ERROR;
}

Error path_info(const char *path, FileInfo *out) {
    FileHandle file;
    // No access asked for: only the file's attributes are read, which even a
    // file another program holds open without sharing allows.
    if (Error e = create_file(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, &file)) {
        return e;
    }
    Error e = file_info(file, out);
    CloseHandle(to_handle(file));
    return e;
}

// ---- block I/O --------------------------------------------------------

Error read_full(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    return fill(to_handle(file), buf, length, nullptr, got);
}

Error read_some(FileHandle file, void *buf, std::size_t length, std::size_t *got) {
    *got = 0;
    if (length == 0) {
        return NO_ERROR;
    }
    return read_once(to_handle(file), buf, length, nullptr, got);
}

Error pread_full(FileHandle file, void *buf, std::size_t length, std::uint64_t offset,
                 std::size_t *got) {
    const HANDLE handle = to_handle(file);
    if (!is_disk_file(handle)) {
        *got = 0;
        return Error::system(ESPIPE);
    }
    PositionKeeper keep(handle);
    return fill(handle, buf, length, &offset, got);
}

Error write_full(FileHandle file, const void *buf, std::size_t length) {
    return drain(to_handle(file), buf, length, nullptr);
}

Error pwrite_full(FileHandle file, const void *buf, std::size_t length, std::uint64_t offset) {
    const HANDLE handle = to_handle(file);
    if (!is_disk_file(handle)) {
        return Error::system(ESPIPE);
    }
    PositionKeeper keep(handle);
    return drain(handle, buf, length, &offset);
}

Error seek(FileHandle file, std::uint64_t offset) {
    const HANDLE handle = to_handle(file);
    if (!is_disk_file(handle)) {
        return Error::system(ESPIPE);
    }
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return Error::system(EINVAL);
    }
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) == 0) {
        return last_error();
    }
    return NO_ERROR;
}

void advise_sequential(FileHandle, std::uint64_t, std::uint64_t) {
    // Windows takes this hint only when a file is opened
    // (FILE_FLAG_SEQUENTIAL_SCAN); its read-ahead already follows a
    // sequential reader.
}

// ---- reading a file through memory ------------------------------------

// Not used here: a page of a mapped view that cannot be read raises an
// exception the C++ code above could not turn into an error, so the file is
// read into memory instead.
std::size_t view_alignment() {
    return 64 * 1024;  // the system's allocation granularity
}

Error map_view(FileHandle, std::uint64_t, std::size_t, bool, FileView *) {
    return Error::system(ENOSYS);
}

bool view_read_failed(const FileView &) {
    return false;
}

void unmap_view(const FileView &) {}

// ---- replacing a file -------------------------------------------------
//
// The steps OutputFile (output_file.cpp) takes, as Windows takes them.
// Windows cannot create a file without a name: the temporary file is
// ".<program>.XXXXXXXX" beside the target, hidden until the commit gives it
// the target's attributes, and marked for deletion from the start so that it
// goes with the process however that ends. At the commit the mark is taken
// back and the file put in place by ReplaceFileW (which keeps the replaced
// file's attributes, security and creation time) or, for a new name, renamed
// through its handle. The console control handler removes it on Ctrl-C,
// Ctrl-Break and the console closing where the deletion mark could not be
// set, and during the commit. A device name (device_name.h) is the device
// in any folder: the console's screen or the null device, the ports and
// printers among them refused.

namespace {

// ".<program>." (temp_name.h), which is ASCII, in UTF-16.
std::wstring wide_temp_prefix() {
    const char *prefix = temp_prefix();
    return std::wstring(prefix, prefix + std::strlen(prefix));
}

// The temporary file the console control handler removes on Ctrl-C,
// Ctrl-Break or the console window closing. The handler runs on a thread of
// its own, so the pending name only changes under the lock; the handler takes
// the lock and never gives it back, so that no commit can slip in while the
// process ends.
CRITICAL_SECTION pending_lock;
INIT_ONCE pending_once = INIT_ONCE_STATIC_INIT;
std::wstring *pending_temp = nullptr;  // owned by the Place that set it

BOOL WINAPI remove_pending_on_interrupt(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        EnterCriticalSection(&pending_lock);
        if (pending_temp != nullptr) {
            // Our own handle allows deletion, so the name goes now and the
            // file itself when the process closes the handle.
            DeleteFileW(pending_temp->c_str());
        }
    }
    return FALSE;  // on to the default handler, which ends the process
}

BOOL CALLBACK setup_pending(INIT_ONCE *, void *, void **) {
    InitializeCriticalSection(&pending_lock);
    SetConsoleCtrlHandler(remove_pending_on_interrupt, TRUE);
    return TRUE;
}

class PendingLock {
  public:
    PendingLock() {
        InitOnceExecuteOnce(&pending_once, setup_pending, nullptr, nullptr);
        EnterCriticalSection(&pending_lock);
    }
    ~PendingLock() { LeaveCriticalSection(&pending_lock); }
    PendingLock(const PendingLock &) = delete;
    PendingLock &operator=(const PendingLock &) = delete;
};

// UTF-16 to UTF-8.
std::string narrow(const wchar_t *text, std::size_t length) {
    std::string out;
    if (length == 0 || length > 0x7fffffff) {
        return out;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                            nullptr);
    }
    return out;
}

std::wstring directory_of(const std::wstring &path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    if (slash == std::wstring::npos) {
        // "C:name" lies in the current directory of drive C.
        if (path.size() >= 2 && path[1] == L':') {
            return path.substr(0, 2);
        }
        return L".";
    }
    return path.substr(0, slash + 1);
}

// The full path of the file open as `handle`, as the system finally reaches
// it: through every symbolic link and junction on the way, whether or not
// the file system reports them as reparse points.
bool final_path(HANDLE handle, std::wstring *out) {
    const DWORD need = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (need == 0) {
        return false;
    }
    out->resize(need);
    const DWORD got = GetFinalPathNameByHandleW(handle, out->data(), need, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= need) {
        return false;
    }
    out->resize(got);
    return true;
}

// Makes sure `size` bytes fit in the file without changing what it holds:
// clusters are allocated past the end of the data and kept while the handle
// is open. Returns the Windows error, or ERROR_SUCCESS, with "the file system
// cannot reserve" taken as success (the write then finds out about the room).
DWORD reserve_range(HANDLE handle, std::uint64_t size) {
    LARGE_INTEGER now;
    if (size == 0 || GetFileSizeEx(handle, &now) == 0 ||
        size <= static_cast<std::uint64_t>(now.QuadPart) ||
        size > static_cast<std::uint64_t>(INT64_MAX)) {
        return ERROR_SUCCESS;  // an allocation below the end would cut the file
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation) !=
        0) {
        return ERROR_SUCCESS;
    }
    const DWORD code = GetLastError();
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_FILE_TOO_LARGE
               ? code
               : ERROR_SUCCESS;
}

// The device a path names by a device name (device_name.h): the console's
// screen, whatever the standard output is, or the null device. The other
// device names are refused: they would write to a port or a printer and
// report success.
Error open_named_device(WindowsDevice device, HANDLE *out) {
    *out = INVALID_HANDLE_VALUE;
    if (device == WindowsDevice::Reserved) {
        return Error::message("a reserved device name on Windows");
    }
    if (device == WindowsDevice::Null) {
        *out = CreateFileW(L"\\\\.\\NUL", GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        return *out == INVALID_HANDLE_VALUE ? last_error() : NO_ERROR;
    }
    // A process started without a console (a service, a detached or GUI
    // parent) has no screen to open; asking the mode tells a real console
    // from a handle that merely opened.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
        if (console != INVALID_HANDLE_VALUE) {
            CloseHandle(console);
        }
        return Error::message("no console to write to");
    }
    *out = console;
    return NO_ERROR;
}

// Marks an open file for deletion when its last handle closes, or takes the
// mark back. The handle needs DELETE access.
bool set_delete_pending(HANDLE handle, bool pending) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Gives an open file the name `to` (a full path), replacing a file of that
// name: the file renamed is the one open, whatever happened to its name
// meanwhile. The handle needs DELETE access.
bool rename_by_handle(HANDLE handle, const std::wstring &to) {
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, to.c_str(), bytes + sizeof(wchar_t));
    return SetFileInformationByHandle(handle, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

struct output_os::Place {
    std::wstring target;          // the target's full path, links resolved
    DWORD attributes = 0;         // the target's attributes the new file takes on
    std::wstring temp;            // the temporary file, while there is one
    bool delete_pending = false;  // the temporary file goes when its handle closes

    Place() = default;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    ~Place() { remove_temp(*this); }
};

void output_os::PlaceDeleter::operator()(Place *place) const {
    delete place;
}

std::uint64_t output_os::name_seed() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40) ^
           static_cast<std::uint64_t>(now.QuadPart);
}

std::string output_os::environment(const char *name) {
    std::wstring wide;
    if (widen(name, &wide) || wide.empty()) {
        return {};
    }
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD n =
            GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            return {};
        }
        if (n < value.size()) {
            return narrow(value.data(), n);
        }
        value.resize(n);  // n counts the terminating zero when the value did not fit
    }
}

// Windows ends no process for writing past a size limit: nothing to set.
void output_os::begin_output() {}

void output_os::end_output() {}

Error output_os::duplicate_descriptor(int fd, FileHandle *out) {
    HANDLE which = nullptr;
    if (fd == 0) {
        which = GetStdHandle(STD_INPUT_HANDLE);
    } else if (fd == 1) {
        which = GetStdHandle(STD_OUTPUT_HANDLE);
    } else if (fd == 2) {
        which = GetStdHandle(STD_ERROR_HANDLE);
    } else {
        // A descriptor of the C runtime, which a parent may pass on.
        const intptr_t os = _get_osfhandle(fd);
        which = os == -1 ? nullptr : reinterpret_cast<HANDLE>(os);
    }
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (which == nullptr || which == INVALID_HANDLE_VALUE ||
        DuplicateHandle(GetCurrentProcess(), which, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0) {
        return Error::system(EBADF);
    }
    *out = from_handle(copy);
    return NO_ERROR;
}

Error output_os::open_device_name(const char *path, FileHandle *out, bool *device) {
    // A device name means the device in any folder and with any extension:
    // decided on the name alone, before anything opens the path.
    const WindowsDevice which = windows_device_name(path);
    *device = which != WindowsDevice::None;
    if (!*device) {
        return NO_ERROR;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    Error e = open_named_device(which, &handle);
    if (!e) {
        *out = from_handle(handle);
    }
    return e;
}

// A device (NUL, CON) or a named pipe, opened as it is.
Error output_os::open_stream(const char *path, FileHandle *out, bool *seekable) {
    *seekable = false;
    return create_file(path, GENERIC_WRITE, OPEN_EXISTING, 0, out);
}

Error output_os::probe(const char *path, Probe *out) {
    std::wstring wide;
    if (Error e = widen(path, &wide)) {
        return e;
    }
    if (wide.empty()) {
        return Error::system(ENOENT);
    }
    // The full path: wine's ReplaceFileW fails on relative ones, and the
    // temporary file's folder is then plain to see.
    const DWORD full_length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (full_length > 0) {
        std::wstring full(full_length, L'\0');
        const DWORD got = GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr);
        if (got > 0 && got < full_length) {
            full.resize(got);
            wide = std::move(full);
        }
    }
    PlacePtr place(new (std::nothrow) Place);
    if (!place) {
        return Error::no_memory();
    }
    place->target = wide;
    // What is there now? Asking for no access sees even a file another
    // program holds without sharing.
    const HANDLE existing =
        CreateFileW(wide.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            return open_error(code, wide);
        }
        out->found = Found::Nothing;
        out->place = std::move(place);
        return NO_ERROR;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk =
        GetFileType(existing) == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info);
    // The file itself, wherever links led the open: replacing it keeps a
    // link a link to the new file, as on POSIX systems.
    std::wstring resolved;
    const bool resolved_ok = disk && final_path(existing, &resolved);
    CloseHandle(existing);
    if (!disk) {
        out->found = Found::Other;  // a device (NUL, CON) or a named pipe
        return NO_ERROR;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Error::system(EISDIR);
    }
    // Wine, run as root, would let the write probe below through.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        out->found = Found::Regular;
        out->read_only = true;
        return NO_ERROR;
    }
    if (resolved_ok) {
        place->target = resolved;
    }
    // The user must be allowed to write the file, and no other program may
    // hold it in a way that forbids writing it: found now, before a byte is
    // written, rather than at the end.
    const HANDLE probe = CreateFileW(place->target.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    CloseHandle(probe);
    // Replacing it also needs the right to delete it, which a program holding
    // it open rarely shares: refused now, rather than at the end. A user
    // without that right writes it in place.
    const HANDLE replace = CreateFileW(place->target.c_str(), GENERIC_WRITE | DELETE, SHARE_ALL,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD refused = replace == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (replace != INVALID_HANDLE_VALUE) {
        CloseHandle(replace);
    }
    if (refused != ERROR_SUCCESS && refused != ERROR_ACCESS_DENIED) {
        return win32_error(refused);
    }
    place->attributes =
        info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    // A file with several names is written in place too: a rename would give
    // this name a new file and leave the others with the old contents.
    out->replaceable = refused == ERROR_SUCCESS && info.nNumberOfLinks <= 1;
    out->found = Found::Regular;
    out->place = std::move(place);
    return NO_ERROR;
}

Error output_os::open_in_place(Place &place, FileHandle *out) {
    const HANDLE handle = CreateFileW(place.target.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    *out = from_handle(handle);
    (void)lock_file(*out);
    return NO_ERROR;
}

Error output_os::create_temp(Place &place, const std::string &name, FileHandle *out) {
    std::wstring wide_name;
    if (Error e = widen(name.c_str(), &wide_name)) {
        return e;
    }
    const std::wstring directory = directory_of(place.target);
    const std::wstring separator = directory.empty() || directory.back() == L'/' ||
                                           directory.back() == L'\\' || directory.back() == L':'
                                       ? L""
                                       : L"\\";
    PendingLock lock;  // Ctrl-C must not fall between creating and recording
    const std::wstring temp = directory + separator + wide_name;
    // Others may read the file while it is written but not change it;
    // deletion stays allowed so the interrupt handler can remove it. Hidden
    // until the commit gives it the target's attributes.
    const HANDLE handle = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    place.temp = temp;
    // Deleted from the start: the system removes the file when its last
    // handle closes, however the process ends (End task, a kill, a crash),
    // and lets no one else open it meanwhile. rename_temp() takes the
    // deletion back just before the file takes the target's place. (Not
    // FILE_FLAG_DELETE_ON_CLOSE, which cannot be taken back.) Where the file
    // system refuses, the console handler still removes the file on Ctrl-C.
    place.delete_pending = set_delete_pending(handle, true);
    pending_temp = &place.temp;
    *out = from_handle(handle);
    return NO_ERROR;
}

// Windows has no file without a name.
Error output_os::create_unnamed_temp(Place &, FileHandle *) {
    return Error::system(ENOSYS);
}

bool output_os::temp_unnamed(const Place &) {
    return false;
}

Error output_os::name_temp(Place &, FileHandle, const std::string *) {
    return Error::system(EINVAL);
}

// The attributes are set at the rename, and ReplaceFileW keeps the rest.
bool output_os::take_on_target(Place &, FileHandle) {
    return true;
}

// A new name is given to the open file itself. Otherwise the temporary file
// is closed before it is renamed, so that nothing of it is left to a handle
// of this process.
Error output_os::rename_temp(Place &place, FileHandle *temp, bool exists, bool sync,
                             bool *refused) {
    *refused = false;
    const HANDLE handle = to_handle(*temp);
    *temp = NO_FILE;
    // The deletion is taken back only now: from here until the file has the
    // target's name, a kill leaves it behind (the console handler still
    // removes it on Ctrl-C), as an unnamed file linked in for the rename
    // would be elsewhere.
    if (place.delete_pending) {
        if (!set_delete_pending(handle, false)) {
            Error e = last_error();
            CloseHandle(handle);  // the file goes with it
            remove_temp(place);
            return e;
        }
        place.delete_pending = false;
    }
    if (!exists) {
        // A new name: the open file itself takes it, without its "hidden".
        PendingLock lock;
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        (void)SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
        if (rename_by_handle(handle, place.target)) {
            if (pending_temp == &place.temp) {
                pending_temp = nullptr;
            }
            place.temp.clear();
            // With `sync` the new name is on the disk too; closing can
            // still report a write the system deferred.
            const bool named = !sync || FlushFileBuffers(handle) != 0;
            const DWORD name_code = named ? ERROR_SUCCESS : GetLastError();
            if (CloseHandle(handle) == 0 || !named) {
                return named ? last_error() : win32_error(name_code);
            }
            return NO_ERROR;
        }
        // Otherwise by its name, as below, which says why that fails too.
    }
    if (CloseHandle(handle) == 0) {
        Error e = last_error();
        remove_temp(place);
        return e;
    }
    PendingLock lock;
    // Hidden, system and the like belong to the file's place in the folder,
    // not to its contents; set before the swap, as not every ReplaceFileW
    // carries them over (wine's does not). This also lifts the temporary
    // file's own "hidden".
    SetFileAttributesW(place.temp.c_str(),
                       place.attributes != 0 ? place.attributes : FILE_ATTRIBUTE_NORMAL);
    // ReplaceFileW keeps the replaced file's attributes, security and
    // creation time. A new target is a plain rename, written through so that
    // the name is on disk when the program reports success.
    const BOOL moved = exists ? ReplaceFileW(place.target.c_str(), place.temp.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : MoveFileExW(place.temp.c_str(), place.target.c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    DWORD code = moved != 0 ? ERROR_SUCCESS : GetLastError();
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        // Without a backup name this means the old file is gone and the new
        // one still has its temporary name: it takes the target's now.
        code = MoveFileExW(place.temp.c_str(), place.target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                   ? ERROR_SUCCESS
                   : GetLastError();
    }
    if (code == ERROR_SUCCESS) {
        if (pending_temp == &place.temp) {
            pending_temp = nullptr;
        }
        place.temp.clear();
        return NO_ERROR;
    }
    // The user may write the file but not replace it (no right to delete it,
    // or a folder that refuses): its contents are copied over it instead.
    *refused = exists && code == ERROR_ACCESS_DENIED;
    if (!*refused) {
        remove_temp(place);
    }
    return win32_error(code);
}

Error output_os::temp_for_copy(Place &place, FileHandle *temp) {
    // Shared for deletion, so that its name can go while the copy reads it.
    const HANDLE handle = CreateFileW(place.temp.c_str(), GENERIC_READ | DELETE, SHARE_ALL, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return last_error();
    }
    // Marked for deletion again, so that the source of the copy goes with
    // the process whenever it ends.
    (void)set_delete_pending(handle, true);
    *temp = from_handle(handle);
    return NO_ERROR;
}

void output_os::remove_temp(Place &place) {
    if (place.temp.empty()) {
        return;
    }
    PendingLock lock;
    DeleteFileW(place.temp.c_str());
    if (pending_temp == &place.temp) {
        pending_temp = nullptr;
    }
    place.temp.clear();
}

// Windows has no asynchronous signals to hold: the console's handler runs on
// a thread of its own, and the pending name changes only under its lock.
void output_os::hold_signals() {}

void output_os::release_signals() {}

// Allocating past the end of the data changes nothing the file holds, so a
// failure leaves it as it was.
Error output_os::reserve(FileHandle file, std::uint64_t size) {
    const DWORD code = reserve_range(to_handle(file), size);
    return code == ERROR_SUCCESS ? NO_ERROR : win32_error(code);
}

Error output_os::cut_here(FileHandle file) {
    if (SetEndOfFile(to_handle(file)) == 0) {
        return last_error();
    }
    return NO_ERROR;
}

Error output_os::flush_to_disk(FileHandle file) {
    if (FlushFileBuffers(to_handle(file)) == 0) {
        return last_error();
    }
    return NO_ERROR;
}

std::string temp_directory() {
    wchar_t directory[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) {
        return ".";
    }
    // Without the separator it ends in, as a message names a folder.
    if (length > 1 && (directory[length - 1] == L'\\' || directory[length - 1] == L'/') &&
        directory[length - 2] != L':') {
        --length;
    }
    return narrow(directory, length);
}

Error open_anonymous_temp(FileHandle *out) {
    *out = NO_FILE;
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) {
        return last_error();
    }
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && code == ERROR_FILE_EXISTS; ++attempt) {
        std::wstring name = std::wstring(directory) + wide_temp_prefix();
        for (const char c : output_os::temp_suffix()) {
            name += static_cast<wchar_t>(c);
        }
        // Delete-on-close: the system removes it when the last handle goes,
        // including when the process is killed.
        const HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, SHARE_ALL, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *out = from_handle(handle);
            return NO_ERROR;
        }
        code = GetLastError();
    }
    return win32_error(code);
}

// ---- the process ------------------------------------------------------

FileHandle standard_input() {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? NO_FILE : from_handle(handle);
}

FileHandle standard_output() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? NO_FILE : from_handle(handle);
}

// Windows has no signal for a write to a pipe whose reader has gone: the
// write fails (ERROR_BROKEN_PIPE or ERROR_NO_DATA), which reads as EPIPE.
void ignore_broken_pipe() {}

// Windows has no asynchronous signals to steer: Ctrl-C and the console's
// close run on a thread of the system's own.
std::thread start_quiet_thread(std::function<void()> body) {
    return std::thread(std::move(body));
}

// The C runtime files the errors it has no errno for under EINVAL, a pipe
// whose reader has gone among them; the system's own code, still the thread's
// last error, says what happened.
Error stdio_error(int code) {
    if (code == EINVAL) {
        const int mapped = errno_of(GetLastError());
        if (mapped != 0) {
            return Error::system(mapped);
        }
    }
    return Error::system(code);
}

// The C runtime's strerror() has its own wording on Windows ("No such file or
// directory" matches, "Illegal byte sequence" and many others do not); these
// are the GNU C library's texts, so that the lines match Linux word for word.
std::string system_error_text(int code) {
    switch (code) {
        case EPERM:
            return "Operation not permitted";
        case ENOENT:
            return "No such file or directory";
        case EINTR:
            return "Interrupted system call";
        case EIO:
            return "Input/output error";
        case ENXIO:
            return "No such device or address";
        case E2BIG:
            return "Argument list too long";
        case EBADF:
            return "Bad file descriptor";
        case EAGAIN:
            return "Resource temporarily unavailable";
        case ENOMEM:
            return "Cannot allocate memory";
        case EACCES:
            return "Permission denied";
        case EFAULT:
            return "Bad address";
        case EBUSY:
            return "Device or resource busy";
        case EEXIST:
            return "File exists";
        case EXDEV:
            return "Invalid cross-device link";
        case ENODEV:
            return "No such device";
        case ENOTDIR:
            return "Not a directory";
        case EISDIR:
            return "Is a directory";
        case EINVAL:
            return "Invalid argument";
        case ENFILE:
            return "Too many open files in system";
        case EMFILE:
            return "Too many open files";
        case ENOTTY:
            return "Inappropriate ioctl for device";
        case EFBIG:
            return "File too large";
        case ENOSPC:
            return "No space left on device";
        case ESPIPE:
            return "Illegal seek";
        case EROFS:
            return "Read-only file system";
        case EMLINK:
            return "Too many links";
        case EPIPE:
            return "Broken pipe";
        case EDOM:
            return "Numerical argument out of domain";
        case ERANGE:
            return "Numerical result out of range";
        case EDEADLK:
            return "Resource deadlock avoided";
        case ENAMETOOLONG:
            return "File name too long";
        case ENOLCK:
            return "No locks available";
        case ENOSYS:
            return "Function not implemented";
        case ENOTEMPTY:
            return "Directory not empty";
        case EILSEQ:
            return "Invalid or incomplete multibyte or wide character";
        case ELOOP:
            return "Too many levels of symbolic links";
        case EOVERFLOW:
            return "Value too large for defined data type";
        case ETXTBSY:
            return "Text file busy";
        case ENOTSUP:
            return "Operation not supported";
        case ECANCELED:
            return "Operation canceled";
        case ETIMEDOUT:
            return "Connection timed out";
        default:
            return "Unknown error " + std::to_string(code);
    }
}

// ---- the CPU ----------------------------------------------------------

const CpuFeatures &cpu_features() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#if defined(__x86_64__)
        __builtin_cpu_init();
        f.pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        f.vpclmul512 = f.pclmul && __builtin_cpu_supports("vpclmulqdq") &&
                       __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vl");
#elif defined(__aarch64__)
        f.pmull = IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) != 0;
#endif
        return f;
    }();
    return features;
}

}  // namespace tessa::platform
