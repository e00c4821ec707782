#include "server.hpp"

#include "common/event_log.hpp"

#include "common/errors.hpp"
#include "common/listener.hpp"
#include "session.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace boardsim {

using boardtools::addressText;
using boardtools::EventLog;
using boardtools::openListener;

namespace {

using Clock = std::chrono::steady_clock;

// How often a quiet connection's timers are looked at: well inside the board's one-second
// half-line time.
constexpr int kTickMs = 100;

std::string errorText(int err) {
    return std::strerror(err);
}

// Waits for `events` on fd, or for the stop pipe, at most timeoutMs (-1: no limit).
// Returns 1 when fd is ready, 0 on time-out, -1 when stopping.
int waitFor(int fd, short events, int stopFd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (fds[0].revents != 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        return 1;
    }
}

class SocketLink final : public Link {
public:
    SocketLink(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    ~SocketLink() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    int fd() const { return fd_; }

    IoStatus send(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitFor(fd_, POLLOUT, stopFd_, -1) < 0) {
                    return IoStatus::Stopped;
                }
                continue;
            }
            lastError_ = "send: " + errorText(errno);
            return IoStatus::PeerGone;
        }
        return IoStatus::Ok;
    }

    IoStatus pause(std::uint64_t ms) override {
        return waitFor(-1, 0, stopFd_, static_cast<int>(ms)) < 0 ? IoStatus::Stopped : IoStatus::Ok;
    }

    // The FIN goes out first; then whatever the monitor still sends is read away for a moment,
    // because closing with unread input would turn the orderly close into a reset. Input that is
    // already here is read even when stopping.
    void closeOrderly() override {
        if (fd_ < 0) {
            return;
        }
        ::shutdown(fd_, SHUT_WR);
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (!drainQueued()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 ||
                waitFor(fd_, POLLIN, stopFd_, static_cast<int>(left.count())) <= 0) {
                break;
            }
        }
        ::close(fd_);
        fd_ = -1;
    }

    void abort() override {
        if (fd_ < 0) {
            return;
        }
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

    std::string lastError() const override { return lastError_; }

private:
    // Reads and drops what is queued without waiting; true once the input has ended.
    bool drainQueued() {
        char sink[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0) {
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    int fd_;
    int stopFd_;
    std::string lastError_;
};

} // namespace

Server::Server(ServerSettings settings, EventLog& log)
    : settings_(std::move(settings)), log_(log) {}

Server::~Server() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
    }
}

std::string Server::listen() {
    std::string bound;
    listenFd_ = openListener(settings_.listen, bound);
    return bound;
}

void Server::requestStop() const {
    stop_.request();
}

void Server::run() {
    while (!stop_.requested()) {
        if (waitFor(listenFd_, POLLIN, stop_.readFd(), -1) < 0) {
            return;
        }
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLen,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connection went away before it was taken, or the process is out of
            // descriptors for a moment: neither is a reason to stop listening.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                waitFor(-1, 0, stop_.readFd(), 100);
            }
            continue;
        }
        serve(fd, addressText(peer));
        if (settings_.once) {
            return;
        }
    }
}

void Server::serve(int fd, const std::string& peer) {
    SocketLink link(fd, stop_.readFd());
    log_.accept(peer);
    Session session(settings_.cycles, settings_.faults, log_, link, settings_.answerDelayMs);
    if (session.open()) {
        char buf[4096];
        for (;;) {
            // The board's timers run while the monitor is quiet, as the firmware's loop does.
            const int ready = waitFor(link.fd(), POLLIN, stop_.readFd(), kTickMs);
            if (ready < 0) {
                break;
            }
            if (ready == 0) {
                session.tick();
                continue;
            }
            const ssize_t n = ::recv(link.fd(), buf, sizeof buf, 0);
            if (n > 0) {
                if (!session.receive(std::string_view(buf, static_cast<std::size_t>(n)))) {
                    break;
                }
            } else if (n == 0) {
                session.peerClosed();
                break;
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                log_.lost("recv: " + errorText(errno));
                break;
            }
        }
    }
    session.finish();
}

} // namespace boardsim
