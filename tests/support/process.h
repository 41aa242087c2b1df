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
};

// Runs argv[0] with the arguments argv, standard input from /dev/null, and
// waits for it to finish.
ProcessResult run_process(const std::vector<std::string> &argv, const ProcessOptions &options = {});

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
