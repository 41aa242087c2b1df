#include "tests/support/os.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tessa::test {

AnonymousFile::AnonymousFile(const std::string &bytes) {
    EXPECT_FALSE(platform::open_anonymous_temp(&file_));
    EXPECT_FALSE(platform::write_full(file_, bytes.data(), bytes.size()));
    EXPECT_FALSE(platform::seek(file_, 0));
}

AnonymousFile::~AnonymousFile() {
    EXPECT_FALSE(platform::close_file(file_));
}

std::string AnonymousFile::contents() const {
    platform::FileInfo info;
    EXPECT_FALSE(platform::file_info(file_, &info));
    std::string s(info.size, '\0');
    std::size_t got = 0;
    EXPECT_FALSE(platform::pread_full(file_, s.data(), s.size(), 0, &got));
    s.resize(got);
    return s;
}

Pipe::Pipe() {
    EXPECT_EQ(::pipe(ends_), 0) << std::strerror(errno);
}

Pipe::~Pipe() {
    for (int fd : ends_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void Pipe::write(const std::string &bytes) {
    EXPECT_FALSE(platform::write_full(ends_[1], bytes.data(), bytes.size()));
}

void Pipe::close_write() {
    ::close(ends_[1]);
    ends_[1] = -1;
}

SlowReader::SlowReader(platform::FileHandle pipe, std::size_t piece, unsigned pause_microseconds) {
    thread_ = std::thread([this, pipe, piece, pause_microseconds] {
        // The writer's interruptions are meant for the writer alone.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::string buffer(piece, '\0');
        for (;;) {
            std::size_t got = 0;
            if (platform::read_some(pipe, buffer.data(), buffer.size(), &got) || got == 0) {
                return;
            }
            read_.append(buffer, 0, got);
            ::usleep(pause_microseconds);
        }
    });
}

std::string SlowReader::finish() {
    thread_.join();
    return read_;
}

namespace {

std::atomic<unsigned long> signals_seen{0};
struct sigaction previous_alarm;

void count_signal(int) {
    signals_seen.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

IntervalSignal::IntervalSignal(unsigned microseconds) {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a partly done write returns short
    sigaction(SIGALRM, &action, &previous_alarm);
    itimerval timer{};
    timer.it_interval.tv_usec = static_cast<suseconds_t>(microseconds);
    timer.it_value.tv_usec = static_cast<suseconds_t>(microseconds);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

IntervalSignal::~IntervalSignal() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_alarm, nullptr);
}

unsigned long IntervalSignal::count() {
    return signals_seen.load(std::memory_order_relaxed);
}

}  // namespace tessa::test
