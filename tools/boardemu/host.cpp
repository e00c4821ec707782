#include "host.hpp"

#include "common/errors.hpp"
#include "common/listener.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace boardemu {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Closes with a reset instead of a FIN, as a chip's CLOSE or a reset board does.
void abortFd(int& fd) {
    if (fd >= 0) {
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        closeFd(fd);
    }
}

PeerAddress peerAddress(const sockaddr_storage& ss) {
    PeerAddress a;
    if (ss.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
        std::memcpy(a.ipv4.data(), &in.sin_addr, 4);
        a.port = ntohs(in.sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memcpy(a.ipv4.data(), &in6.sin6_addr.s6_addr[12], 4);
        }
        a.port = ntohs(in6.sin6_port);
    }
    return a;
}

timespec timeoutUntil(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

Host::Host(Emulator& emu, Bridge& bridge, boardtools::EventLog& log,
           std::chrono::milliseconds answerDelay)
    : emu_(emu), bridge_(bridge), log_(log), answerDelay_(answerDelay) {}

Host::~Host() {
    closeFd(peerFd_);
    closeFd(vanishedFd_);
    closeFd(listenFd_);
}

std::string Host::listen(const boardtools::Endpoint& ep) {
    std::string bound;
    listenFd_ = boardtools::openListener(ep, bound);
    return bound;
}

void Host::prepare(pollfd* fds) const {
    const bool roomIn =
        inboxSize() < kInboxLimit && outbox_.size() < kOutboxLimit && !peerEof_ && !closing_;
    fds[kStop] = {stop_.readFd(), POLLIN, 0};
    fds[kListen] = {peerFd_ < 0 && bridge_.accepting() ? listenFd_ : -1, POLLIN, 0};
    const auto peerEvents =
        static_cast<short>((roomIn ? POLLIN : 0) | (outbox_.empty() ? 0 : POLLOUT));
    // A hang-up is reported whatever the events: a peer with nothing to do is left out, or the
    // wait would spin on it.
    fds[kPeer] = {peerEvents != 0 ? peerFd_ : -1, peerEvents, 0};
    fds[kConsole] = {consoleFd_, POLLIN, 0};
    fds[kVanished] = {vanishedFd_, POLLIN, 0};
}

void Host::service() {
    pollfd fds[kSlots];
    prepare(fds);
    const timespec now{0, 0};
    if (::ppoll(fds, kSlots, &now, nullptr) > 0) {
        handle(fds, true);
    }
    applyCommands();
    feedBoard();
    flushToPeer();
}

bool Host::waitUntil(SteadyClock::time_point deadline) {
    // What the board wrote before it went to sleep goes out before the wait.
    flushToPeer();
    for (;;) {
        const auto now = SteadyClock::now();
        if (quit_ || inputDue(now)) {
            return true;
        }
        auto until = deadline;
        if (!inbox_.empty() && bridge_.ready()) {
            until = std::min(until, inbox_.front().due);
        }
        if (until <= now) {
            return false;
        }
        pollfd fds[kSlots];
        prepare(fds);
        const timespec timeout = timeoutUntil(until);
        const int n = ::ppoll(fds, kSlots, &timeout, nullptr);
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0 && handle(fds, false)) {
            return true;
        }
    }
}

bool Host::handle(const pollfd* fds, bool betweenSlices) {
    bool changed = false;
    if (fds[kStop].revents != 0) {
        quit_ = true;
        changed = true;
    }
    if (fds[kConsole].fd >= 0 && fds[kConsole].revents != 0) {
        changed = readConsole() || changed;
    }
    if (fds[kListen].fd >= 0 && fds[kListen].revents != 0) {
        if (!betweenSlices) {
            // A new connection may reset the processor: not from inside its run.
            return true;
        }
        accept();
        changed = changed || peerFd_ >= 0;
    }
    if (fds[kVanished].fd >= 0 && fds[kVanished].revents != 0) {
        drainVanished();
    }
    if (fds[kPeer].fd >= 0 && fds[kPeer].fd == peerFd_ && fds[kPeer].revents != 0) {
        if ((fds[kPeer].revents & POLLOUT) != 0) {
            flushToPeer();
        }
        if ((fds[kPeer].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && peerFd_ >= 0) {
            changed = readPeer() || changed;
        }
    }
    return changed;
}

bool Host::inputDue(SteadyClock::time_point now) const {
    return !inbox_.empty() && inbox_.front().due <= now && bridge_.ready();
}

std::size_t Host::inboxSize() const {
    std::size_t n = 0;
    for (const Chunk& c : inbox_) {
        n += c.bytes.size();
    }
    return n;
}

void Host::accept() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // Gone before it was taken, or out of descriptors for a moment: keep listening.
        return;
    }
    // Each answer is one small write that must not wait for more.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    peerFd_ = fd;
    peerEof_ = false;
    eofTold_ = false;
    closing_ = false;
    log_.accept(boardtools::addressText(peer));
    bridge_.peerOpened(peerAddress(peer));
}

// Reads what the monitor sent, within the inbox's room. False when nothing new came.
bool Host::readPeer() {
    const std::size_t held = inboxSize();
    if (held >= kInboxLimit) {
        return false;
    }
    char buf[kInboxLimit];
    const ssize_t n = ::recv(peerFd_, buf, kInboxLimit - held, 0);
    if (n > 0) {
        const std::string_view bytes(buf, static_cast<std::size_t>(n));
        log_.rx(bytes);
        inbox_.push_back({SteadyClock::now() + answerDelay_, std::string(bytes)});
        return true;
    }
    if (n == 0) {
        log_.eof();
        if (bridge_.keepsInputAfterClose()) {
            // Half closed: the board may still read what came before and answer it.
            peerEof_ = true;
            return true;
        }
        closePeer(PeerEnd::Closed);
        log_.close();
        return true;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        return false;
    }
    log_.lost(std::string("recv: ") + std::strerror(errno));
    closePeer(PeerEnd::Reset);
    return true;
}

void Host::closePeer(PeerEnd how) {
    dropPeer();
    bridge_.peerClosed(how);
}

// What the monitor sent that the board has not taken is dropped with the connection, and so is
// what the board still had to say to it.
void Host::dropPeer() {
    closeFd(peerFd_);
    inbox_.clear();
    outbox_.clear();
    peerEof_ = false;
    eofTold_ = false;
    closing_ = false;
}

void Host::resetPeer() {
    if (peerFd_ < 0) {
        std::fprintf(stderr, "boardemu: reset: no connection to reset\n");
        return;
    }
    abortFd(peerFd_);
    log_.reset();
    closePeer(PeerEnd::Reset);
}

// The board's side and the monitor's side go on as if the other were still there: the bridge
// (the chip's socket) is not told, and the monitor's connection is neither closed nor answered.
void Host::vanishPeer() {
    if (peerFd_ < 0) {
        std::fprintf(stderr, "boardemu: vanish: no connection to cut\n");
        return;
    }
    // One cut connection is held at a time: an older one is let go.
    closeFd(vanishedFd_);
    vanishedFd_ = peerFd_;
    peerFd_ = -1;
    log_.lost("vanished: the board is not told");
    dropPeer();
}

void Host::drainVanished() {
    char buf[4096];
    const ssize_t n = ::recv(vanishedFd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closeFd(vanishedFd_);
    }
}

void Host::hangUp() {
    const Hangup h = bridge_.hangup();
    if (h == Hangup::Abort && peerFd_ >= 0) {
        abortFd(peerFd_);
        log_.reset();
        dropPeer();
        return;
    }
    closing_ = closing_ || h == Hangup::Close;
    if (closing_ && peerFd_ >= 0 && outbox_.empty()) {
        ::shutdown(peerFd_, SHUT_WR);
        log_.close();
        dropPeer();
    }
}

void Host::feedBoard() {
    const auto now = SteadyClock::now();
    while (inputDue(now)) {
        Chunk& c = inbox_.front();
        const std::size_t taken = bridge_.toBoard(c.bytes);
        c.bytes.erase(0, taken);
        if (!c.bytes.empty()) {
            return;
        }
        inbox_.pop_front();
    }
    if (peerEof_ && !eofTold_ && inbox_.empty()) {
        eofTold_ = true;
        bridge_.peerClosed(PeerEnd::Closed);
    }
}

void Host::flushToPeer() {
    if (std::string piece = bridge_.fromBoard(); !piece.empty() && peerFd_ >= 0) {
        log_.tx(piece);
        outbox_ += piece;
    }
    while (!outbox_.empty() && peerFd_ >= 0) {
        const ssize_t n = ::send(peerFd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            outbox_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            log_.lost(std::string("send: ") + std::strerror(errno));
            closePeer(PeerEnd::Reset);
        }
    }
    hangUp();
}

// Reads what standard input has; false when no command came.
bool Host::readConsole() {
    char buf[512];
    const ssize_t n = ::read(consoleFd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return false;
    }
    if (n <= 0) {
        // The end of standard input (or no standard input at all) leaves the board running.
        consoleFd_ = -1;
        if (auto last = console_.finish()) {
            commands_.push_back(std::move(*last));
            return true;
        }
        return false;
    }
    auto lines = console_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    for (auto& line : lines) {
        commands_.push_back(std::move(line));
    }
    return !lines.empty();
}

void Host::applyCommands() {
    // Taken out first: a command may lead back here.
    std::vector<LineSplitter::Line> lines;
    lines.swap(commands_);
    for (const auto& line : lines) {
        apply(line);
    }
}

void Host::apply(const LineSplitter::Line& line) {
    if (line.tooLong) {
        std::fprintf(stderr, "boardemu: command line longer than %zu bytes, ignored\n",
                     LineSplitter::kMaxLine);
        return;
    }
    if (line.text.find_first_not_of(" \t\r\v\f") == std::string::npos) {
        return;
    }
    try {
        const Command c = parseCommand(line.text);
        switch (c.kind) {
        case Command::Kind::Switch:
            emu_.setSwitch(c.on);
            break;
        case Command::Kind::Motion:
            emu_.setMotion(c.on);
            break;
        case Command::Kind::Reset:
            resetPeer();
            break;
        case Command::Kind::Vanish:
            vanishPeer();
            break;
        case Command::Kind::Quit:
            quit_ = true;
            break;
        }
    } catch (const boardtools::UsageError& e) {
        std::fprintf(stderr, "boardemu: %s\n", e.what());
    }
}

} // namespace boardemu
