// What the fault tests need of the machine beyond a temporary directory: an
// unprivileged user with chosen groups, and small mounts (POSIX only). Each reports why it
// cannot be had, so that a test skips with the reason instead of failing.
#pragma once

#include "tests/support/process.h"

#ifndef _WIN32
#include <sys/types.h>
#endif
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tessa::test {

#ifndef _WIN32

// The unprivileged user (and group) the permission tests run as; as root,
// permission bits would not apply.
inline constexpr uid_t NOBODY = 65534;
// The exit status of a child that could not become NOBODY.
inline constexpr int CANNOT_DROP = 125;

// For ProcessOptions::in_child: become NOBODY (group NOBODY) with exactly the
// given supplementary groups, or exit with CANNOT_DROP.
std::function<void()> as_nobody(std::vector<gid_t> groups = {});

// For ProcessOptions::in_child: at most `bytes` of address space, far below
// what the inputs of the tests that use it take, or claim they need.
std::function<void()> address_space_limit(std::size_t bytes);

#endif

// Copies the program into dir with mode 0755, so that NOBODY can run it
// whatever the permissions of the build tree; returns the copy's path.
std::string copy_program(const char *program, const TempDir &dir);

// The names in a directory, "." and ".." aside.
std::set<std::string> names_in(const std::string &dir);

#ifndef _WIN32

// Waits until the running child `pid` has a file open whose path lies in
// dir, other than `except` (a temporary output shows as "<dir>/#N (deleted)"
// when it has no name), and returns that path; empty when the child ended
// first (it is then reaped and *status holds its wait status).
std::string wait_for_open_file(pid_t pid, const std::string &dir, const std::string &except,
                               int *status);

// A mount made by the test and undone when the object goes out of scope
// (declare it after the TempDir it lives in). Mounting needs privileges a
// container may not grant: ok() is then false and why() says what failed.
class Mount {
  public:
    // A tmpfs at dir; options as for mount(8), e.g. "size=1m".
    static Mount tmpfs(const std::string &dir, const std::string &options);
    // The file or directory `from` also seen at `onto`, which must exist.
    static Mount bind(const std::string &from, const std::string &onto);

    Mount(Mount &&other) noexcept;
    Mount &operator=(Mount &&) = delete;
    Mount(const Mount &) = delete;
    ~Mount();

    bool ok() const { return why_.empty(); }
    const std::string &why() const { return why_; }
    // Makes the mount read-only; false (and why() set) when refused.
    bool make_read_only();

  private:
    Mount(std::string at, std::string why) : at_(std::move(at)), why_(std::move(why)) {}
    std::string at_;   // where it is mounted; empty once moved or not mounted
    std::string why_;  // empty when mounted
};

#endif

}  // namespace tessa::test
