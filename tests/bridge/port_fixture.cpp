/*
 * Fixtures for the bridge tests. FakePort opens a pseudo-terminal master that plays the board's
 * serial port, set up as a fresh USB port would be. Bridge writes a copy of the packaged settings
 * with port 0, builds the environment from the unit file, runs its ExecStartPre= commands, spawns
 * the ExecStart= command, and learns the port the kernel gave it from /proc. Client is a
 * non-blocking TCP client on loopback. The reads of both FakePort and Client go through one
 * deadline-bound readUntil.
 */
#include "port_fixture.hpp"

#include "harness.hpp"
#include "unit_command.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// Passed to posix_spawn, so the bridge inherits the test's environment.
extern char** environ;

namespace bridgetest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLineWait = std::chrono::seconds(5);

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0, so poll never receives a negative timeout, which would mean waiting forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Reads from fd until `done(got)`, the end of the stream (then *ended is set), or the deadline.
// A pty master reports EIO while nobody has the slave open: that is waited out like silence.
template <typename Done>
std::string readUntil(int fd, Clock::time_point deadline, Done done, bool* ended) {
    std::string got;
    // done is checked before each read, so a condition that already holds returns at once.
    while (!done(got) && msLeft(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        // The read is tried whatever poll reports; both fds are non-blocking, so an empty one
        // yields EAGAIN and the loop goes round again.
        poll(&p, 1, std::min(msLeft(deadline), 20));
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == ECONNRESET) {
            if (ended != nullptr) {
                *ended = true;
            }
            break;
        } else if (errno == EIO) {
            usleep(10000);
        } else if (errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error(sysError("read"));
        }
    }
    return got;
}

bool endsLine(const std::string& s) {
    // Lines end in CR LF; "5041\r\n" counts as a line, but text ending in a bare "\n" does not.
    return s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0;
}

// The listening TCP socket that process `pid` holds: its address and port, from /proc.
bool listeningSocket(int pid, std::string& address, int& port) {
    std::set<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(fdDir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[64] = {};
            const std::string link = fdDir + "/" + e->d_name;
            // Each fd entry is a symlink; sockets read as "socket:[INODE]", and substr(8, size -
            // 9) strips the prefix and the closing bracket, so "socket:[12345]" gives "12345".
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string t(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (t.rfind("socket:[", 0) == 0) {
                inodes.insert(t.substr(8, t.size() - 9));
            }
        }
        closedir(d);
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(e2e::fileText(table));
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is the kernel's listen state (10); only a listening socket owned by `pid`
            // matches.
            if (state != "0A" || inodes.count(inode) == 0) {
                continue;
            }
            const auto colon = local.find(':');
            // The local field is hex ADDR:PORT; for example, port "0D05" gives 3333.
            port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
            const std::string hex = local.substr(0, colon);
            if (hex.size() == 8) {
                in_addr a{};
                // The table prints the address's raw 32-bit value, so parsing it and storing it
                // unchanged in s_addr restores network order; on a little-endian machine
                // "0100007F" gives 127.0.0.1.
                a.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
                address = inet_ntoa(a);
            } else {
                // IPv6 addresses are left as the table's hex text.
                address = hex;
            }
            return true;
        }
    }
    return false;
}

} // namespace

FakePort::FakePort() {
    // Non-blocking so readUntil's reads return at once; O_NOCTTY keeps the pty from becoming the
    // test's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error(sysError("pseudo-terminal"));
    }
    const std::string slave = ptsname(master_);
    // For example, "/dev/pts/3" gives the instance "pts/3".
    instance_ = slave.substr(std::string("/dev/").size());
    // On a pseudo-terminal's master the settings are the slave's.
    termios t = settings();
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // 9600 baud, HUPCL, echo and line editing are set up front, so the tests can see that the
    // bridge changed each of them (they expect 38400, no HUPCL, no ECHO or ICANON).
    t.c_cflag |= HUPCL | CLOCAL;
    t.c_lflag |= ICANON | ECHO;
    if (tcsetattr(master_, TCSANOW, &t) != 0) {
        throw std::runtime_error(sysError("tcsetattr"));
    }
}

FakePort::~FakePort() {
    ::close(master_);
}

termios FakePort::settings() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0) {
        throw std::runtime_error(sysError("tcgetattr"));
    }
    return t;
}

std::string FakePort::readLine() {
    return readUntil(master_, Clock::now() + kLineWait, endsLine, nullptr);
}

std::string FakePort::readSome(std::chrono::milliseconds limit) {
    return readUntil(
        master_, Clock::now() + limit, [](const std::string& got) { return !got.empty(); },
        nullptr);
}

void FakePort::write(const std::string& bytes) {
    // A short write is treated as a failure.
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(sysError("write to the port"));
    }
}

bool FakePort::waitClosed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        // With no events asked for, poll still reports POLLHUP, which the master gets while nobody
        // holds the slave open; the do-while checks at least once even with a zero limit.
        pollfd p{master_, 0, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLHUP) != 0) {
            return true;
        }
    } while (Clock::now() < deadline);
    return false;
}

Bridge::Bridge(const FakePort& port) {
    char dirTemplate[] = "/tmp/boardmon-bridge-test.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        throw std::runtime_error(sysError("mkdtemp"));
    }
    dir_ = dirTemplate;
    try {
        start(port);
    } catch (...) {
        stop();
        throw;
    }
}

Bridge::~Bridge() {
    stop();
}

void Bridge::start(const FakePort& port) {
    // The packaged settings, with port 0 in place of 8888: the kernel picks a free port.
    std::istringstream example(e2e::fileText(BRIDGE_SETTINGS));
    std::ofstream settings(dir_ + "/bridge.conf");
    int portLines = 0;
    for (std::string line; std::getline(example, line);) {
        // Exactly one LISTEN_PORT= line must be replaced; none or several throws below.
        if (line.rfind("LISTEN_PORT=", 0) == 0) {
            line = "LISTEN_PORT=0";
            ++portLines;
        }
        settings << line << '\n';
    }
    settings.close();
    if (portLines != 1) {
        throw std::runtime_error(std::string(BRIDGE_SETTINGS) + ": no LISTEN_PORT= line");
    }

    // Assignments are added from the unit's Environment= lines first, then from the written
    // settings file.
    unitcmd::Environment env;
    for (const std::string& value : unitcmd::unitValues(BRIDGE_UNIT, "Environment")) {
        unitcmd::addAssignments(env, value);
    }
    unitcmd::addEnvironmentFile(env, dir_ + "/bridge.conf");

    for (const std::string& line : unitcmd::unitValues(BRIDGE_UNIT, "ExecStartPre")) {
        const auto argv = unitcmd::commandWords(line, port.instance(), env);
        const e2e::Outcome pre = e2e::run(argv, "", std::chrono::seconds(10));
        if (pre.status != 0) {
            throw std::runtime_error("ExecStartPre=" + line + " ended with status " +
                                     std::to_string(pre.status));
        }
    }
    const auto start = unitcmd::unitValues(BRIDGE_UNIT, "ExecStart");
    if (start.size() != 1) {
        throw std::runtime_error("the unit has no single ExecStart=");
    }
    const auto argv = unitcmd::commandWords(start[0], port.instance(), env);
    auto cargv = e2e::cArgs(argv);
    // posix_spawn returns its error number rather than setting errno.
    if (const int rc = posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ)) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The /proc tables are checked about every 20 ms, the wait inside e2e::waitExit. If the bridge
    // ends first, pid_ is cleared so stop does not signal it; if it never listens, pid_ stays set
    // and the constructor's stop kills it.
    while (!listeningSocket(pid_, address_, port_)) {
        if (const int status = e2e::waitExit(pid_, std::chrono::milliseconds(20)); status >= 0) {
            pid_ = -1;
            throw std::runtime_error(argv[0] + " ended (" + std::to_string(status) +
                                     ") before it listened");
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error(argv[0] + " never listened");
        }
    }
}

void Bridge::stop() {
    if (pid_ > 0) {
        // SIGTERM first; SIGKILL only if the bridge has not ended within 5 s.
        kill(pid_, SIGTERM);
        if (e2e::waitExit(pid_, std::chrono::seconds(5)) < 0) {
            kill(pid_, SIGKILL);
            e2e::waitExit(pid_, std::chrono::seconds(5));
        }
        pid_ = -1;
    }
    // Only the settings file is removed; rmdir succeeds only when the directory is then empty.
    std::remove((dir_ + "/bridge.conf").c_str());
    rmdir(dir_.c_str());
}

Client::Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error(sysError("connect to the bridge"));
    }
    // Set only after connect, so the connect itself blocks until it completes or fails.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
}

Client::~Client() {
    ::close(fd_);
}

void Client::send(const std::string& bytes) {
    // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE in the test
    // process.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(sysError("send to the bridge"));
    }
}

std::string Client::readLine() {
    return readUntil(fd_, Clock::now() + kLineWait, endsLine, &ended_);
}

std::string Client::readToEnd(std::chrono::milliseconds limit) {
    // The condition never holds, so reading goes on until the stream ends or the limit passes;
    // ended_ tells which.
    return readUntil(
        fd_, Clock::now() + limit, [](const std::string&) { return false; }, &ended_);
}

} // namespace bridgetest
