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

// run_process of the program at `path` with the arguments `args`.
ProcessResult run_program(const std::string &path, const std::vector<std::string> &args,
                          const ProcessOptions &options = {});

// The programs under test. A suite names the programs it runs (PROGRAMS in
// tests/CMakeLists.txt), which defines their paths; those can be run here.
#ifdef TESSAPORT_PATH
inline ProcessResult tessaport(const std::vector<std::string> &args,
                               const ProcessOptions &options = {}) {
    return run_program(TESSAPORT_PATH, args, options);
}
#endif
#ifdef TESSAMEND_PATH
inline ProcessResult tessamend(const std::vector<std::string> &args,
                               const ProcessOptions &options = {}) {
    return run_program(TESSAMEND_PATH, args, options);
}
#endif
#ifdef TESSADUMP_PATH
inline ProcessResult tessadump(const std::vector<std::string> &args,
                               const ProcessOptions &options = {}) {
    return run_program(TESSADUMP_PATH, args, options);
}
#endif
#ifdef TESSAPACK_PATH
inline ProcessResult tessapack(const std::vector<std::string> &args,
                               const ProcessOptions &options = {}) {
    return run_program(TESSAPACK_PATH, args, options);
}
#endif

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

// What a file holds before a run that must keep it, or replace it whole.
inline const std::string PREVIOUS = "previous contents";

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
