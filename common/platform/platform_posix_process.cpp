// The platform layer on POSIX systems, the process: the standard streams,
// broken pipes, quiet threads and the system's error texts.
#include "common/platform/internal/posix.h"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>

namespace tessa::platform {

using namespace posix;

// ---- the process ------------------------------------------------------

FileHandle standard_input() {
    return STDIN_FILENO;
}

FileHandle standard_output() {
    return STDOUT_FILENO;
}

void ignore_broken_pipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

std::thread start_quiet_thread(std::function<void()> body) {
    // A thread starts with its creator's signal mask: every signal is blocked
    // around the creation, so the new thread never has a moment without.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    struct Restore {
        const sigset_t *mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
    } restore{&saved};
    return std::thread(std::move(body));
}

Error stdio_error(int code) {
    return Error::system(code);
}

std::string system_error_text(int code) {
    return std::strerror(code);
}

}  // namespace tessa::platform
