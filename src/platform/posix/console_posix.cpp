// The console, the process and the clock on Linux and other POSIX systems.
#include "../sys_console.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace sys {
namespace {

// The console's descriptors are shared with whoever started the program, which may have left
// them non-blocking: "try again" then means waiting until the descriptor is ready, not failing.
// A pipe whose other end has gone reports ready, so the retried call fails as it should.
bool waitUntilReady(int fd, short events) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

const char* writeAll(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR || waitUntilReady(fd, POLLOUT)) {
                continue;
            }
            return std::strerror(errno);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return nullptr;
}

} // namespace

bool processInit() {
    // A write to a closed socket or pipe must come back as an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Each sound player is reaped by a thread of its own as it ends (local_posix.cpp), which
    // needs the default action: a parent that ignored SIGCHLD would pass that on to us, and the
    // player's exit status would be lost.
    std::signal(SIGCHLD, SIG_DFL);
    // A write past the file-size limit (ulimit -f) must fail like any other console write and
    // end the run with the report and 217, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

void exit(int status) {
    std::exit(status);
}

const char* writeStdout(const char* data, std::size_t len) {
    return writeAll(STDOUT_FILENO, data, len);
}

const char* writeStderr(const char* data, std::size_t len) {
    return writeAll(STDERR_FILENO, data, len);
}

std::ptrdiff_t readStdin(char* buf, std::size_t cap, const char** error) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buf, cap);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR && !waitUntilReady(STDIN_FILENO, POLLIN)) {
            *error = std::strerror(errno);
            return -1;
        }
    }
}

std::int64_t localTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    return (static_cast<std::int64_t>(secs) + local.tm_gmtoff) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace sys
