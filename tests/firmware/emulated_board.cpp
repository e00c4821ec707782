/*
 * Runs the board emulator as a child process listening on a loopback port the system picks, and
 * gives tests two ways to reach it. Commands go to its standard input; lines it prints are read
 * from its standard output into pending_. A Client opens a TCP connection to that port and trades
 * CRLF-terminated lines. The constructor learns the port from the child's output before returning,
 * and stop ends the child and removes the exchange log with its temporary directory.
 */
#include "emulated_board.hpp"

#include "harness.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

using Clock = std::chrono::steady_clock;

EmulatedBoard::EmulatedBoard(const Image& image, const std::vector<std::string>& args) {
    char dir[] = "/tmp/boardemu-log-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    logPath_ = std::string(dir) + "/exchange.log";
    // Argument order is the fixed options, then the image's arguments, then the caller's, with the
    // ELF path always last.
    std::vector<std::string> argv = {BOARDEMU_BINARY, "--listen", "127.0.0.1:0", "--log", logPath_};
    argv.insert(argv.end(), image.args.begin(), image.args.end());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back(image.elf);

    testsupport::ChildSpec spec;
    spec.argv = argv;
    spec.in = testsupport::Stream::pipe();
    spec.out = testsupport::Stream::pipe();
    child_ = std::make_unique<testsupport::Child>(spec);
    // A test that has finished with the emulator must not die writing to it.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        port_ = listeningPort(child_->out(), "boardemu", &listening_);
    } catch (...) {
        // Left running, the emulator would hold the test's output open after the test.
        stop();
        throw;
    }
}

EmulatedBoard::~EmulatedBoard() {
    stop();
}

// Both the destructor and a failed constructor call this, so it can run twice; the second time
// child_ is null and no signal is sent.
void EmulatedBoard::stop() {
    if (child_ && !child_->ended()) {
        child_->stop(SIGTERM);
    }
    child_.reset();
    std::remove(logPath_.c_str());
    // logPath_ is "<dir>/exchange.log", so cutting at the last '/' gives the mkdtemp directory;
    // rmdir succeeds only once the log above is gone.
    rmdir(logPath_.substr(0, logPath_.rfind('/')).c_str());
}

void EmulatedBoard::command(const std::string& line) {
    const std::string text = line + "\n";
    if (!child_ ||
        write(child_->in(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to boardemu");
    }
}

// Waits up to limit, then appends one read of at most 4096 bytes to pending_. It returns false on
// time-out, end of output or error. With no child the descriptor is -1, which poll ignores, so the
// call waits out the limit and returns false.
bool EmulatedBoard::readSome(std::chrono::milliseconds limit) {
    const int out = child_ ? child_->out() : -1;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char buf[4096];
    const ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Lines that do not start with prefix are dropped, not kept. With pending_ "a\nready 5\nb\n" and
// prefix "ready", "a" is discarded, "ready 5" is returned and "b\n" stays. An empty string means
// the deadline passed or the output ended.
std::string EmulatedBoard::awaitLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readSome(left)) {
            return "";
        }
    }
}

// Reads until a second passes with no output, then returns everything buffered without clearing
// pending_.
std::string EmulatedBoard::rest() {
    while (readSome(std::chrono::milliseconds(1000))) {
    }
    return pending_;
}

int EmulatedBoard::quit() {
    command("quit");
    return child_->wait(std::chrono::seconds(5));
}

std::string EmulatedBoard::log() const {
    return fileText(logPath_);
}

Client::Client(int port) {
    fd_ = testsupport::connectLoopback(port);
    if (fd_ < 0) {
        throw std::runtime_error("cannot connect to boardemu");
    }
}

Client::~Client() {
    close(fd_);
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
void Client::send(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send to boardemu failed");
        }
        at += static_cast<std::size_t>(n);
    }
}

// Returns up to and including the first CRLF, and bytes after it stay in got_ for the next call.
// If the limit passes or the connection ends first, any partial bytes are returned and cleared.
std::string Client::line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (got_.find("\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        got_.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = got_.find("\r\n");
    std::string out = end == std::string::npos ? got_ : got_.substr(0, end + 2);
    got_.erase(0, out.size());
    return out;
}

} // namespace e2e
