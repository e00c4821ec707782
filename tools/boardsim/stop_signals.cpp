/*
 * Turns SIGTERM and SIGINT into one 's' byte written to the stored pipe descriptor, so that a wait
 * loop watching the pipe's read end wakes and stops.
 */
#include "stop_signals.hpp"

#include <csignal>
#include <unistd.h>

namespace boardsim {

namespace {

volatile std::sig_atomic_t gStopFd = -1;

extern "C" void onStopSignal(int) {
    const char b = 's';
    if (gStopFd >= 0) {
        [[maybe_unused]] const auto n = ::write(gStopFd, &b, 1);
    }
}

} // namespace

void stopOnSignals(int stopFd) {
    gStopFd = stopFd;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace boardsim
