// Runs a program as a child process and captures what it prints, for the
// end-to-end tests of the real binaries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessa::test {

struct ProcessResult {
    int exit_status = -1;           // exit code, or -1 when killed by a signal
    int signal = 0;                 // the terminating signal, if any
    std::string out;                // everything written to standard output
    std::string err;                // everything written to standard error
    std::uint64_t peak_memory = 0;  // Windows: the most memory the child committed
};

struct ProcessOptions {
    std::string cwd;                 // empty: the test's own
    std::function<void()> in_child;  // runs after fork, before exec (rlimits...)
    std::vector<std::string> env;    // extra NAME=VALUE entries
    bool no_console = false;         // Windows: started without a console (detached)
};

// Runs argv[0] with the arguments argv, standard input from /dev/null, and
// waits for it to finish. In a cross build, a program the system cannot start
// itself (one built for the target) runs through the emulator.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// Runs argv[0] with the arguments argv in place of the calling process, a
// forked child, as run_process does; exits with status 127 when that fails.
[[noreturn]] void exec_program(const std::vector<std::string> &argv);

// The start of a shell command that runs the program built at path: the path
// single-quoted, after the emulator's words in a cross build (a shell cannot
// start the target's programs by itself).
std::string shell_command(const std::string &path);

// Whole-file helpers for fixtures; read_file fails the test on error.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// A fresh empty directory under the test temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace tessa::test
