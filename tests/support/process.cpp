#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessa::test {

namespace {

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

}  // namespace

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

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

TempDir::TempDir() {
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    std::string templ = base + "tessa-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test may have taken away so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tessa::test
