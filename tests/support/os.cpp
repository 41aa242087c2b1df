#include "tests/support/os.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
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
#ifdef _WIN32
    HANDLE read_end, write_end;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0)) << GetLastError();
    ends_[0] = reinterpret_cast<platform::FileHandle>(read_end);
    ends_[1] = reinterpret_cast<platform::FileHandle>(write_end);
#else
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0) << std::strerror(errno);
    ends_[0] = fds[0];
    ends_[1] = fds[1];
#endif
}

Pipe::~Pipe() {
    for (platform::FileHandle end : ends_) {
        if (end != platform::NO_FILE) {
            platform::close_file(end);
        }
    }
}

void Pipe::write(const std::string &bytes) {
    EXPECT_FALSE(platform::write_full(ends_[1], bytes.data(), bytes.size()));
}

void Pipe::close_write() {
    platform::close_file(ends_[1]);
    ends_[1] = platform::NO_FILE;
}

SlowReader::SlowReader(platform::FileHandle pipe, std::size_t piece, unsigned pause_microseconds) {
    thread_ = std::thread([this, pipe, piece, pause_microseconds] {
#ifndef _WIN32
        // The writer's interruptions are meant for the writer alone.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
        std::string buffer(piece, '\0');
        for (;;) {
            std::size_t got = 0;
            if (platform::read_some(pipe, buffer.data(), buffer.size(), &got) || got == 0) {
                return;
            }
            read_.append(buffer, 0, got);
            std::this_thread::sleep_for(std::chrono::microseconds(pause_microseconds));
        }
    });
}

std::string SlowReader::finish() {
    thread_.join();
    return read_;
}

#ifndef _WIN32  // Windows has no signals to interrupt a write with

namespace {

std::atomic<unsigned long> signals_seen{0};
struct sigaction previous_alarm;
sigset_t previous_mask;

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
    // Delivered here even where an earlier commit of this process left the
    // signals that end a process held.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, &previous_mask);
    itimerval timer{};
    timer.it_interval.tv_usec = static_cast<suseconds_t>(microseconds);
    timer.it_value.tv_usec = static_cast<suseconds_t>(microseconds);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

IntervalSignal::~IntervalSignal() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_alarm, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

unsigned long IntervalSignal::count() {
    return signals_seen.load(std::memory_order_relaxed);
}

#endif

}  // namespace tessa::test
