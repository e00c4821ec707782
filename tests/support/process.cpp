/*
 * Helpers that start child processes and talk to them. Child's constructor turns each Stream into
 * posix_spawn file actions with arrange(), builds argv and the environment with cArgs() and
 * environmentWith(), and spawns. It then closes the descriptors the child was handed and keeps its
 * own pipe ends. wait(), stop() and the destructor reap through reap(), which polls waitpid until
 * a deadline. The socket helpers open a loopback connection, find a free port, and read the port
 * from a board's first output line under a 10 s deadline.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Setting fd to -1 makes a second close a no-op, so a closeIn() followed by the destructor never
// closes a number that has since been reused.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Sets up descriptor `target` of the child; `mine` gets this side of a pipe, `handed` the
// descriptors to close here once the child has started.
void arrange(posix_spawn_file_actions_t& actions, const Stream& s, int target, int& mine,
             std::vector<int>& handed) {
    switch (s.kind) {
    case Stream::Kind::Inherit:
        break;
    case Stream::Kind::Pipe: {
        int fds[2];
        // Both ends are close-on-exec; the child still gets its end, because the copy dup2 makes
        // on the target descriptor does not inherit that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // For stdin the child reads, so this side keeps the write end fds[1]; for stdout and
        // stderr it keeps the read end fds[0].
        const bool childReads = target == STDIN_FILENO;
        mine = childReads ? fds[1] : fds[0];
        const int theirs = childReads ? fds[0] : fds[1];
        posix_spawn_file_actions_adddup2(&actions, theirs, target);
        // The child's end must be closed here after the spawn; otherwise this side would never see
        // end-of-file on the pipe.
        handed.push_back(theirs);
        break;
    }
    case Stream::Kind::DevNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                         target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
    case Stream::Kind::Closed:
        posix_spawn_file_actions_addclose(&actions, target);
        break;
    case Stream::Kind::Fd:
        posix_spawn_file_actions_adddup2(&actions, s.fd, target);
        // Per the Stream contract, the caller's descriptor is closed here once the child has
        // started.
        handed.push_back(s.fd);
        break;
    }
}

// Waits at most `limit` for child `pid` to end; true, with waitpid's status in `raw`, once it has.
bool reap(int pid, std::chrono::milliseconds limit, int& raw) {
    // pid_ is -1 once a child has been reaped, so a second wait() returns -1 instead of waiting on
    // a bad pid.
    if (pid <= 0) {
        return false;
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which lets the loop poll every 10 ms until
        // the deadline.
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            return true;
        }
        // EINTR is retried; any other error, such as no such child, gives up at once.
        if ((r < 0 && errno != EINTR) || Clock::now() >= deadline) {
            return false;
        }
        usleep(10000);
    }
}

} // namespace

// The pointers point into the strings' own storage, so argv must not change or die while they are
// in use. const_cast is needed because posix_spawn takes char* const[].
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) {
        out.push_back(const_cast<char*>(a.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its '=', so an extra "PATH=..." replaces PATH but not PATHEXT. For
        // example, "HOME=/root" gives "HOME=", which "HOME=/tmp" matches, so the old entry is
        // dropped and the new one is appended below.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) {
            replaced = replaced || x.rfind(name, 0) == 0;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

Child::Child(const ChildSpec& spec) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> handed;
    try {
        arrange(actions, spec.in, STDIN_FILENO, in_, handed);
        arrange(actions, spec.out, STDOUT_FILENO, out_, handed);
        arrange(actions, spec.err, STDERR_FILENO, err_, handed);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : handed) {
            ::close(fd);
        }
        // An earlier arrange() call may already have opened this side's pipe ends; they are closed
        // before rethrowing.
        closeIn();
        closeOut();
        closeFd(err_);
        throw;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Only with POSIX_SPAWN_SETSIGDEF set are SIGPIPE and SIGXFSZ reset in the child; otherwise
    // the child keeps this process's handling of them.
    if (spec.defaultSignals) {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    std::vector<char*> args = cArgs(spec.argv);
    // envStrings stays alive in a named local because envp points into it until posix_spawn
    // returns.
    const std::vector<std::string> envStrings = environmentWith(spec.env);
    std::vector<char*> envp = cArgs(envStrings);
    pid_t pid = 0;
    const int rc = spec.searchPath
                       ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data())
                       : posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Closed whether or not the spawn worked: these are the child's copies, and keeping them here
    // would hold pipes open.
    for (int fd : handed) {
        ::close(fd);
    }
    if (rc != 0) {
        closeIn();
        closeOut();
        closeFd(err_);
        throw std::runtime_error("cannot start " + spec.argv[0]);
    }
    // pid_ is set only after a successful spawn, so a failed constructor leaves nothing for the
    // destructor to kill.
    pid_ = pid;
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // The 10 s wait reaps the killed child so that it does not stay a zombie.
        wait(std::chrono::seconds(10));
    }
    closeIn();
    closeOut();
    closeFd(err_);
}

void Child::closeIn() {
    closeFd(in_);
}

void Child::closeOut() {
    closeFd(out_);
}

int Child::wait(std::chrono::milliseconds limit) {
    int raw = 0;
    if (!reap(pid_, limit, raw)) {
        return -1;
    }
    // Once the child is reaped, ended() turns true and later wait() or stop() calls return -1.
    pid_ = -1;
    if (WIFEXITED(raw)) {
        exitStatus_ = WEXITSTATUS(raw);
        return exitStatus_;
    }
    endSignal_ = WTERMSIG(raw);
    // A signal gives 128 plus its number, e.g. SIGTERM (15) gives 143. exitStatus_ then stays -1.
    return 128 + endSignal_;
}

int Child::stop(int sig, std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, sig);
    const int status = wait(limit);
    if (status >= 0) {
        return status;
    }
    ::kill(pid_, SIGKILL);
    return wait(std::chrono::seconds(10));
}

int connectLoopback(int port) {
    // SOCK_CLOEXEC keeps children spawned later from inheriting the connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // errno is saved across close() so that the caller sees connect()'s error.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline that has already passed gives 0, which makes poll() return at once.
    return left > 0 ? static_cast<int>(left) : 0;
}

int waitExit(int pid, std::chrono::milliseconds limit) {
    int raw = 0;
    if (!reap(pid, limit, raw)) {
        return -1;
    }
    // Uses the same status encoding as Child::wait(), for a pid that no Child owns.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int listeningPort(int fd, const std::string& who, std::string* whole) {
    // The first line says where it listens: "listening on 127.0.0.1:PORT", and an emulated
    // Ethernet board what its chip holds after that, in parentheses.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // One byte at a time, so that nothing after the newline is taken from fd; the caller reads the
    // rest. A time-out or a failed read ends the loop with a partial line, which the check below
    // then refuses.
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, remainingMs(deadline)) <= 0) {
            break;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            break;
        }
        line += c;
    }
    const std::string prefix = "listening on ";
    const std::string where = line.substr(0, line.find(' ', prefix.size()));
    const std::size_t colon = where.rfind(':');
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
        throw std::runtime_error(who + " did not start: " + line);
    }
    if (whole != nullptr) {
        *whole = line.substr(0, line.find('\n'));
    }
    return std::atoi(where.c_str() + colon + 1);
}

std::string fileText(const std::string& path) {
    // Read in binary so the bytes come back unchanged. A file that cannot be opened leaves the
    // stream empty and gives "".
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose a free port, and getsockname() reads back which one
    // it chose.
    const bool got = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) {
        // Closed before returning, so the port is free for the caller to bind.
        close(fd);
    }
    if (!got) {
        throw std::runtime_error("no free loopback port");
    }
    return ntohs(a.sin_port);
}

} // namespace testsupport
