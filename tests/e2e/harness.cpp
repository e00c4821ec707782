/*
 * Starts the monitor or the board simulator as child processes and collects what they write.
 * runArranged builds the child's three standard streams from pipes, optionally using a
 * pseudo-terminal for standard output, and hands the child's ends to testsupport::Child. It then
 * runs one poll loop that feeds standard input and drains standard output and error until both
 * close or the deadline passes; run and runMonitor are presets over it. Board spawns boardsim with
 * a temporary exchange log, learns its port from its first output and deletes the log when
 * stopped. ownLoopbackNetwork moves this process into a user and network namespace of its own.
 */
#include "harness.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::remainingMs;

} // namespace

std::string L(const std::string& text) {
    return text + "\r\n";
}

std::vector<std::string> monitorCommand() {
    std::vector<std::string> argv;
    // Split on whitespace only, with no quoting, so no single word can contain a blank; an unset
    // or empty variable falls back to the built binary.
    if (const char* cmd = std::getenv("BOARDMON_CMD"); cmd != nullptr && *cmd != '\0') {
        std::istringstream words(cmd);
        for (std::string w; words >> w;) {
            argv.push_back(w);
        }
        return argv;
    }
    argv.emplace_back(BOARDMON_BINARY);
    return argv;
}

bool windowsBuild() {
    const std::vector<std::string> cmd = monitorCommand();
    // Only the last word is checked, and it must be longer than ".exe": "wine
    // build-win/boardmon.exe" gives true.
    return cmd.back().size() > 4 && cmd.back().substr(cmd.back().size() - 4) == ".exe";
}

namespace {

struct Pipe {
    int r = -1;
    int w = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps both ends from being inherited across exec by default; Pipe has no
        // destructor, so its users close the ends with closeFd.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        r = fds[0];
        w = fds[1];
    }
};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // Resetting to -1 makes repeated calls harmless and lets the poll loop's fd >= 0 tests see
        // the descriptor as closed.
        fd = -1;
    }
}

// Makes `p` a pseudo-terminal in place of a pipe: r the controlling side, w the terminal that
// the child writes to. Raw mode, so the terminal passes bytes on as they are (no LF to CR LF).
void becomeTerminal(Pipe& p) {
    closeFd(p.r);
    closeFd(p.w);
    p.r = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.r < 0 || grantpt(p.r) != 0 || unlockpt(p.r) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    p.w = open(ptsname(p.r), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (p.w < 0 || tcgetattr(p.w, &mode) != 0) {
        throw std::runtime_error("cannot open the pseudo-terminal");
    }
    cfmakeraw(&mode);
    tcsetattr(p.w, TCSANOW, &mode);
}

} // namespace

Outcome runArranged(const std::vector<std::string>& argv, const Arrangement& how) {
    // Writing to a child that has already gone must not end this process either.
    std::signal(SIGPIPE, SIG_IGN);

    Pipe in;
    Pipe out;
    Pipe err;
    if (how.out == Stdout::Terminal) {
        becomeTerminal(out);
    }
    // The read end is gone before the child starts, so the child's first write to standard output
    // meets a pipe with no reader.
    if (how.out == Stdout::ReaderGone) {
        closeFd(out.r);
    }
    if (how.nonBlocking) {
        // O_NONBLOCK is set on the open file description, which the child shares, so it sees these
        // ends as non-blocking too.
        fcntl(in.r, F_SETFL, fcntl(in.r, F_GETFL) | O_NONBLOCK);
        fcntl(out.w, F_SETFL, fcntl(out.w, F_GETFL) | O_NONBLOCK);
    }
    testsupport::ChildSpec spec;
    spec.argv = argv;
    spec.env = how.env;
    spec.searchPath = true;
    spec.defaultSignals = true;
    // The child's ends of the pipes go to it; this side closes its copies once it has started.
    const auto give = [](int& fd) {
        const auto s = testsupport::Stream::from(fd);
        fd = -1;
        return s;
    };
    switch (how.in) {
    case Stdin::Text:
        spec.in = give(in.r);
        break;
    case Stdin::DevNull:
        spec.in = testsupport::Stream::devNull();
        break;
    case Stdin::Closed:
        spec.in = testsupport::Stream::closed();
        break;
    }
    spec.out = how.out == Stdout::Closed ? testsupport::Stream::closed() : give(out.w);
    if (how.err == Stderr::Captured) {
        spec.err = give(err.w);
    } else {
        // With standard error inherited, the read end is not needed; spec.err stays at its default
        // and err.w is closed below.
        closeFd(err.r);
    }
    // This side closes its copies of the child's ends so end-of-file on out.r and err.r arrives as
    // soon as the child's copies close.
    closeFd(in.r);
    closeFd(out.w);
    closeFd(err.w);
    const auto started = Clock::now();
    std::unique_ptr<testsupport::Child> child;
    try {
        child = std::make_unique<testsupport::Child>(spec);
    } catch (...) {
        // If the start fails, this side's own ends are closed before the exception goes on.
        closeFd(in.w);
        closeFd(out.r);
        closeFd(err.r);
        throw;
    }

    // The input is written while the output is read, so neither side can block the other.
    fcntl(in.w, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (how.in != Stdin::Text || how.input.empty()) {
        // With nothing to write, standard input is closed at once so the child reads end-of-file
        // immediately.
        closeFd(in.w);
    }
    Outcome result;
    const auto deadline = started + how.limit;
    const auto writeFrom = started + how.inputAfter;
    const auto readFrom = started + how.readAfter;
    char buf[65536];
    // The loop ends only when both output streams are closed; standard input alone does not keep
    // it going.
    while (out.r >= 0 || err.r >= 0) {
        const auto now = Clock::now();
        // A descriptor whose time has not come is left out of the poll (-1 is ignored).
        pollfd fds[3] = {{now >= readFrom ? out.r : -1, POLLIN, 0},
                         {err.r, POLLIN, 0},
                         {now >= writeFrom ? in.w : -1, POLLOUT, 0}};
        int wait = remainingMs(deadline);
        for (const auto from : {writeFrom, readFrom}) {
            if (now < from) {
                // Adding 1 ms makes poll return after the start time, not just before it: with
                // readAfter at 200 ms and 150 ms gone, wait becomes 51.
                wait = std::min(wait, remainingMs(from) + 1);
            }
        }
        const int n = poll(fds, 3, wait);
        // A zero return before the deadline only means a start time has come, so the loop goes on.
        if (n == 0 && Clock::now() >= deadline) {
            result.timedOut = true;
            kill(child->pid(), SIGKILL);
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // POLLERR or POLLHUP also leads to a write, whose failure with anything other than EAGAIN
        // closes in.w.
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t w = write(in.w, how.input.data() + written, how.input.size() - written);
            if (w > 0) {
                written += static_cast<std::size_t>(w);
            }
            // A partial write only advances `written`; EAGAIN leaves in.w open for the next round.
            if ((w < 0 && errno != EAGAIN) || written == how.input.size()) {
                closeFd(in.w);
            }
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out.r : err.r;
            std::string& into = i == 0 ? result.out : result.err;
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t r = read(fd, buf, sizeof buf);
            // Zero means end-of-file and a negative value an error; either way this stream is
            // closed and no longer read.
            if (r <= 0) {
                closeFd(fd);
                continue;
            }
            into.append(buf, static_cast<std::size_t>(r));
            // The search covers all output so far, so the marker is found even when it arrives
            // split across two reads.
            if (i == 0 && how.out == Stdout::ReaderLeaves &&
                result.out.find(how.leaveAfter) != std::string::npos) {
                closeFd(fd);
            }
        }
    }
    closeFd(in.w);
    closeFd(out.r);
    closeFd(err.r);
    // Ended, or killed just now: the wait is short either way, but never cut off.
    while (child->wait(std::chrono::hours(1)) < 0) {
    }
    result.status = child->exitStatus();
    result.signal = child->endSignal();
    // Measured from before the child was started, so the spawn time is included.
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

Outcome run(const std::vector<std::string>& argv, const std::string& input,
            std::chrono::milliseconds limit, const std::vector<std::string>& env) {
    Arrangement how;
    how.input = input;
    // Standard error goes to this process, so Outcome::err stays empty.
    how.err = Stderr::Inherited;
    how.limit = limit;
    how.env = env;
    return runArranged(argv, how);
}

Outcome runMonitor(const std::string& input, std::chrono::milliseconds limit,
                   const std::vector<std::string>& env) {
    return run(monitorCommand(), input, limit, env);
}

Board::Board(std::vector<std::string> args, const std::string& listen) {
    char dir[] = "/tmp/boardsim-log-XXXXXX";
    // mkdtemp replaces the XXXXXX in place.
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    logPath_ = std::string(dir) + "/exchange.log";
    std::vector<std::string> argv = {BOARDSIM_BINARY,
                                     "--listen",
                                     listen,
                                     "--log",
                                     logPath_,
                                     "--answer-delay",
                                     std::to_string(kAnswerDelayMs)};
    // The caller's arguments follow the fixed ones.
    argv.insert(argv.end(), args.begin(), args.end());

    testsupport::ChildSpec spec;
    spec.argv = argv;
    spec.out = testsupport::Stream::pipe();
    child_ = std::make_unique<testsupport::Child>(spec);
    try {
        // The port comes from the simulator's first line on the pipe, which is closed once it has
        // been read.
        port_ = listeningPort(child_->out(), "boardsim");
    } catch (...) {
        // Left running, the simulator would hold the test's output open after the test.
        stop();
        throw;
    }
    child_->closeOut();
}

Board::~Board() {
    stop();
}

void Board::stop() {
    if (child_ && !child_->ended()) {
        child_->stop(SIGTERM);
    }
    child_.reset();
    std::remove(logPath_.c_str());
    // Cutting at the last '/' leaves the directory made by mkdtemp, and rmdir only works once the
    // log is gone.
    rmdir(logPath_.substr(0, logPath_.rfind('/')).c_str());
}

std::string Board::log() const {
    return fileText(logPath_);
}

int Board::wait(std::chrono::milliseconds limit) {
    return child_->wait(limit);
}

std::string requestCodes(const std::string& log) {
    std::string codes;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // `rx "` takes indices 0 to 3, so index 7 is the fourth byte of the packet: `rx
        // "HR_1\r\n"` gives '1'. The size check guarantees that index exists.
        if (line.rfind("rx \"", 0) == 0 && line.size() >= 8) {
            codes += line[7];
        }
    }
    return codes;
}

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    f.close();
    // The stream's state after close reflects failures in opening, writing or flushing.
    return static_cast<bool>(f);
}

} // namespace

// A user namespace of its own lets an unprivileged process own the network namespace; the same
// user and group inside keep file ownership as it is outside (Wine checks its prefix's owner).
bool ownLoopbackNetwork(std::string& why) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        why = std::string("no network namespace: ") + strerror(errno);
        return false;
    }
    // Maps only the current id onto itself, a range of one.
    const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
    const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    // Without privilege, gid_map can be written only after setgroups has been set to "deny", hence
    // this order.
    if (!writeFile("/proc/self/uid_map", uidMap) || !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/gid_map", gidMap)) {
        why = "cannot map this user into the new namespace";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    // Reads the loopback's flags, adds IFF_UP and writes them back; errno then tells which step
    // failed. The process stays in the new namespaces even when false is returned after unshare.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0 &&
                    (lo.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
    if (!up) {
        why = std::string("cannot bring the loopback up: ") + strerror(errno);
    }
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

} // namespace e2e
