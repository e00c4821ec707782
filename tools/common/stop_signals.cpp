/*
 * Owns a non-blocking pipe that carries stop requests and lets SIGTERM and SIGINT write into it
 * from a signal handler. A request, whether from the program or a signal, is one byte on the write
 * end. requested() polls the read end without reading, so once a byte is there it stays set.
 */
#include "stop_signals.hpp"

#include "errors.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace boardtools {

namespace {

// Declared volatile sig_atomic_t so that the handler sees the descriptor stored before it was
// installed.
volatile std::sig_atomic_t gStopFd = -1;

void writeStopByte(int fd) {
    const char b = 's';
    // Nothing to do on failure: a full pipe already holds a stop request.
    [[maybe_unused]] const auto n = ::write(fd, &b, 1);
}

extern "C" void onStopSignal(int) {
    if (gStopFd >= 0) {
        writeStopByte(gStopFd);
    }
}

} // namespace

StopPipe::StopPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw RuntimeFailure(std::string("cannot create the stop pipe: ") + std::strerror(errno));
    }
}

StopPipe::~StopPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void StopPipe::request() const {
    writeStopByte(fds_[1]);
}

// A zero timeout only checks whether a byte is waiting.
bool StopPipe::requested() const {
    pollfd p{fds_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void stopOnSignals(int stopFd) {
    gStopFd = stopFd;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace boardtools
