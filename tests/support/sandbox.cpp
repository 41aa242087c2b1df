#include "tests/support/sandbox.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tessa::test {

#ifndef _WIN32

std::function<void()> as_nobody(std::vector<gid_t> groups) {
    return [groups] {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(NOBODY) != 0 ||
            setuid(NOBODY) != 0) {
            _exit(CANNOT_DROP);
        }
    };
}

std::function<void()> address_space_limit(std::size_t bytes) {
    return [bytes] {
        const rlimit r{bytes, bytes};
        setrlimit(RLIMIT_AS, &r);
    };
}

#endif

std::string copy_program(const char *program, const TempDir &dir) {
    const std::string copy = dir.file(std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy;
}

std::set<std::string> names_in(const std::string &dir) {
    // Through char8_t both ways, so that UTF-8 names stay UTF-8 on Windows,
    // whose narrow paths use the ANSI code page.
    std::set<std::string> names;
    const std::u8string u8dir(dir.begin(), dir.end());
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(u8dir))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

#ifndef _WIN32

std::string wait_for_open_file(pid_t pid, const std::string &dir, const std::string &except,
                               int *status) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(fds, ec)) {
            std::error_code link_ec;
            const std::string target =
                std::filesystem::read_symlink(entry.path(), link_ec).string();
            if (!link_ec && target.rfind(dir + "/", 0) == 0 && target != except) {
                return target;
            }
        }
        if (waitpid(pid, status, WNOHANG) == pid) {
            return {};
        }
    }
}

Mount Mount::tmpfs(const std::string &dir, const std::string &options) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return Mount({}, "cannot mount a tmpfs: " + std::string(std::strerror(errno)));
    }
    return Mount(dir, {});
}

Mount Mount::bind(const std::string &from, const std::string &onto) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return Mount({}, "cannot bind-mount: " + std::string(std::strerror(errno)));
    }
    return Mount(onto, {});
}

Mount::Mount(Mount &&other) noexcept : at_(std::move(other.at_)), why_(std::move(other.why_)) {
    other.at_.clear();
}

Mount::~Mount() {
    if (!at_.empty()) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}

bool Mount::make_read_only() {
    if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why_ = "cannot remount read-only: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

#endif

}  // namespace tessa::test
