#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <psapi.h>

#include <map>
#include <random>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessa::test {

namespace {

// Test paths are UTF-8, as the programs' are; a narrow std::string path
// would mean the ANSI code page to the Windows C++ library.
std::filesystem::path native_path(const std::string &path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

#ifndef _WIN32

// Replaces the process by the program args[0]. A cross build's tests run
// under an emulator, and the system cannot start a program built for the
// target by itself (ENOEXEC): such a program is started through the emulator
// instead, as a system with the binary format registered would do.
[[noreturn]] void exec_args(char *const *args) {
    execv(args[0], args);
#ifdef TESSA_TEST_EMULATOR
    if (errno == ENOEXEC) {
        static const char *const emulator[] = TESSA_TEST_EMULATOR;
        const char *command[std::size(emulator) + 64];
        std::size_t n = 0;
        for (const char *word : emulator) {
            command[n++] = word;
        }
        for (std::size_t i = 0; args[i] != nullptr && n + 1 < std::size(command); ++i) {
            command[n++] = args[i];
        }
        command[n] = nullptr;
        execv(command[0], const_cast<char *const *>(command));
    }
#endif
    _exit(127);
}

std::vector<char *> c_args(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

#endif

}  // namespace

#ifdef _WIN32

namespace {

std::wstring widen(const std::string &text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled where they precede a quote.
void append_quoted(std::wstring &line, const std::wstring &arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The test's own environment with the NAME=VALUE additions, as the block
// CreateProcessW takes (names compared without regard to case, as Windows does).
std::wstring environment_with(const std::vector<std::string> &additions) {
    struct NoCase {
        bool operator()(const std::wstring &a, const std::wstring &b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> entries;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry(p);
        const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\\dir" entries start with '='
        entries[entry.substr(0, eq)] = entry;
    }
    FreeEnvironmentStringsW(block);
    for (const std::string &e : additions) {
        const std::wstring entry = widen(e);
        entries[entry.substr(0, entry.find(L'='))] = entry;
    }
    std::wstring out;
    for (const auto &[name, entry] : entries) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

void read_all(HANDLE pipe, std::string *sink) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        sink->append(buf, n);
    }
    CloseHandle(pipe);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    if (options.in_child) {
        ADD_FAILURE() << "in_child needs fork(); the test should be skipped on Windows";
        return {};
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return {};
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);

    std::wstring command_line;
    for (const std::string &a : argv) {
        if (!command_line.empty()) {
            command_line += L' ';
        }
        append_quoted(command_line, widen(a));
    }
    std::wstring environment = environment_with(options.env);
    const std::wstring cwd = widen(options.cwd);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION child{};
    const std::wstring program = widen(argv[0]);
    // wine, under load, now and then fails a start with ERROR_INTERNAL_ERROR
    // before the program runs at all; such a start is tried again.
    BOOL started = FALSE;
    DWORD start_error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
        started = CreateProcessW(
            program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | (options.no_console ? DETACHED_PROCESS : 0),
            environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
        start_error = GetLastError();
        if (started || start_error != ERROR_INTERNAL_ERROR) {
            break;
        }
        Sleep(200);
    }
    // Only the child holds the write ends now, so the reads end when it does.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) {
        CloseHandle(null_in);
    }
    ProcessResult result;
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        ADD_FAILURE() << "CreateProcessW(" << argv[0] << ") failed: " << start_error;
        return result;
    }
    // Both pipes drain at once, so a child filling one never waits on the other.
    std::thread err_reader(read_all, err_read, &result.err);
    read_all(out_read, &result.out);
    err_reader.join();
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result.exit_status = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory)) {
        result.peak_memory = memory.PeakPagefileUsage;
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return result;
}

#else

std::string shell_command(const std::string &path) {
    std::vector<std::string> words;
#ifdef TESSA_TEST_EMULATOR
    words = TESSA_TEST_EMULATOR;
#endif
    words.push_back(path);
    std::string line;
    for (const std::string &word : words) {
        line += (line.empty() ? "'" : " '");
        for (char c : word) {
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

void exec_program(const std::vector<std::string> &argv) {
    exec_args(c_args(argv).data());
}

ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const std::vector<char *> args = c_args(argv);

    const pid_t pid = fork();
    if (pid == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(127);
        }
        for (const std::string &e : options.env) {
            putenv(const_cast<char *>(e.c_str()));
        }
        if (options.in_child) {
            options.in_child();
        }
        exec_args(args.data());
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

#endif

ProcessResult run_program(const std::string &path, const std::vector<std::string> &args,
                          const ProcessOptions &options) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, options);
}

std::string read_file(const std::string &path) {
    std::ifstream in(native_path(path), std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(native_path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

TempDir::TempDir() {
    std::string base = ::testing::TempDir();
    if (base.empty() || (base.back() != '/' && base.back() != '\\')) {
        base += '/';
    }
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::string candidate = base + "tessa-" + std::to_string(random());
        std::error_code ec;
        if (std::filesystem::create_directory(native_path(candidate), ec)) {
            path_ = candidate;
        }
    }
    if (path_.empty()) {
        ADD_FAILURE() << "cannot create a temporary directory under " << base;
    }
#else
    std::string templ = base + "tessa-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = templ;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away so removal succeeds.
    const std::filesystem::path root = native_path(path_);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
#ifdef _WIN32
    // A read-only file cannot be deleted on Windows until it is made writable.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    }
#endif
    std::filesystem::remove_all(root, ec);
}

}  // namespace tessa::test
